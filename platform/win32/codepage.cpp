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

std::size_t console_columns(const char* text, std::size_t length) {
    // A single-byte or double-byte code page shows a byte per column (a
    // double-byte character is a wide one); only UTF-8 text differs, and
    // there each character takes one column, a byte that starts none as well.
    if (!console_text_is_utf8()) return length;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

void console_text_from_ansi(const char* text, char* out, std::size_t capacity) { ansi_to_oem(text, out, capacity); }

void console_text_from_argument(const char* argument, char* out, std::size_t capacity) {
    ansi_to_oem(argument, out, capacity);
}

}  // namespace plat
