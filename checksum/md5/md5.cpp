// MD5 (RFC 1321): buffering of partial blocks, the compression function with
// its 64 steps written out, finalisation and the hexadecimal text forms.
#include "md5.h"

#include <cstring>

#include "ascii.h"
#include "byte_order.h"

namespace {

constexpr std::uint32_t MD5_INIT_A = 0x67452301u;
constexpr std::uint32_t MD5_INIT_B = 0xEFCDAB89u;
constexpr std::uint32_t MD5_INIT_C = 0x98BADCFEu;
constexpr std::uint32_t MD5_INIT_D = 0x10325476u;

constexpr std::uint32_t BLOCK = static_cast<std::uint32_t>(MD5_BLOCK_SIZE);
constexpr std::uint32_t MD5_PENDING_CAP = 2 * BLOCK;     // size of Md5Context::buffer
constexpr std::uint32_t MD5_LENGTH_OFFSET = BLOCK - 8;   // where the bit length goes
constexpr std::size_t MD5_HEX_DIGITS = 2 * MD5_DIGEST_SIZE;

static_assert(sizeof(Md5Context::buffer) == MD5_PENDING_CAP, "buffer holds two blocks");

const char HEX_DIGITS[] = "0123456789abcdef";

using bytes::load_le32;

inline void store_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

template <int S>
inline std::uint32_t rotl(std::uint32_t v) {
    return (v << S) | (v >> (32 - S));
}

// One step of each round.  `a` is the oldest of the four words and `b` the
// newest, so `a + x + k` and every term without `b` are computed while the
// previous step is still in flight; what follows `b` is kept as short as the
// round function allows:
//   F = (b & c) | (~b & d)  as ((c ^ d) & b) ^ d           two operations after b
//   G = (b & d) | (c & ~d)  as (b & d) + (c & ~d), the two
//       disjoint halves added to `a` one at a time           one operation after b
//   H = b ^ c ^ d           as (c ^ d) ^ b                   one operation after b
//   I = c ^ (b | ~d)        with ~d ready before b           two operations after b
template <int S>
inline void step_f(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t k) {
    a += x + k;
    a += ((c ^ d) & b) ^ d;
    a = rotl<S>(a) + b;
}

template <int S>
inline void step_g(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t k) {
    a += x + k;
    a += ~d & c;
    a += d & b;
    a = rotl<S>(a) + b;
}

template <int S>
inline void step_h(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t k) {
    a += x + k;
    a += (c ^ d) ^ b;
    a = rotl<S>(a) + b;
}

template <int S>
inline void step_i(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t x, std::uint32_t k) {
    a += x + k;
    a += (~d | b) ^ c;
    a = rotl<S>(a) + b;
}

void add_to_count(Md5Context* ctx, std::uint64_t length) {
    std::uint64_t count = (static_cast<std::uint64_t>(ctx->count_high) << 32) | ctx->count_low;
    count += length;
    ctx->count_low = static_cast<std::uint32_t>(count);
    ctx->count_high = static_cast<std::uint32_t>(count >> 32);
}

}  // namespace

void md5_reset(Md5Context* ctx) {
    ctx->a = MD5_INIT_A;
    ctx->b = MD5_INIT_B;
    ctx->c = MD5_INIT_C;
    ctx->d = MD5_INIT_D;
    ctx->count_low = 0;
    ctx->count_high = 0;
    ctx->pending = 0;
}

void md5_blocks(Md5Context* ctx, const unsigned char* blocks, std::size_t length) {
    add_to_count(ctx, length);

    std::uint32_t a = ctx->a;
    std::uint32_t b = ctx->b;
    std::uint32_t c = ctx->c;
    std::uint32_t d = ctx->d;

    const unsigned char* p = blocks;
    for (std::size_t left = length / MD5_BLOCK_SIZE; left > 0; --left, p += MD5_BLOCK_SIZE) {
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // Round 1 reads the sixteen words in order; the later rounds reuse them.
        const std::uint32_t x0 = load_le32(p + 0);
        step_f<7>(a, b, c, d, x0, 0xd76aa478u);
        const std::uint32_t x1 = load_le32(p + 4);
        step_f<12>(d, a, b, c, x1, 0xe8c7b756u);
        const std::uint32_t x2 = load_le32(p + 8);
        step_f<17>(c, d, a, b, x2, 0x242070dbu);
        const std::uint32_t x3 = load_le32(p + 12);
        step_f<22>(b, c, d, a, x3, 0xc1bdceeeu);
        const std::uint32_t x4 = load_le32(p + 16);
        step_f<7>(a, b, c, d, x4, 0xf57c0fafu);
        const std::uint32_t x5 = load_le32(p + 20);
        step_f<12>(d, a, b, c, x5, 0x4787c62au);
        const std::uint32_t x6 = load_le32(p + 24);
        step_f<17>(c, d, a, b, x6, 0xa8304613u);
        const std::uint32_t x7 = load_le32(p + 28);
        step_f<22>(b, c, d, a, x7, 0xfd469501u);
        const std::uint32_t x8 = load_le32(p + 32);
        step_f<7>(a, b, c, d, x8, 0x698098d8u);
        const std::uint32_t x9 = load_le32(p + 36);
        step_f<12>(d, a, b, c, x9, 0x8b44f7afu);
        const std::uint32_t x10 = load_le32(p + 40);
        step_f<17>(c, d, a, b, x10, 0xffff5bb1u);
        const std::uint32_t x11 = load_le32(p + 44);
        step_f<22>(b, c, d, a, x11, 0x895cd7beu);
        const std::uint32_t x12 = load_le32(p + 48);
        step_f<7>(a, b, c, d, x12, 0x6b901122u);
        const std::uint32_t x13 = load_le32(p + 52);
        step_f<12>(d, a, b, c, x13, 0xfd987193u);
        const std::uint32_t x14 = load_le32(p + 56);
        step_f<17>(c, d, a, b, x14, 0xa679438eu);
        const std::uint32_t x15 = load_le32(p + 60);
        step_f<22>(b, c, d, a, x15, 0x49b40821u);

        step_g<5>(a, b, c, d, x1, 0xf61e2562u);
        step_g<9>(d, a, b, c, x6, 0xc040b340u);
        step_g<14>(c, d, a, b, x11, 0x265e5a51u);
        step_g<20>(b, c, d, a, x0, 0xe9b6c7aau);
        step_g<5>(a, b, c, d, x5, 0xd62f105du);
        step_g<9>(d, a, b, c, x10, 0x02441453u);
        step_g<14>(c, d, a, b, x15, 0xd8a1e681u);
        step_g<20>(b, c, d, a, x4, 0xe7d3fbc8u);
        step_g<5>(a, b, c, d, x9, 0x21e1cde6u);
        step_g<9>(d, a, b, c, x14, 0xc33707d6u);
        step_g<14>(c, d, a, b, x3, 0xf4d50d87u);
        step_g<20>(b, c, d, a, x8, 0x455a14edu);
        step_g<5>(a, b, c, d, x13, 0xa9e3e905u);
        step_g<9>(d, a, b, c, x2, 0xfcefa3f8u);
        step_g<14>(c, d, a, b, x7, 0x676f02d9u);
        step_g<20>(b, c, d, a, x12, 0x8d2a4c8au);

        step_h<4>(a, b, c, d, x5, 0xfffa3942u);
        step_h<11>(d, a, b, c, x8, 0x8771f681u);
        step_h<16>(c, d, a, b, x11, 0x6d9d6122u);
        step_h<23>(b, c, d, a, x14, 0xfde5380cu);
        step_h<4>(a, b, c, d, x1, 0xa4beea44u);
        step_h<11>(d, a, b, c, x4, 0x4bdecfa9u);
        step_h<16>(c, d, a, b, x7, 0xf6bb4b60u);
        step_h<23>(b, c, d, a, x10, 0xbebfbc70u);
        step_h<4>(a, b, c, d, x13, 0x289b7ec6u);
        step_h<11>(d, a, b, c, x0, 0xeaa127fau);
        step_h<16>(c, d, a, b, x3, 0xd4ef3085u);
        step_h<23>(b, c, d, a, x6, 0x04881d05u);
        step_h<4>(a, b, c, d, x9, 0xd9d4d039u);
        step_h<11>(d, a, b, c, x12, 0xe6db99e5u);
        step_h<16>(c, d, a, b, x15, 0x1fa27cf8u);
        step_h<23>(b, c, d, a, x2, 0xc4ac5665u);

        step_i<6>(a, b, c, d, x0, 0xf4292244u);
        step_i<10>(d, a, b, c, x7, 0x432aff97u);
        step_i<15>(c, d, a, b, x14, 0xab9423a7u);
        step_i<21>(b, c, d, a, x5, 0xfc93a039u);
        step_i<6>(a, b, c, d, x12, 0x655b59c3u);
        step_i<10>(d, a, b, c, x3, 0x8f0ccc92u);
        step_i<15>(c, d, a, b, x10, 0xffeff47du);
        step_i<21>(b, c, d, a, x1, 0x85845dd1u);
        step_i<6>(a, b, c, d, x8, 0x6fa87e4fu);
        step_i<10>(d, a, b, c, x15, 0xfe2ce6e0u);
        step_i<15>(c, d, a, b, x6, 0xa3014314u);
        step_i<21>(b, c, d, a, x13, 0x4e0811a1u);
        step_i<6>(a, b, c, d, x4, 0xf7537e82u);
        step_i<10>(d, a, b, c, x11, 0xbd3af235u);
        step_i<15>(c, d, a, b, x2, 0x2ad7d2bbu);
        step_i<21>(b, c, d, a, x9, 0xeb86d391u);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }

    ctx->a = a;
    ctx->b = b;
    ctx->c = c;
    ctx->d = d;
}

// Bytes go to the buffer behind the pending ones, at most until it holds two
// blocks; whole blocks of the rest go to md5_blocks straight from the
// caller's memory.  A complete block may stay pending: it is compressed only
// once more bytes arrive, or by md5_final.
void md5_feed(Md5Context* ctx, const void* bytes, std::uint32_t length) {
    if (length == 0) return;  // nothing to copy, and `bytes` may then be null
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    std::uint32_t n = length;

    std::uint32_t pending = ctx->pending;
    if (pending > BLOCK) pending = BLOCK;  // keeps a damaged context in bounds

    if (pending > 0) {
        const std::uint32_t room = MD5_PENDING_CAP - pending;
        const std::uint32_t k = n < room ? n : room;
        std::memcpy(ctx->buffer + pending, data, k);
        const std::uint32_t held = pending + k;
        if (held > BLOCK) {
            const std::uint32_t whole = held - held % BLOCK;  // 64 or 128
            md5_blocks(ctx, ctx->buffer, whole);
            std::memmove(ctx->buffer, ctx->buffer + whole, held - whole);
            pending = held - whole;
        } else {
            pending = held;
        }
        data += k;
        n -= k;
    }

    // Bytes are left over only when the buffer was filled to two blocks and
    // emptied, so from here on it is empty.
    if (n > BLOCK) {
        const std::uint32_t whole = n - n % BLOCK;
        md5_blocks(ctx, data, whole);
        data += whole;
        n -= whole;
    }
    if (n > 0) {
        std::memcpy(ctx->buffer, data, n);
        pending = n;
    }
    ctx->pending = pending;
}

void md5_final(Md5Context* ctx, unsigned char digest[MD5_DIGEST_SIZE]) {
    std::uint32_t n = ctx->pending;
    if (n > BLOCK) n = BLOCK;
    add_to_count(ctx, n);

    // 0x80, then zeros up to 8 bytes short of a block boundary: one block in
    // all for n below 56, two for n from 56 to 64.
    const std::uint32_t length_at = n < MD5_LENGTH_OFFSET ? MD5_LENGTH_OFFSET : MD5_LENGTH_OFFSET + BLOCK;
    ctx->buffer[n] = 0x80;
    std::memset(ctx->buffer + n + 1, 0, length_at - n - 1);

    const std::uint32_t bits_low = ctx->count_low << 3;
    const std::uint32_t bits_high = (ctx->count_high << 3) | (ctx->count_low >> 29);
    store_le32(ctx->buffer + length_at, bits_low);
    store_le32(ctx->buffer + length_at + 4, bits_high);

    md5_blocks(ctx, ctx->buffer, length_at + 8);

    store_le32(digest + 0, ctx->a);
    store_le32(digest + 4, ctx->b);
    store_le32(digest + 8, ctx->c);
    store_le32(digest + 12, ctx->d);
}

// Pairs of digits are written while both fit; a NUL follows if a byte is
// left.  Capacity 33 or more: 32 digits and a NUL; an odd capacity c below
// that: (c - 1) / 2 pairs and a NUL; an even one: c / 2 pairs and no NUL;
// 0: nothing.
void digest_to_hex(const unsigned char digest[MD5_DIGEST_SIZE], char* out, std::size_t capacity) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE && used + 2 <= capacity; ++i) {
        out[used++] = HEX_DIGITS[digest[i] >> 4];
        out[used++] = HEX_DIGITS[digest[i] & 0x0F];
    }
    if (used < capacity) out[used] = '\0';
}

void hex_to_digest(unsigned char digest[MD5_DIGEST_SIZE], const char* text) {
    unsigned char nibbles[MD5_HEX_DIGITS] = {};
    for (std::size_t i = 0; i < MD5_HEX_DIGITS && text[i] != '\0'; ++i) {
        int v = ascii::hex_digit_value(text[i]);  // any other character counts 0
        nibbles[i] = static_cast<unsigned char>(v < 0 ? 0 : v);
    }
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        digest[i] = static_cast<unsigned char>((nibbles[2 * i] << 4) | nibbles[2 * i + 1]);
    }
}
