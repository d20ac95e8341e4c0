// Console encoding of the programs' texts on Windows.
//
// The Russian messages are held in code page 1251, the arguments in the ANSI
// code page.  A console window is given them by their characters (in UTF-8,
// which console_write_raw hands over as such), so that they read right
// whatever code page the window shows; a pipe or a file takes them in the
// OEM code page, the one of the console window.
#include <windows.h>

#include <cstring>

#include "../platform.h"
#include "wide.h"

namespace plat {

namespace {

constexpr UINT MESSAGES_CODE_PAGE = 1251;

// The conversion is byte for byte, so the result is as long as the text,
// cut to what `out` holds.
void ansi_to_oem(const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t n = ::strnlen(text, capacity - 1);
    if (n > 0) ::CharToOemBuffA(text, out, static_cast<DWORD>(n));
    out[n] = '\0';
}

// The text of code page `cp` in UTF-8, cut before a character that does not
// fit; false when the system cannot convert it.
bool to_utf8(UINT cp, const char* text, char* out, std::size_t capacity) {
    static wchar_t characters[wide::WIDE_PATH_CAP];
    const int units = ::MultiByteToWideChar(cp, 0, text, -1, characters, wide::WIDE_PATH_CAP);
    if (units <= 0) return false;
    wide::utf8_from_utf16(characters, static_cast<std::size_t>(units - 1), out, capacity, nullptr);
    return true;
}

void to_console_text(UINT cp, const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    if (console_text_as_utf8_characters() && to_utf8(cp, text, out, capacity)) return;
    ansi_to_oem(text, out, capacity);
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

void console_text_from_ansi(const char* text, char* out, std::size_t capacity) {
    to_console_text(MESSAGES_CODE_PAGE, text, out, capacity);
}

void console_text_from_argument(const char* argument, char* out, std::size_t capacity) {
    to_console_text(CP_ACP, argument, out, capacity);
}

}  // namespace plat
