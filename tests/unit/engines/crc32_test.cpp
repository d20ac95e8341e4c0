// CRC-32 engine: the check value, the byte table, and agreement of the byte
// step, the table path and the carry-less multiply path on every length and
// alignment.
#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::uint32_t bytewise(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) crc = crc32_update(crc, p[i]);
    return crc;
}

std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

TEST(Crc32, CheckValue) {
    const char* check = "123456789";
    const auto* p = reinterpret_cast<const unsigned char*>(check);
    EXPECT_EQ(crc32_finish(bytewise(CRC32_INITIAL, p, 9)), 0xCBF43926u);
    EXPECT_EQ(crc32_finish(crc32_update_block(CRC32_INITIAL, p, 9)), 0xCBF43926u);
    EXPECT_EQ(crc32_finish(crc32_update_table(CRC32_INITIAL, p, 9)), 0xCBF43926u);
    // Nothing fed: the register stays all ones and the result is 0.
    EXPECT_EQ(crc32_finish(crc32_update_block(CRC32_INITIAL, p, 0)), 0u);

    // A run long enough for the folding path, against a value of the same
    // parameters from an independent implementation.
    std::vector<unsigned char> zeros(4096, 0);
    EXPECT_EQ(crc32_finish(crc32_update_block(CRC32_INITIAL, zeros.data(), zeros.size())), 0xC71C0011u);
}

// From the zero register one byte i gives table entry i, which is i after
// eight reflected bit steps.
TEST(Crc32, ByteTable) {
    EXPECT_EQ(crc32_update(0, 1), 0x77073096u);
    EXPECT_EQ(crc32_update(0, 255), 0x2D02EF8Du);
    for (unsigned i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? CRC32_POLYNOMIAL : 0u);
        ASSERT_EQ(crc32_update(0, static_cast<unsigned char>(i)), r) << "entry " << i;
    }
    // The register's upper 24 bits shift down into the result.
    EXPECT_EQ(crc32_update(0x12345600u, 0), 0x00123456u);
}

// Every length up to 1024 at every alignment 0..15, from the initial register
// and from one that is not, so both the tail handling and the way a
// register enters a run are covered.
TEST(Crc32, PathsAgreeOnEveryLengthAndAlignment) {
    const bool clmul = crc32_clmul_available();
    if (!clmul) std::printf("carry-less multiply not available: table path only\n");
    const std::vector<unsigned char> bytes = random_bytes(1024 + 16, 3309);
    for (std::size_t align = 0; align < 16; ++align) {
        const unsigned char* p = bytes.data() + align;
        for (std::size_t n = 0; n <= 1024; ++n) {
            for (std::uint32_t start : {CRC32_INITIAL, static_cast<std::uint32_t>(0x9E3779B9u * (n + 1))}) {
                const std::uint32_t want = bytewise(start, p, n);
                ASSERT_EQ(crc32_update_table(start, p, n), want) << "table, length " << n << " at +" << align;
                ASSERT_EQ(crc32_update_block(start, p, n), want) << "block, length " << n << " at +" << align;
                if (clmul) {
                    ASSERT_EQ(crc32_update_clmul(start, p, n), want) << "clmul, length " << n << " at +" << align;
                }
            }
        }
    }
}

TEST(Crc32, PathsAgreeOnLargeBuffers) {
    const bool clmul = crc32_clmul_available();
    unsigned seed = 1;
    for (std::size_t n : {std::size_t{65536} + 7, std::size_t{1} << 20, (std::size_t{3} << 20) + 4093}) {
        const std::vector<unsigned char> bytes = random_bytes(n, seed++);
        const std::uint32_t want = bytewise(CRC32_INITIAL, bytes.data(), n);
        EXPECT_EQ(crc32_update_table(CRC32_INITIAL, bytes.data(), n), want) << n;
        EXPECT_EQ(crc32_update_block(CRC32_INITIAL, bytes.data(), n), want) << n;
        if (clmul) {
            EXPECT_EQ(crc32_update_clmul(CRC32_INITIAL, bytes.data(), n), want) << n;
        }
    }
}

// A run split into several calls gives the register of one call.
TEST(Crc32, SplitRunsChain) {
    const std::vector<unsigned char> bytes = random_bytes(5000, 802);
    const std::uint32_t whole = crc32_update_block(CRC32_INITIAL, bytes.data(), bytes.size());
    for (std::size_t cut : {1u, 3u, 15u, 16u, 63u, 64u, 65u, 1000u, 4999u}) {
        std::uint32_t crc = crc32_update_block(CRC32_INITIAL, bytes.data(), cut);
        crc = crc32_update_block(crc, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(crc, whole) << "cut at " << cut;
    }
}

// Runs digested apart, each from a register of 0, join up into the register
// of the whole run.
TEST(Crc32, RunsDigestedApartJoin) {
    const std::vector<unsigned char> bytes = random_bytes(300000, 803);
    const std::uint32_t whole = crc32_update_block(CRC32_INITIAL, bytes.data(), bytes.size());
    for (std::size_t cut : {0u, 1u, 7u, 64u, 1000u, 131072u, 299999u, 300000u}) {
        std::uint32_t a = crc32_update_block(CRC32_INITIAL, bytes.data(), cut);
        std::uint32_t b = crc32_update_block(0, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(crc32_join(a, b, bytes.size() - cut), whole) << "cut at " << cut;
    }
    // Zero bytes themselves, and lengths beyond 32 bits against the steps.
    std::uint32_t r = 0x12345678u;
    std::vector<unsigned char> zeros(4097, 0);
    EXPECT_EQ(crc32_shift(r, zeros.size()), crc32_update_block(r, zeros.data(), zeros.size()));
    EXPECT_EQ(crc32_shift(crc32_shift(r, 1ull << 32), 5), crc32_shift(r, (1ull << 32) + 5));
}

}  // namespace
