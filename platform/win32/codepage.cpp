// Console encoding of the programs' texts on Windows: from the system's ANSI
// code page to its OEM code page, the one of the console window.
#include <windows.h>

#include <cstring>

#include "../platform.h"

namespace plat {

namespace {

// The conversion is byte for byte, so the result is as long as the text,
// cut to what `out` holds.
void ansi_to_oem(const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t n = ::strnlen(text, capacity - 1);
    if (n > 0) ::CharToOemBuffA(text, out, static_cast<DWORD>(n));
    out[n] = '\0';
}

}  // namespace

void console_text_from_ansi(const char* text, char* out, std::size_t capacity) { ansi_to_oem(text, out, capacity); }

void console_text_from_argument(const char* argument, char* out, std::size_t capacity) {
    ansi_to_oem(argument, out, capacity);
}

}  // namespace plat
