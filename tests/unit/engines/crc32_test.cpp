// CRC-32 engine: the check value, the byte table, and agreement of the byte
// step with every path (table, carry-less multiply on 128-, 256- and 512-bit
// registers, the chosen one) on every length and alignment.
#include "crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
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

// Every path against the byte step: every length up to 1100 and a few long
// ones (past a program's 128 KiB block, past 1 MiB), each at every
// alignment 0..63, from the initial register and from one that is not.  The
// run is put at the very end of its own allocation, so a read past `length`
// is caught under AddressSanitizer; the same bytes are copied in at every
// alignment, so the expected register depends on the length alone.
struct Crc32Path {
    const char* name;
    std::uint32_t (*update)(std::uint32_t, const void*, std::size_t);
    bool (*available)();
};

void PrintTo(const Crc32Path& path, std::ostream* out) { *out << path.name; }

bool always() { return true; }

class Crc32PathTest : public ::testing::TestWithParam<Crc32Path> {};

TEST_P(Crc32PathTest, AgreesWithByteStepOnEveryLengthAndAlignment) {
    const Crc32Path& path = GetParam();
    if (!path.available()) GTEST_SKIP() << path.name << ": not built, or its instructions are not available here";

    constexpr std::size_t max_align = 64;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (std::size_t n : {4096 + 13, 65536 + 7, 131072, 131072 + 77, 1048576, 1048576 + 4093}) lengths.push_back(n);
    const std::vector<unsigned char> bytes = random_bytes(lengths.back(), 3309);

    for (std::size_t n : lengths) {
        const std::uint32_t starts[] = {CRC32_INITIAL, static_cast<std::uint32_t>(0x9E3779B9u * (n + 1))};
        std::uint32_t want[2];
        for (int s = 0; s < 2; ++s) want[s] = bytewise(starts[s], bytes.data(), n);
        for (std::size_t align = 0; align < max_align; ++align) {
            // Aligned to 64, so `align` is the run's offset from a 64-byte boundary.
            const std::size_t size = align + n;
            auto* block = static_cast<unsigned char*>(::operator new(size == 0 ? 1 : size, std::align_val_t{64}));
            unsigned char* p = block + align;
            if (n > 0) std::memcpy(p, bytes.data(), n);
            std::uint32_t got[2];
            for (int s = 0; s < 2; ++s) got[s] = path.update(starts[s], p, n);
            ::operator delete(block, std::align_val_t{64});
            for (int s = 0; s < 2; ++s) {
                ASSERT_EQ(got[s], want[s]) << path.name << ", length " << n << " at +" << align << ", register "
                                           << std::hex << starts[s];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Crc32PathTest,
    ::testing::Values(Crc32Path{"table", crc32_update_table, always},
                      Crc32Path{"clmul", crc32_update_clmul, crc32_clmul_available},
                      Crc32Path{"clmul256", crc32_update_clmul256, crc32_clmul256_available},
                      Crc32Path{"clmul512", crc32_update_clmul512, crc32_clmul512_available},
                      Crc32Path{"block", crc32_update_block, always}),
    [](const ::testing::TestParamInfo<Crc32Path>& info) { return std::string(info.param.name); });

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
