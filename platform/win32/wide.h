// Texts between the programs' bytes and the system's own UTF-16 names and
// console characters.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../utf8.h"

namespace plat {
namespace wide {

// The longest path the system's wide functions take, in UTF-16 units with
// the NUL.
constexpr int WIDE_PATH_CAP = 32768;

// UTF-16 text (`length` units) as UTF-8 into `out`: at most `capacity` - 1
// bytes and a NUL, cut before a character that does not fit whole.  A lone
// surrogate, which no UTF-8 holds, becomes U+FFFD.  Returns the bytes
// stored; `exact`, when not null, is false when anything was cut or
// replaced.
inline std::size_t utf8_from_utf16(const wchar_t* text, std::size_t length, char* out, std::size_t capacity,
                                   bool* exact) {
    if (exact) *exact = true;
    if (capacity == 0) {
        if (exact && length > 0) *exact = false;
        return 0;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long c = static_cast<unsigned short>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned short>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            if (exact) *exact = false;
        }
        char bytes[4];
        const std::size_t size = utf8::encode(static_cast<std::uint32_t>(c), bytes);
        if (n + size >= capacity) {
            if (exact) *exact = false;
            break;
        }
        for (std::size_t b = 0; b < size; ++b) out[n + b] = bytes[b];
        n += size;
    }
    out[n] = '\0';
    return n;
}

// A NUL-terminated text of code page `code_page` (CP_UTF8 included) as
// UTF-16 with its NUL; false when it is no valid text there or does not fit
// `capacity` units.
inline bool utf16_from(UINT code_page, const char* text, wchar_t* out, int capacity) {
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    return ::MultiByteToWideChar(code_page, flags, text, -1, out, capacity) > 0;
}

// True when the text holds a byte beyond ASCII and is valid UTF-8 as a
// whole: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
inline bool is_utf8_beyond_ascii(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t left = std::strlen(text);
    bool beyond = false;
    while (left > 0) {
        std::uint32_t code;
        const std::size_t size = utf8::character(p, left, &code);
        if (size == 0) return false;
        beyond = beyond || code >= 0x80;
        p += size;
        left -= size;
    }
    return beyond;
}

}  // namespace wide

// As file_identity, for a path in UTF-16 (files.cpp).
bool file_identity_wide(const wchar_t* path, FileIdentity* identity);

// True when the console's own text goes to a console window by characters
// from UTF-8 (console.cpp): the form that the console's texts are made in.
bool console_text_as_utf8_characters();

}  // namespace plat
