// Byte order of stored words: the engines read their input as little-endian
// 32-bit words, whatever the processor's own order.
#pragma once

#include <cstdint>
#include <cstring>

namespace bytes {

// The little-endian 32-bit word at p (no alignment needed).
inline std::uint32_t load_le32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

}  // namespace bytes
