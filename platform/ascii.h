// Small character helpers shared by every module.  Only the ASCII letters A
// to Z and a to f are looked at: no locale is consulted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ascii {

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit in either letter case; -1 for any other
// character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the `count` characters at `text` are all hexadecimal digits.
inline bool is_hex_run(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

// The decimal digits of `value`, at least `width` of them (zeros in front),
// written to `out` without a NUL; returns how many were written (at most 10,
// or `width` when that is more).
inline std::size_t put_decimal(char* out, std::uint32_t value, int width) {
    char reversed[10];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t k = 0;
    for (int pad = width - n; pad > 0; --pad) out[k++] = '0';
    while (n > 0) out[k++] = reversed[--n];
    return k;
}

}  // namespace ascii
