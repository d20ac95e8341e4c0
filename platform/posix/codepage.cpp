// Console encoding of the programs' texts on POSIX systems.
#include <cstring>

#include "../platform.h"

namespace plat {

namespace {

void copy_bounded(const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t n = std::strlen(text);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

void console_text_from_ansi(const char* text, char* out, std::size_t capacity) {
    copy_bounded(text, out, capacity);
}

void console_text_from_argument(const char* argument, char* out, std::size_t capacity) {
    copy_bounded(argument, out, capacity);
}

}  // namespace plat
