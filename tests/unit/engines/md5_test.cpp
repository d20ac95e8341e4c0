// MD5 engine: digests, buffering of pieces, the byte count and its carry,
// and the two text forms.
#include "md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

std::string hex_of(const unsigned char digest[MD5_DIGEST_SIZE]) {
    char text[MD5_HEX_CAP];
    digest_to_hex(digest, text, sizeof text);
    return text;
}

std::string finish(Md5Context* ctx) {
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(ctx, digest);
    return hex_of(digest);
}

// Feeds `bytes` in pieces of the sizes that `next_piece` hands out.
template <typename NextPiece>
std::string digest_in_pieces(const std::vector<unsigned char>& bytes, NextPiece next_piece) {
    Md5Context ctx;
    md5_reset(&ctx);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t piece = next_piece();
        if (piece > bytes.size() - at) piece = bytes.size() - at;
        md5_feed(&ctx, bytes.data() + at, static_cast<std::uint32_t>(piece));
        at += piece;
    }
    return finish(&ctx);
}

std::string digest_whole(const std::vector<unsigned char>& bytes) {
    return digest_in_pieces(bytes, [&] { return bytes.size(); });
}

TEST(Md5, Rfc1321Vectors) {
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        Md5Context ctx;
        md5_reset(&ctx);
        md5_feed(&ctx, c.message, static_cast<std::uint32_t>(std::strlen(c.message)));
        EXPECT_EQ(finish(&ctx), c.digest) << '"' << c.message << '"';
    }
}

// Lengths around the padding boundaries: 55 ends in one final block, 56 to 64
// need a second; 119 to 128 likewise with a block before.  References from
// an independent MD5 over the same pattern bytes.
TEST(Md5, PaddingBoundaries) {
    struct Case {
        std::size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {55, "852e13533f66e414bbbbb3348de4f81f"},  {56, "98e8cb3457434649644b5fe9f4e5e4fa"},
        {57, "d04618e1f7181650056a79ed93eaef2a"},  {63, "c9803ddca3b148d91d5f214be64197d4"},
        {64, "bc00c8534af1e5aef0ede584d8ad5bc3"},  {65, "4e114d3e0baf5ace365e0552a3273291"},
        {119, "e0c0cb3cbc027ba4d5a6c983754f2dc1"}, {120, "3d7a96a57e721a4e2c2cbe55937e10e2"},
        {127, "886a64f47659d525b55b12fac127c4a1"}, {128, "154b8c17cfb174384edd9557e3e64e2b"},
        {129, "771291c2c3527df3fbc0c2f6d4aeb9b4"}, {1000, "0b8ae90ded6089334e353eb2669ab5e6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digest_whole(pattern(c.length)), c.digest) << c.length << " bytes";
    }
}

// However a message is cut into md5_feed calls, the digest is the same.
TEST(Md5, EverySplitGivesTheSameDigest) {
    std::mt19937 rng(1321);
    for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 1000u, 4099u}) {
        const std::vector<unsigned char> bytes = pattern(length);
        const std::string whole = digest_whole(bytes);
        SCOPED_TRACE(length);
        EXPECT_EQ(digest_in_pieces(bytes, [] { return std::size_t{1}; }), whole);
        for (std::size_t piece : {63u, 64u, 65u, 128u}) {
            EXPECT_EQ(digest_in_pieces(bytes, [&] { return piece; }), whole) << "pieces of " << piece;
        }
        // Random piece sizes, empty pieces included.
        for (int round = 0; round < 20; ++round) {
            std::uniform_int_distribution<std::size_t> size(0, 200);
            EXPECT_EQ(digest_in_pieces(bytes, [&] { return size(rng); }), whole) << "round " << round;
        }
    }
}

// The buffering rules: a full block may stay pending, and a block is
// compressed only once a byte behind it has arrived.
TEST(Md5, PendingAndCountAfterFeeding) {
    struct Case {
        std::uint32_t first, second;  // two md5_feed calls into a fresh context
        std::uint32_t pending, count;
    };
    const Case cases[] = {
        {64, 0, 64, 0},     {65, 0, 1, 64},    {128, 0, 0, 128},  {129, 0, 1, 128},
        {64, 1, 1, 64},     {1, 127, 0, 128},  {1, 128, 1, 128},  {63, 1, 64, 0},
        {100, 100, 8, 192}, {64, 64, 0, 128},  {0, 0, 0, 0},
    };
    const std::vector<unsigned char> bytes = pattern(256);
    for (const Case& c : cases) {
        Md5Context ctx;
        md5_reset(&ctx);
        md5_feed(&ctx, bytes.data(), c.first);
        md5_feed(&ctx, bytes.data() + c.first, c.second);
        EXPECT_EQ(ctx.pending, c.pending) << c.first << " then " << c.second;
        EXPECT_EQ(ctx.count_low, c.count) << c.first << " then " << c.second;
        EXPECT_EQ(ctx.count_high, 0u);
        EXPECT_EQ(std::memcmp(ctx.buffer, bytes.data() + c.first + c.second - c.pending, c.pending), 0);
    }

    // One byte at a time: the 65th byte of each block triggers it.
    Md5Context ctx;
    md5_reset(&ctx);
    for (std::uint32_t i = 0; i < 200; ++i) {
        md5_feed(&ctx, bytes.data() + i, 1);
        const std::uint32_t fed = i + 1;
        const std::uint32_t compressed = fed <= 64 ? 0 : (fed - 1) / 64 * 64;
        ASSERT_EQ(ctx.count_low, compressed) << fed << " bytes";
        ASSERT_EQ(ctx.pending, fed - compressed) << fed << " bytes";
    }
}

TEST(Md5, ByteCountCarriesIntoHighWord) {
    const std::vector<unsigned char> bytes = pattern(128);
    Md5Context ctx;
    md5_reset(&ctx);
    ctx.count_low = 0xFFFFFFC0u;
    md5_blocks(&ctx, bytes.data(), 128);
    EXPECT_EQ(ctx.count_low, 64u);
    EXPECT_EQ(ctx.count_high, 1u);

    md5_reset(&ctx);
    ctx.count_low = 0xFFFFFFC0u;
    ctx.count_high = 7;
    md5_blocks(&ctx, bytes.data(), 64);
    EXPECT_EQ(ctx.count_low, 0u);
    EXPECT_EQ(ctx.count_high, 8u);
}

// The bit length that md5_final appends, for counts set directly: the last
// 8 bytes of the final block(s), which stay in the buffer afterwards.
TEST(Md5, FinalLengthBytes) {
    struct Case {
        std::uint32_t count_high, count_low, pending;
        unsigned char length[8];
    };
    const Case cases[] = {
        // exactly 2^32 bytes, the last 64 of them pending
        {0, 0xFFFFFFC0u, 64, {0, 0, 0, 0, 8, 0, 0, 0}},
        // exactly 2^32 bytes, none pending
        {1, 0, 0, {0, 0, 0, 0, 8, 0, 0, 0}},
        // 2^29 bytes: the top bits of the low word move into the high word
        {0, 0x20000000u, 0, {0, 0, 0, 0, 1, 0, 0, 0}},
        // 2^32 + 3 bytes, three pending: one final block
        {1, 0, 3, {24, 0, 0, 0, 8, 0, 0, 0}},
        // the largest count: bits wrap modulo 2^64
        {0xFFFFFFFFu, 0xFFFFFFC0u, 63, {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // 1000 bytes, 40 pending
        {0, 960, 40, {0x40, 0x1F, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Md5Context ctx;
        md5_reset(&ctx);
        std::memset(ctx.buffer, 0xAA, sizeof ctx.buffer);
        ctx.count_high = c.count_high;
        ctx.count_low = c.count_low;
        ctx.pending = c.pending;
        unsigned char digest[MD5_DIGEST_SIZE];
        md5_final(&ctx, digest);

        const std::size_t end = c.pending < 56 ? 64 : 128;
        SCOPED_TRACE(testing::Message() << c.count_high << ":" << c.count_low << " + " << c.pending);
        EXPECT_EQ(ctx.buffer[c.pending], 0x80);
        for (std::size_t i = c.pending + 1; i < end - 8; ++i) ASSERT_EQ(ctx.buffer[i], 0) << "at " << i;
        EXPECT_EQ(std::memcmp(ctx.buffer + end - 8, c.length, 8), 0);
    }
}

TEST(Md5, DigestToHexCapacity) {
    const unsigned char digest[MD5_DIGEST_SIZE] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                   0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const std::string all = "0123456789abcdeffedcba9876543210";
    struct Case {
        std::size_t capacity;
        std::size_t digits;
        bool nul;
    };
    const Case cases[] = {{35, 32, true}, {33, 32, true}, {32, 32, false}, {31, 30, true},
                          {2, 2, false},  {1, 0, true},   {0, 0, false}};
    for (const Case& c : cases) {
        char out[40];
        std::memset(out, '#', sizeof out);
        digest_to_hex(digest, out, c.capacity);
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(std::string(out, c.digits), all.substr(0, c.digits));
        const std::size_t written = c.digits + (c.nul ? 1 : 0);
        if (c.nul) {
            EXPECT_EQ(out[c.digits], '\0');
        }
        for (std::size_t i = written; i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << "touched at " << i;
    }
}

TEST(Md5, HexRoundTrip) {
    for (unsigned v = 0; v < 256; ++v) {
        unsigned char digest[MD5_DIGEST_SIZE];
        for (std::size_t j = 0; j < MD5_DIGEST_SIZE; ++j) digest[j] = static_cast<unsigned char>(v + 17 * j);
        char text[MD5_HEX_CAP + 8];
        digest_to_hex(digest, text, MD5_HEX_CAP);
        std::strcat(text, "  name");  // what follows the digits is not read
        unsigned char back[MD5_DIGEST_SIZE];
        hex_to_digest(back, text);
        ASSERT_EQ(std::memcmp(back, digest, MD5_DIGEST_SIZE), 0) << text;
    }
}

TEST(Md5, HexToDigestOddTexts) {
    struct Case {
        const char* text;
        const char* digest;  // as digest_to_hex writes it
    };
    const Case cases[] = {
        {"0123456789ABCDEFFEDCBA9876543210", "0123456789abcdeffedcba9876543210"},
        {"0123456789AbCdEf", "0123456789abcdef0000000000000000"},
        {"f", "f0000000000000000000000000000000"},
        {"", "00000000000000000000000000000000"},
        {"zz1g-G 9xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "00100009000000000000000000000000"},
    };
    for (const Case& c : cases) {
        unsigned char digest[MD5_DIGEST_SIZE];
        std::memset(digest, 0x5A, sizeof digest);
        hex_to_digest(digest, c.text);
        EXPECT_EQ(hex_of(digest), c.digest) << '"' << c.text << '"';
    }

    // A short text is not read past its NUL, even with digits behind it.
    const char text[] = "ab\0ffffffffffffffffffffffffffffff";
    unsigned char digest[MD5_DIGEST_SIZE];
    hex_to_digest(digest, text);
    EXPECT_EQ(hex_of(digest), "ab000000000000000000000000000000");
}

}  // namespace
