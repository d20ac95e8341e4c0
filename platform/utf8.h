// The characters of UTF-8 text, looked at and made one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utf8 {

// The character that starts at `p` in valid UTF-8 (no overlong form, no
// surrogate, nothing past U+10FFFF, all of it within the `avail` bytes at
// `p`): its size in bytes, with its code in `*code`; 0 when the byte at `p`
// starts none.  `avail` is at least 1.
inline std::size_t character(const unsigned char* p, std::size_t avail, std::uint32_t* code) {
    const unsigned char c = p[0];
    std::size_t size;
    std::uint32_t value;
    std::uint32_t least;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        size = 2, value = c & 0x1Fu, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        size = 3, value = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        size = 4, value = c & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (size > avail) return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return size;
}

// The UTF-8 form of the character `code` (at most U+10FFFF, no surrogate)
// into `bytes`, which holds 4: its size in bytes.
inline std::size_t encode(std::uint32_t code, char* bytes) {
    if (code < 0x80) {
        bytes[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace utf8
