// The block-reading pass against a byte-at-a-time reference: the same dots
// at the same moments, the same abort point and the same bytes digested.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"

namespace {

// A test engine that records every byte it is fed.
std::string* g_fed = nullptr;
void rec_begin(EngineState*) { g_fed->clear(); }
void rec_feed(EngineState*, const unsigned char* b, std::size_t n) { g_fed->append(reinterpret_cast<const char*>(b), n); }
void rec_finish(EngineState*, Digest* d) {
    std::memset(d, 0, sizeof *d);
    d->crc = static_cast<std::uint32_t>(g_fed->size());
}
const DigestEngine RECORDER = {rec_begin, rec_feed, rec_finish, nullptr, nullptr, 0, nullptr, nullptr, nullptr};

// The scripted world of one pass: data handed out in pieces, ESC pressed
// at one chosen key query, and a trace of what the pass did.
struct World {
    std::vector<unsigned char> data;
    std::size_t pos = 0;
    std::mt19937 rng;
    bool random_pieces = false;
    int queries = 0;
    int escape_at = -1;      // key query (0 = the one before the first read) that sees ESC
    long fail_at = -1;       // a read that would reach this byte fails (-1: none does)
    std::string trace;       // 'd' drain, '?' query, '.' dot
};

std::int64_t w_read(void* c, unsigned char* buf, std::size_t cap) {
    World* w = static_cast<World*>(c);
    std::size_t left = w->data.size() - w->pos;
    if (w->fail_at >= 0) {
        if (w->pos >= static_cast<std::size_t>(w->fail_at)) return -1;
        left = static_cast<std::size_t>(w->fail_at) - w->pos;
    }
    std::size_t n = left < cap ? left : cap;
    if (w->random_pieces && n > 1) n = 1 + w->rng() % n;
    if (n > 0) std::memcpy(buf, w->data.data() + w->pos, n);
    w->pos += n;
    return static_cast<std::int64_t>(n);
}
bool w_escape(void* c) {
    World* w = static_cast<World*>(c);
    w->trace += '?';
    return w->queries++ == w->escape_at;
}
void w_drain(void* c) { static_cast<World*>(c)->trace += 'd'; }
void w_dot(void* c) { static_cast<World*>(c)->trace += '.'; }

// The pass as it reads: one character at a time; a failed read counts like
// the end, and no more than 79 dots are written.
struct Outcome {
    bool completed;
    PassOutcome outcome;
    std::string trace;
    std::string fed;
};

Outcome reference_pass(World w, std::uint64_t expected) {
    Outcome o;
    std::uint64_t step = expected / 79;
    w_escape(&w);
    std::uint64_t counter = 0;
    int dots = 0;
    for (std::size_t i = 0;; ++i) {
        bool failed = w.fail_at >= 0 && i >= static_cast<std::size_t>(w.fail_at);
        bool eof = failed || i >= w.data.size();
        if (++counter > step) {
            counter = 0;
            w_drain(&w);
            if (w_escape(&w)) {
                o.completed = false;
                o.outcome = PASS_ESCAPED;
                o.trace = w.trace;
                return o;
            }
            if (dots < 79) {
                w_dot(&w);
                ++dots;
            }
        }
        if (eof) {
            o.completed = !failed;
            o.outcome = failed ? PASS_READ_FAILED : PASS_DIGESTED;
            break;
        }
        o.fed += static_cast<char>(w.data[i]);
    }
    o.trace = w.trace;
    return o;
}

Outcome block_pass(World w, std::uint64_t expected, std::size_t buffer_cap) {
    std::string fed;
    g_fed = &fed;
    PassIo io = {&w, w_read, {&w, w_escape, w_drain, w_dot, nullptr}};
    std::vector<unsigned char> buffer(buffer_cap);
    aborted = 0;
    const PassResult r = digest_pass_with(io, expected, RECORDER, buffer.data(), buffer.size());
    const Digest* d = r.digest;
    Outcome o;
    o.completed = d != nullptr;
    o.outcome = r.outcome;
    o.trace = w.trace;
    o.fed = fed;
    EXPECT_EQ(o.completed, r.outcome == PASS_DIGESTED);
    EXPECT_EQ(aborted, r.outcome == PASS_ESCAPED ? 1 : 0);
    if (d) {
        EXPECT_EQ(d->crc, fed.size());
    }
    return o;
}

World make_world(std::size_t size, unsigned seed) {
    World w;
    w.rng.seed(seed);
    w.data.resize(size);
    for (auto& b : w.data) b = static_cast<unsigned char>(w.rng());
    return w;
}

void expect_same(const World& w, std::uint64_t expected, std::size_t cap, const char* what) {
    Outcome ref = reference_pass(w, expected);
    Outcome got = block_pass(w, expected, cap);
    ASSERT_EQ(got.completed, ref.completed) << what;
    ASSERT_EQ(got.outcome, ref.outcome) << what;
    ASSERT_EQ(got.trace, ref.trace) << what;
    if (ref.completed) {
        ASSERT_EQ(got.fed, ref.fed) << what;
    }
}

TEST(DigestPass, DotCountsForFilesOfTheExpectedSize) {
    struct Case { std::size_t size; std::size_t dots; };
    const Case cases[] = {{0, 1}, {1, 2}, {78, 79}, {79, 40}, {157, 79}, {158, 53}, {1000000, 78}};
    for (const Case& c : cases) {
        World w = make_world(c.size, 1);
        Outcome o = block_pass(w, c.size, 4096);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(static_cast<std::size_t>(std::count(o.trace.begin(), o.trace.end(), '.')), c.dots) << c.size;
        EXPECT_EQ(o.fed.size(), c.size);
        expect_same(w, c.size, 4096, "table");
    }
}

TEST(DigestPass, MatchesTheByteReferenceOnRandomSizesPiecesAndBuffers) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::size_t size = rng() % (round < 300 ? 2000 : 300000);
        World w = make_world(size, static_cast<unsigned>(round));
        w.random_pieces = round % 2 == 1;
        // expected sizes that are right, too small (more dots) and too large
        std::uint64_t expected[] = {size, size / 3, size * 5 + 17, 0};
        std::size_t caps[] = {1, 7, 64, 65536};
        for (std::uint64_t e : expected) expect_same(w, e, caps[round % 4], "random");
    }
}

TEST(DigestPass, AbortsAtTheQueryThatSeesEscape) {
    // ESC at the first moment, at a middle one, and at the moment of the
    // end-of-file read (the whole file read, still aborted).
    for (std::size_t size : {0, 10, 78, 500, 100000}) {
        World probe = make_world(size, 3);
        Outcome full = reference_pass(probe, size);
        int moments = static_cast<int>(std::count(full.trace.begin(), full.trace.end(), '.'));
        for (int at : {1, moments / 2 + 1, moments}) {
            World w = make_world(size, 3);
            w.escape_at = at;
            Outcome got = block_pass(w, size, 1000);
            EXPECT_FALSE(got.completed) << size << " at " << at;
            EXPECT_EQ(static_cast<int>(std::count(got.trace.begin(), got.trace.end(), '.')), at - 1);
            expect_same(w, size, 1000, "abort");
        }
        // A press before the pass (the discarded first query) changes nothing.
        World early = make_world(size, 3);
        early.escape_at = 0;
        EXPECT_TRUE(block_pass(early, size, 1000).completed);
    }
}

TEST(DigestPass, NeverMoreThan79DotsWhateverItReads) {
    // An expected size of 0 (a device listed as empty) makes every read a
    // moment; one that is far too small, nearly so.  The moments, and their
    // ESC queries, go on; the dots stop at 79.
    for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{790}}) {
        World w = make_world(100000, 4);
        Outcome o = block_pass(w, expected, 4096);
        EXPECT_TRUE(o.completed);
        EXPECT_EQ(std::count(o.trace.begin(), o.trace.end(), '.'), 79) << expected;
        EXPECT_GT(std::count(o.trace.begin(), o.trace.end(), '?'), 1000) << expected;
        expect_same(w, expected, 4096, "dot cap");
    }
}

TEST(DigestPass, AReadThatFailsEndsThePassWithoutADigest) {
    // At the first read, in the middle of a buffer, at a buffer's edge;
    // with ESC at the failing read's own moment, the ESC wins.
    struct Case { std::size_t size; long fail_at; std::size_t cap; bool pieces; };
    const Case cases[] = {{0, 0, 64, false},      {5000, 0, 64, false},    {5000, 1234, 64, false},
                          {5000, 1280, 64, false}, {300000, 150000, 65536, true}};
    for (const Case& c : cases) {
        World w = make_world(c.size, 9);
        w.fail_at = c.fail_at;
        w.random_pieces = c.pieces;
        Outcome o = block_pass(w, c.size, c.cap);
        EXPECT_EQ(o.outcome, PASS_READ_FAILED) << c.fail_at;
        expect_same(w, c.size, c.cap, "read failure");
        expect_same(w, 0, c.cap, "read failure, every read a moment");
        Outcome probe = reference_pass(w, c.size);
        int last = static_cast<int>(std::count(probe.trace.begin(), probe.trace.end(), '?')) - 1;
        w.escape_at = last;
        if (last > 0) {
            EXPECT_EQ(block_pass(w, c.size, c.cap).outcome, PASS_ESCAPED) << c.fail_at;
            expect_same(w, c.size, c.cap, "escape at the failing read");
        }
    }
}

}  // namespace
