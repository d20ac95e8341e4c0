// Looking for given bytes 16 at a time.
//
// block_mask tells which of 16 bytes in a row are one of up to three given
// values.  Where the processor has SSE2 (every x86-64 target) that is a few
// vector instructions; elsewhere it is a loop over the 16 bytes, and
// BYTE_BLOCKS_FAST is false so that callers may take a byte loop instead.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytes {

constexpr std::size_t BLOCK = 16;

#if defined(__SSE2__)
constexpr bool BYTE_BLOCKS_FAST = true;

// Bit k (0 to 15) set when p[k] is a, b or c.  Reads exactly 16 bytes.
inline unsigned block_mask(const void* p, unsigned char a, unsigned char b, unsigned char c) {
    __m128i block = _mm_loadu_si128(static_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(a))),
                               _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(b))));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(c))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

inline unsigned block_mask(const void* p, unsigned char a, unsigned char b) {
    __m128i block = _mm_loadu_si128(static_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(a))),
                               _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(b))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

inline unsigned block_mask(const void* p, unsigned char a) {
    __m128i block = _mm_loadu_si128(static_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(a)))));
}
#else
constexpr bool BYTE_BLOCKS_FAST = false;

inline unsigned block_mask(const void* p, unsigned char a, unsigned char b, unsigned char c) {
    const unsigned char* q = static_cast<const unsigned char*>(p);
    unsigned mask = 0;
    for (unsigned k = 0; k < BLOCK; ++k) {
        if (q[k] == a || q[k] == b || q[k] == c) mask |= 1u << k;
    }
    return mask;
}

inline unsigned block_mask(const void* p, unsigned char a, unsigned char b) { return block_mask(p, a, b, b); }

inline unsigned block_mask(const void* p, unsigned char a) { return block_mask(p, a, a, a); }
#endif

// The lowest set bit of a mask that is not 0.
inline unsigned lowest_bit(unsigned mask) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned k = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++k;
    }
    return k;
#endif
}

// The mask of the bits below `count` (0 to 16).
inline unsigned low_bits(std::size_t count) { return (1u << count) - 1u; }

// The byte that ends a text file's data.
constexpr unsigned char CTRL_Z = 0x1A;

inline bool is_stop(unsigned char c) { return c == '\n' || c == '\r' || c == CTRL_Z; }

// The number of bytes of p[0..n) before the first LF, CR or Ctrl-Z (n when
// there is none).  With `out`, those bytes are copied to it as well, and
// whole 16-byte blocks may be copied beyond them: `out` has room for n
// bytes.
inline std::size_t plain_run(const unsigned char* p, std::size_t n, char* out) {
    std::size_t i = 0;
    if (BYTE_BLOCKS_FAST) {
        // Two blocks a step, then one.
        for (; n - i >= 2 * BLOCK; i += 2 * BLOCK) {
            if (out != nullptr) std::memcpy(out + i, p + i, 2 * BLOCK);
            unsigned mask = block_mask(p + i, '\n', '\r', CTRL_Z) |
                            block_mask(p + i + BLOCK, '\n', '\r', CTRL_Z) << BLOCK;
            if (mask != 0) return i + lowest_bit(mask);
        }
        for (; n - i >= BLOCK; i += BLOCK) {
            if (out != nullptr) std::memcpy(out + i, p + i, BLOCK);
            unsigned mask = block_mask(p + i, '\n', '\r', CTRL_Z);
            if (mask != 0) return i + lowest_bit(mask);
        }
    }
    for (; i < n; ++i) {
        unsigned char c = p[i];
        if (is_stop(c)) break;
        if (out != nullptr) out[i] = static_cast<char>(c);
    }
    return i;
}

}  // namespace bytes
