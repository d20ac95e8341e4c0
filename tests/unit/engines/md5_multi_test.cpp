// Multi-stream MD5: every path (scalar, AVX2, AVX-512, the chosen one)
// against the scalar engine, on many streams of mixed lengths passing
// through the lanes of a group, joining and leaving at different blocks;
// the moves between a lane and a scalar context.
#include "md5_multi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using BlocksFn = void (*)(Md5Lanes*, const unsigned char* const[MD5_LANES], std::size_t);

struct LanesPath {
    const char* name;
    BlocksFn blocks;
    bool (*available)();
};

void PrintTo(const LanesPath& path, std::ostream* out) { *out << path.name; }

bool always() { return true; }

std::string hex_of(const unsigned char digest[MD5_DIGEST_SIZE]) {
    char text[MD5_HEX_CAP];
    digest_to_hex(digest, text, sizeof text);
    return text;
}

std::string scalar_digest(const unsigned char* p, std::size_t n) {
    Md5Context ctx;
    md5_reset(&ctx);
    md5_feed(&ctx, p, static_cast<std::uint32_t>(n));
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(&ctx, digest);
    return hex_of(digest);
}

// A stream in its own allocation of exactly its length, so that a read past
// its end is caught under AddressSanitizer.
class Stream {
public:
    Stream(const unsigned char* bytes, std::size_t length)
        : length_(length), data_(static_cast<unsigned char*>(::operator new(length == 0 ? 1 : length))) {
        if (length > 0) std::memcpy(data_, bytes, length);
        want_ = scalar_digest(data_, length_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { ::operator delete(data_); }

    // The allocation ends at the stream's end (a stream of 0 bytes is given
    // one byte, never read).
    const unsigned char* at(std::size_t offset) const { return data_ + offset; }
    std::size_t length() const { return length_; }
    const std::string& want() const { return want_; }

private:
    std::size_t length_;
    unsigned char* data_;
    std::string want_;
};

// What a lane holds: a stream and how far into it the lane is.
struct Occupant {
    const Stream* stream = nullptr;
    std::size_t done = 0;
};

class LanesPathTest : public ::testing::TestWithParam<LanesPath> {};

// Streams of every length from 0 to 3000 (so every length modulo 64, many
// times) and a few long ones pass through some lanes of a group.  A
// stream starts on the scalar engine, which takes 0, 1 or 2 whole blocks of
// it (one block leaves a complete block pending) or any first bytes and
// then those up to the next block boundary, joins a free lane, and
// then each call takes k blocks (1 to 4, now and then 16) from every lane
// that has k left, except that a lane sits a call out now and then.  A
// stream leaves its lane when less than a block is left, or now and then
// earlier, and the scalar engine digests the rest and pads it; the lane is
// at once taken by the next stream.  Every digest is the scalar engine's.
TEST_P(LanesPathTest, StreamsJoiningAndLeavingGiveTheScalarDigest) {
    const LanesPath& path = GetParam();
    if (!path.available()) GTEST_SKIP() << path.name << ": not built, or its instructions are not available here";

    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 3000; ++n) lengths.push_back(n);
    for (std::size_t n : {65536u + 13, 131072u, 262144u + 63, 1048576u + 1}) lengths.push_back(n);
    std::mt19937 fill(1321);
    std::vector<unsigned char> bytes(1048576 + 64);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(fill());

    std::vector<std::unique_ptr<Stream>> streams;
    std::mt19937 order(24);
    for (std::size_t n : lengths) {
        // Different bytes for streams of near lengths: each starts at its own offset.
        const std::size_t from = order() % (bytes.size() - n + 1);
        streams.push_back(std::make_unique<Stream>(bytes.data() + from, n));
    }
    // The long ones among the first, so that they stay while short ones pass.
    for (std::size_t i = 0; i < 4; ++i) std::swap(streams[i * 3], streams[lengths.size() - 1 - i]);

    // The lanes in use: all, the lower half, three and one of the upper half.
    struct LaneRange {
        std::size_t first, end;
    };
    for (const LaneRange range : {LaneRange{0, 16}, LaneRange{0, 8}, LaneRange{13, 16}, LaneRange{9, 10}}) {
        std::mt19937 rng(static_cast<unsigned>(range.first * 100 + range.end));
        Md5Lanes group;
        std::memset(&group, 0xA5, sizeof group);  // nothing depends on what a lane held before
        Occupant occupant[MD5_LANES];
        Md5Context ctx;
        std::size_t next = 0;
        std::size_t finished = 0;

        while (finished < streams.size()) {
            for (std::size_t i = range.first; i < range.end; ++i) {
                while (occupant[i].stream == nullptr && next < streams.size()) {
                    const Stream* s = streams[next++].get();
                    std::size_t first = rng() % 2 ? MD5_BLOCK_SIZE * (rng() % 3) : rng() % 200;
                    if (first > s->length()) first = s->length();
                    md5_reset(&ctx);
                    md5_feed(&ctx, s->at(0), static_cast<std::uint32_t>(first));
                    // To the next block boundary, as far as the stream goes.
                    std::size_t more = (MD5_BLOCK_SIZE - ctx.pending % MD5_BLOCK_SIZE) % MD5_BLOCK_SIZE;
                    if (more > s->length() - first) more = s->length() - first;
                    md5_feed(&ctx, s->at(first), static_cast<std::uint32_t>(more));
                    if (ctx.pending % MD5_BLOCK_SIZE != 0) {
                        // It ends short of a boundary: it runs alone on the scalar engine.
                        ASSERT_FALSE(md5_lanes_put(&group, i, &ctx));
                        unsigned char digest[MD5_DIGEST_SIZE];
                        md5_final(&ctx, digest);
                        ASSERT_EQ(hex_of(digest), s->want()) << "stream of " << s->length() << " bytes alone";
                        ++finished;
                        continue;
                    }
                    ASSERT_TRUE(md5_lanes_put(&group, i, &ctx)) << "after " << first + more << " bytes";
                    occupant[i].stream = s;
                    occupant[i].done = first + more;
                }
            }

            const std::size_t k = rng() % 16 == 0 ? 16 : 1 + rng() % 4;
            const unsigned char* data[MD5_LANES] = {};
            for (std::size_t i = range.first; i < range.end; ++i) {
                const Occupant& o = occupant[i];
                if (o.stream == nullptr || rng() % 8 == 0) continue;
                if ((o.stream->length() - o.done) / MD5_BLOCK_SIZE >= k) data[i] = o.stream->at(o.done);
            }
            path.blocks(&group, data, k);
            for (std::size_t i = range.first; i < range.end; ++i) {
                if (data[i] != nullptr) occupant[i].done += k * MD5_BLOCK_SIZE;
            }

            for (std::size_t i = range.first; i < range.end; ++i) {
                Occupant& o = occupant[i];
                if (o.stream == nullptr) continue;
                const std::size_t left = o.stream->length() - o.done;
                if (left >= MD5_BLOCK_SIZE && rng() % 64 != 0) continue;
                ASSERT_TRUE(md5_lanes_take(&group, i, &ctx));
                ASSERT_EQ(ctx.count_low, static_cast<std::uint32_t>(o.done));
                md5_feed(&ctx, o.stream->at(o.done), static_cast<std::uint32_t>(left));
                unsigned char digest[MD5_DIGEST_SIZE];
                md5_final(&ctx, digest);
                ASSERT_EQ(hex_of(digest), o.stream->want())
                    << path.name << ", lanes " << range.first << " to " << range.end - 1 << ", lane " << i
                    << ", stream of " << o.stream->length()
                    << " bytes, left its lane at " << o.done;
                o.stream = nullptr;
                ++finished;
            }
        }
    }
}

// A lane's count goes on past 32 bits, in and out of the lane: the same
// blocks on the scalar engine from a context that claims 2^32 - 64 bytes
// already done give the same digest.
TEST_P(LanesPathTest, CountCarriesPast32Bits) {
    const LanesPath& path = GetParam();
    if (!path.available()) GTEST_SKIP() << path.name << ": not built, or its instructions are not available here";

    std::vector<unsigned char> bytes(3 * MD5_BLOCK_SIZE + 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);

    Md5Context start;
    md5_reset(&start);
    start.count_low = 0xFFFFFFC0u;

    Md5Context want = start;
    md5_feed(&want, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    unsigned char want_digest[MD5_DIGEST_SIZE];
    md5_final(&want, want_digest);

    Md5Lanes group{};
    ASSERT_TRUE(md5_lanes_put(&group, 15, &start));
    const unsigned char* data[MD5_LANES] = {};
    data[15] = bytes.data();
    path.blocks(&group, data, 3);
    Md5Context ctx;
    ASSERT_TRUE(md5_lanes_take(&group, 15, &ctx));
    EXPECT_EQ(ctx.count_high, 1u);
    EXPECT_EQ(ctx.count_low, 0x80u);
    md5_feed(&ctx, bytes.data() + 3 * MD5_BLOCK_SIZE, 5);
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(&ctx, digest);
    EXPECT_EQ(hex_of(digest), hex_of(want_digest));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LanesPathTest,
    ::testing::Values(LanesPath{"scalar", md5_lanes_blocks_scalar, always},
                      LanesPath{"avx2", md5_lanes_blocks_avx2, md5_lanes_avx2_available},
                      LanesPath{"avx512", md5_lanes_blocks_avx512, md5_lanes_avx512_available},
                      LanesPath{"chosen", md5_lanes_blocks, always}),
    [](const ::testing::TestParamInfo<LanesPath>& info) { return std::string(info.param.name); });

// Only a stream whose bytes so far fill whole blocks moves into a lane;
// lanes out of range move nothing.
TEST(Md5Lanes, MovesOnlyWholeBlocksAndLanesInRange) {
    Md5Lanes group;
    std::memset(&group, 0, sizeof group);
    Md5Context ctx;
    md5_reset(&ctx);
    unsigned char bytes[MD5_BLOCK_SIZE + 1] = {};
    md5_feed(&ctx, bytes, 1);
    EXPECT_FALSE(md5_lanes_put(&group, 0, &ctx));
    EXPECT_EQ(group.a[0], 0u);
    md5_feed(&ctx, bytes, 63);  // one complete block pending
    EXPECT_TRUE(md5_lanes_put(&group, 0, &ctx));
    EXPECT_EQ(group.count[0], MD5_BLOCK_SIZE);
    EXPECT_FALSE(md5_lanes_put(&group, MD5_LANES, &ctx));
    Md5Context out;
    out.pending = 7;
    EXPECT_FALSE(md5_lanes_take(&group, MD5_LANES, &out));
    EXPECT_EQ(out.pending, 7u);
}

// The chosen path is the widest available, and grouping pays on a vector
// path only.
TEST(Md5Lanes, ChosenPathAndGroupSize) {
    switch (md5_lanes_path()) {
        case Md5LanesPath::avx512:
            EXPECT_TRUE(md5_lanes_avx512_available());
            EXPECT_EQ(md5_lanes_worth_grouping(), MD5_LANES);
            break;
        case Md5LanesPath::avx2:
            EXPECT_FALSE(md5_lanes_avx512_available());
            EXPECT_TRUE(md5_lanes_avx2_available());
            EXPECT_EQ(md5_lanes_worth_grouping(), MD5_LANES);
            break;
        case Md5LanesPath::scalar:
            EXPECT_FALSE(md5_lanes_avx2_available());
            EXPECT_EQ(md5_lanes_worth_grouping(), 1u);
            break;
    }
}

}  // namespace
