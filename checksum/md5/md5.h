// MD5 message digest (RFC 1321) over a byte stream that arrives in pieces,
// and the 32-digit lowercase hexadecimal text form of a digest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t MD5_DIGEST_SIZE = 16;
constexpr std::size_t MD5_BLOCK_SIZE = 64;
constexpr std::size_t MD5_HEX_CAP = 33;  // 32 digits and a NUL

struct Md5Context {
    std::uint32_t a, b, c, d;    // chaining words
    std::uint32_t count_low;     // bytes passed to md5_blocks, low 32 bits
    std::uint32_t count_high;    // and high 32 bits
    std::uint32_t pending;       // bytes waiting at the start of buffer, 0..64
    unsigned char buffer[128];
};

void md5_reset(Md5Context* ctx);
void md5_feed(Md5Context* ctx, const void* bytes, std::uint32_t length);
void md5_final(Md5Context* ctx, unsigned char digest[MD5_DIGEST_SIZE]);

// Compresses whole 64-byte blocks (length a multiple of 64) and counts them.
void md5_blocks(Md5Context* ctx, const unsigned char* blocks, std::size_t length);

// Lowercase hexadecimal text, bounded by `capacity` (see md5.cpp).
void digest_to_hex(const unsigned char digest[MD5_DIGEST_SIZE], char* out, std::size_t capacity);

// The 16 bytes that the first 32 characters of `text` spell.  Digits are
// 0-9, a-f and A-F; any other character, and the missing characters of a
// text shorter than 32, count as 0.  Never reads past the text's NUL.
void hex_to_digest(unsigned char digest[MD5_DIGEST_SIZE], const char* text);
