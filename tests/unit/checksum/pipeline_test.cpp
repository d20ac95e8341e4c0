// Digesting ahead against the single-threaded pass: for every row the same
// trace of drains, key queries and dots, the same abort point and the digest
// of the row's own bytes, whatever the lanes' timing; rows opened no further
// ahead than allowed; storage without parallel reads read one row at a time,
// at its turn; and after an abort the lanes stop at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checksum.h"
#include "crc32.h"
#include "md5.h"
#include "pipeline.h"
#include "pipeline_state.h"

namespace {

// The program's own CRC-32 engine.
const DigestEngine& CRC = CRC32_ENGINE;

std::uint32_t crc_of(const std::string& s) {
    return crc32_finish(crc32_update_block(CRC32_INITIAL, s.data(), s.size()));
}

std::string md5_of(const std::string& s) {
    Md5Context c;
    md5_reset(&c);
    md5_feed(&c, s.data(), static_cast<std::uint32_t>(s.size()));
    unsigned char d[MD5_DIGEST_SIZE];
    md5_final(&c, d);
    return std::string(reinterpret_cast<const char*>(d), MD5_DIGEST_SIZE);
}

// The rows as a lane sees them: each row's bytes handed out in random pieces
// with random pauses, some rows failing to open or of another kind.
struct Script {
    std::vector<std::string> data;
    std::vector<plat::RegularRefusal> opening;
    std::vector<std::size_t> pos;
    std::vector<std::mt19937> rng;
    std::vector<bool> endless;     // rows of ENDLESS bytes, never to be read through
    std::vector<long> fail_at;     // a read that would reach this byte fails (-1: none)
    std::vector<bool> grows;       // read at its end, the row has more bytes (it grew after that read)
    bool parallel = true;
    bool pauses = false;
    int rows_ahead = 0;
    std::atomic<int> turn{0};      // the row the console is on
    std::atomic<int> reading{0};   // rows being read right now
    std::atomic<int> opened_too_early{0};
    std::atomic<int> read_off_turn{0};
    std::atomic<int> overlapping_reads{0};
    std::atomic<long> reads_after_stop{0};     // reads begun once the lanes were told to stop
    std::atomic<bool> refused{false};           // an open was refused for now
    std::atomic<int> opens_after_refusal{0};
    int hang_row = -1;                          // reads of this row wait for `release`
    std::atomic<bool> release{false};
    std::atomic<bool> hanging{false};

    explicit Script(int rows)
        : data(rows), opening(rows, plat::REFUSED_NONE), pos(rows, 0), endless(rows, false), fail_at(rows, -1),
          grows(rows, false) {
        for (int i = 0; i < rows; ++i) rng.emplace_back(static_cast<unsigned>(i + 1));
    }
};

Script* g_script = nullptr;
constexpr std::uint64_t ENDLESS = 1ull << 33;

plat::RegularRefusal s_open(void*, int row, plat::FileHandle* file, std::uint64_t* length) {
    Script& s = *g_script;
    if (row >= s.turn.load() + s.rows_ahead) s.opened_too_early++;
    if (s.refused.load()) s.opens_after_refusal++;
    if (s.opening[row] == plat::REFUSED_NOT_NOW) s.refused.store(true);
    *file = row;
    *length = s.endless[row] ? ENDLESS : s.data[row].size();
    return s.opening[row];
}

// What every read of a row meets first: the hang of the row that hangs, and
// the count of reads begun after the pipeline raised its stop.  Counted from
// the stop itself, not from the caller's decision to finish: until the stop
// is up the lanes rightly read on, for as long as the caller is kept off the
// processor.
void enter_read(Script& s, int row) {
    if (row == s.hang_row) {
        s.hanging.store(true);
        while (!s.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_pipeline.stop.load()) s.reads_after_stop++;
}

std::int64_t s_read(void*, plat::FileHandle file, unsigned char* buf, std::size_t cap) {
    Script& s = *g_script;
    int row = static_cast<int>(file);
    enter_read(s, row);
    if (!s.parallel) {
        if (row != s.turn.load()) s.read_off_turn++;
        if (s.reading.fetch_add(1) != 0) s.overlapping_reads++;
    }
    std::mt19937& rng = s.rng[row];
    if (s.pauses && rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    std::size_t n;
    if (s.endless[row]) {
        n = s.pos[row] < ENDLESS ? cap : 0;
        s.pos[row] += n;
    } else {
        std::size_t left = s.data[row].size() - s.pos[row];
        if (s.fail_at[row] >= 0) {
            if (s.pos[row] >= static_cast<std::size_t>(s.fail_at[row])) {
                if (!s.parallel) s.reading.fetch_sub(1);
                return -1;
            }
            left = static_cast<std::size_t>(s.fail_at[row]) - s.pos[row];
        }
        n = std::min(left, cap);
        if (n > 1 && rng() % 2) n = 1 + rng() % n;
        std::memcpy(buf, s.data[row].data() + s.pos[row], n);
        s.pos[row] += n;
    }
    if (!s.parallel) s.reading.fetch_sub(1);
    return static_cast<std::int64_t>(n);
}

// A read from an offset, as two threads of a lane make them at once: whole
// pieces up to the end (pread on a regular file), a short piece before a
// failing byte and the failure from it on.
std::int64_t s_read_at(void*, plat::FileHandle file, unsigned char* buf, std::size_t cap, std::uint64_t offset) {
    Script& s = *g_script;
    int row = static_cast<int>(file);
    enter_read(s, row);
    thread_local std::mt19937 rng(7);
    if (s.pauses && rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
    if (s.endless[row]) return offset < ENDLESS ? static_cast<std::int64_t>(cap) : 0;
    const std::string& d = s.data[row];
    if (s.grows[row] && offset == d.size()) {
        std::memset(buf, 'g', cap);
        return static_cast<std::int64_t>(cap);
    }
    std::uint64_t end = d.size();
    if (s.fail_at[row] >= 0) {
        if (offset >= static_cast<std::uint64_t>(s.fail_at[row])) return -1;
        end = static_cast<std::uint64_t>(s.fail_at[row]);
    }
    if (offset >= end) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, cap));
    std::memcpy(buf, d.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

void s_close(void*, plat::FileHandle) {}
bool s_parallel(void*, plat::FileHandle) { return g_script->parallel; }

// The console side: a trace and ESC at one chosen query of the row's pass.
struct Console {
    std::string trace;
    int queries = 0;
    int escape_at = -1;
};
bool c_escape(void* c) {
    Console* k = static_cast<Console*>(c);
    k->trace += '?';
    return k->queries++ == k->escape_at;
}
void c_drain(void* c) { static_cast<Console*>(c)->trace += 'd'; }
void c_dot(void* c) { static_cast<Console*>(c)->trace += '.'; }

// The single-threaded pass, one read at a time (a failed read counted like
// the end, at most 79 dots): its trace and outcome.
PassOutcome reference(const std::string& data, std::uint64_t expected, int escape_at, std::string* trace,
                      long fail_at = -1) {
    Console k;
    k.escape_at = escape_at;
    std::uint64_t step = expected / 79;
    c_escape(&k);
    std::uint64_t counter = 0;
    int dots = 0;
    for (std::size_t i = 0;; ++i) {
        const bool failed = fail_at >= 0 && i >= static_cast<std::size_t>(fail_at);
        if (++counter > step) {
            counter = 0;
            c_drain(&k);
            if (c_escape(&k)) {
                *trace = k.trace;
                return PASS_ESCAPED;
            }
            if (dots < 79) {
                c_dot(&k);
                ++dots;
            }
        }
        if (failed) {
            *trace = k.trace;
            return PASS_READ_FAILED;
        }
        if (i >= data.size()) break;
    }
    *trace = k.trace;
    return PASS_DIGESTED;
}

std::string bytes_of(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t v = rng();
        for (std::size_t k = i; k < size && k < i + 4; ++k, v >>= 8) s[k] = static_cast<char>(v);
    }
    return s;
}

const RowSource SOURCE = {nullptr, s_open, s_read, s_read_at, s_close, s_parallel};

// Runs every row in turn as the runs do; ESC at query `escape_at` of row
// `escape_row`.  Checks each row against the reference; returns the row at
// which the run stopped (rows when none).  `grouped`: MD5, every lane's
// blocks fed by one group digester.
int run_rows(Script& s, int lanes, std::uint64_t (*expected_of)(const std::string&, int), int escape_row = -1,
             int escape_at = -1, bool first_opened = false, int helpers = 0, bool grouped = false) {
    int rows = static_cast<int>(s.data.size());
    s.rows_ahead = lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
    g_script = &s;
    // The caller may hand over row 0 opened (as the runs do once their rows
    // add up to enough bytes).
    if (first_opened) s.opening[0] = plat::REFUSED_NONE;
    EXPECT_EQ(pipeline_start(SOURCE, grouped ? MD5_ENGINE : CRC, rows, lanes, 0, first_opened ? 0 : plat::NO_FILE,
                             first_opened ? s.data[0].size() : 0, helpers, grouped),
              lanes);
    int stopped_at = rows;
    for (int r = 0; r < rows; ++r) {
        s.turn.store(r);
        std::uint64_t length = 0;
        plat::RegularRefusal o = pipeline_opening(r, &length);
        EXPECT_EQ(o, s.opening[r]) << r;
        if (o != plat::REFUSED_NONE) continue;
        EXPECT_EQ(length, s.data[r].size());
        std::uint64_t expected = expected_of(s.data[r], r);
        Console k;
        if (r == escape_row) k.escape_at = escape_at;
        PassConsole io = {&k, c_escape, c_drain, c_dot, nullptr};
        const PassResult result = pipeline_pass(r, expected, io);
        std::string want;
        PassOutcome outcome = reference(s.data[r], expected, k.escape_at, &want, s.fail_at[r]);
        EXPECT_EQ(k.trace, want) << "row " << r;
        EXPECT_EQ(result.outcome, outcome) << r;
        EXPECT_EQ(result.digest != nullptr, outcome == PASS_DIGESTED) << r;
        if (outcome == PASS_ESCAPED) {
            stopped_at = r;
            break;
        }
        if (outcome == PASS_DIGESTED && grouped) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(result.digest->md5), MD5_DIGEST_SIZE),
                      md5_of(s.data[r]))
                << "row " << r;
        } else if (outcome == PASS_DIGESTED) {
            EXPECT_EQ(result.digest->crc, crc_of(s.data[r])) << "row " << r;
        }
    }
    pipeline_finish();
    EXPECT_EQ(s.opened_too_early.load(), 0);
    return stopped_at;
}

void fill_mixed(Script& s, unsigned seed) {
    int rows = static_cast<int>(s.data.size());
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r) {
        std::size_t size;
        switch (rng() % 6) {
            case 0: size = 0; break;
            case 1: size = rng() % 200; break;
            case 2: size = rng() % 5000; break;
            case 3: size = PIPELINE_BLOCK_CAP + rng() % 3; break;  // just past one block
            case 4: size = PIPELINE_BLOCK_CAP * (2 + rng() % 5) + rng() % 1000; break;
            default: size = rng() % (PIPELINE_BLOCK_CAP / 2); break;
        }
        s.data[r] = bytes_of(size, seed * 1000 + static_cast<unsigned>(r));
        if (rng() % 13 == 0) s.opening[r] = plat::REFUSED_FAILED;
        if (rng() % 17 == 0) s.opening[r] = plat::REFUSED_OTHER_KIND;
        // A read that fails: at the start, inside the first block, at a
        // block's edge, or further on.
        if (rng() % 11 == 0 && s.opening[r] == plat::REFUSED_NONE) {
            const long at[] = {0, static_cast<long>(size / 2), static_cast<long>(PIPELINE_BLOCK_CAP),
                               static_cast<long>(size) - 1};
            s.fail_at[r] = std::max(0L, std::min(at[rng() % 4], static_cast<long>(size)));
        }
    }
}

std::uint64_t right_size(const std::string& d, int) { return d.size(); }
std::uint64_t wrong_sizes(const std::string& d, int r) {
    // Too small (more dots), too large (fewer), zero (a moment per byte).
    switch (r % 3) {
        case 0: return d.size() / 3;
        case 1: return d.size() * 4 + 100;
        default: return r % 2 ? 0 : d.size();
    }
}

TEST(Pipeline, EveryRowAsTheSingleThreadedPassWouldShowIt) {
    for (int lanes : {1, 2, 3, PIPELINE_LANE_CAP}) {
        for (unsigned seed : {1u, 2u}) {
            Script s(60);
            fill_mixed(s, seed + 10 * static_cast<unsigned>(lanes));
            s.pauses = seed == 2;
            EXPECT_EQ(run_rows(s, lanes, seed == 1 ? right_size : wrong_sizes, -1, -1, lanes % 2 == 1),
                      60);
        }
    }
}

// Every lane's blocks fed by the group digester: rows of all sizes, read in
// pieces of random lengths (so that rows are at every offset within a
// block when they meet), joining and leaving the group at different
// blocks, each with the digest of its own bytes.
TEST(Pipeline, RowsDigestedSideBySideAsTheSingleThreadedPassWouldShowThem) {
    for (int lanes : {1, 2, 3, 5, PIPELINE_LANE_CAP}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            Script s(MAX_FILES);
            fill_mixed(s, seed + 100 * static_cast<unsigned>(lanes));
            if (seed == 3) {
                // Long rows of whole and nearly whole blocks: all lanes in
                // the group for many steps, then one by one alone.
                for (int r = 0; r < MAX_FILES; ++r) {
                    s.data[r] = bytes_of(PIPELINE_BLOCK_CAP * (1 + r % 7) + (r % 3 == 0 ? 0 : 64 * r + r % 5),
                                         static_cast<unsigned>(r));
                }
            }
            s.pauses = seed == 2;
            EXPECT_EQ(run_rows(s, lanes, seed == 1 ? wrong_sizes : right_size, -1, -1, lanes % 2 == 1, 0, true),
                      MAX_FILES)
                << lanes << " lanes, seed " << seed;
        }
    }
    // ESC half-way through a row while the rows behind it are in the group.
    Script s(20);
    for (int r = 0; r < 20; ++r) s.data[r] = bytes_of(5 * PIPELINE_BLOCK_CAP + 7 * r, static_cast<unsigned>(r));
    EXPECT_EQ(run_rows(s, 8, right_size, 6, 30, false, 0, true), 6);
}

TEST(Pipeline, GroupedLanesWhereManyRowsMeetFewProcessors) {
    // What the group pays depends on the engine's path: MD5 groups only where
    // a vector path is there.
    const bool groups = MD5_ENGINE.group_worth() > 1;
    EXPECT_EQ(pipeline_group_lanes(2, 100, MD5_ENGINE), groups ? PIPELINE_LANE_CAP : 0);
    EXPECT_EQ(pipeline_group_lanes(2, 8, MD5_ENGINE), groups ? 8 : 0);
    EXPECT_EQ(pipeline_group_lanes(4, 100, MD5_ENGINE), groups ? PIPELINE_LANE_CAP : 0);
    EXPECT_EQ(pipeline_group_lanes(5, 100, MD5_ENGINE), 0);
    EXPECT_EQ(pipeline_group_lanes(3, 8, MD5_ENGINE), 0);
    EXPECT_EQ(pipeline_group_lanes(2, 3, MD5_ENGINE), 0);
    EXPECT_EQ(pipeline_group_lanes(1, 100, MD5_ENGINE), 0);
    EXPECT_EQ(pipeline_group_lanes(2, 100, CRC), 0);
}

TEST(Pipeline, EscapeAtTheFirstAMiddleAndTheEndOfFileMoment) {
    // The first query of a pass is discarded; its moments are queries 1 to n.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, 3 * PIPELINE_BLOCK_CAP + 5}) {
        std::string full;
        reference(std::string(size, 'x'), size, -1, &full);
        int moments = static_cast<int>(std::count(full.begin(), full.end(), '.'));
        for (int at : {1, moments / 2 + 1, moments}) {
            Script s(12);
            for (int r = 0; r < 12; ++r) s.data[r] = bytes_of(r == 4 ? size : 3 * PIPELINE_BLOCK_CAP, r);
            // The rows behind take seconds to read through: the lanes must
            // drop them at once.
            for (int r = 5; r < 12; ++r) s.endless[r] = true;
            EXPECT_EQ(run_rows(s, 3, right_size, 4, at, false), 4) << size << " at " << at;
            EXPECT_LE(s.reads_after_stop.load(), 3 * 2) << "lanes went on reading after the abort";
        }
    }
}

TEST(Pipeline, LongRowsReadBySeveralThreadsAsTheSingleThreadedPassWouldShowThem) {
    // Lengths about whole blocks, failures at the start of each reader's
    // block and inside a block, a file that grew after its last read, ESC.
    const std::size_t B = PIPELINE_BLOCK_CAP;
    const std::size_t L = PIPELINE_SPLIT_BYTES;
    struct Case {
        std::size_t size;
        long fail_at;
        bool grows;
    };
    const Case cases[] = {
        {L, -1, false},         {L + 1, -1, false},     {L + B - 1, -1, false},
        {L + 2 * B, -1, false}, {3 * L + 77, -1, false},
        {L + 5, static_cast<long>(4 * B), false},       {L + 5, static_cast<long>(5 * B), false},
        {L + 5, static_cast<long>(6 * B), false},       {L + 5, static_cast<long>(7 * B), false},
        {L + 5, static_cast<long>(5 * B + 3), false},   {L + 9, static_cast<long>(L + 2), false},
        {L + 33, -1, true},     {L + B + 33, -1, true},
    };
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    const int setups[][2] = {{1, 1}, {1, PIPELINE_HELPER_CAP}, {2, 1}, {2, PIPELINE_HELPER_CAP}};
    for (const auto& setup : setups) {
        const int lanes = setup[0];
        const int helpers = setup[1];
        for (bool pauses : {false, true}) {
            Script s(n + 2);
            for (int r = 0; r < n; ++r) {
                s.data[r] = bytes_of(cases[r].size, static_cast<unsigned>(r + 100));
                s.fail_at[r] = cases[r].fail_at;
                s.grows[r] = cases[r].grows;
            }
            s.data[n] = bytes_of(5000, 1);
            s.data[n + 1] = bytes_of(L + 3 * B, 2);
            s.pauses = pauses;
            EXPECT_EQ(run_rows(s, lanes, right_size, -1, -1, lanes == 1, helpers), n + 2);
        }
        // ESC half-way through a long row, with long rows behind it.
        Script s(6);
        for (int r = 0; r < 6; ++r) s.data[r] = bytes_of(L + r * 1000, static_cast<unsigned>(r));
        EXPECT_EQ(run_rows(s, lanes, right_size, 2, 40, false, helpers), 2);
    }
}

TEST(Pipeline, StorageWithoutParallelReadsIsReadOneRowAtATimeAtItsTurn) {
    Script s(30);
    fill_mixed(s, 5);
    s.parallel = false;
    s.pauses = true;
    EXPECT_EQ(run_rows(s, 4, right_size), 30);
    EXPECT_EQ(s.read_off_turn.load(), 0);
    EXPECT_EQ(s.overlapping_reads.load(), 0);
}

TEST(Pipeline, LanesFollowTheProcessors) {
    EXPECT_EQ(pipeline_lanes(1, 100), 0);
    EXPECT_EQ(pipeline_lanes(2, 100), 2);
    EXPECT_EQ(pipeline_lanes(64, 100), PIPELINE_LANE_CAP);
    EXPECT_EQ(pipeline_lanes(64, 3), 3);
    EXPECT_EQ(pipeline_lanes(4, 0), 0);
}

TEST(Pipeline, AnOpenRefusedForNowGivesTheRowBackAndOpensNoFurtherRow) {
    for (int lanes : {1, 3}) {
        Script s(30);
        for (int r = 0; r < 30; ++r) s.data[r] = bytes_of(r % 2 ? 3 * PIPELINE_BLOCK_CAP : 100, r);
        s.opening[9] = plat::REFUSED_NOT_NOW;
        s.rows_ahead = lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
        g_script = &s;
        ASSERT_EQ(pipeline_start(SOURCE, CRC, 30, lanes, 0, plat::NO_FILE, 0, 0), lanes);
        for (int r = 0; r < 9; ++r) {
            s.turn.store(r);
            std::uint64_t length = 0;
            ASSERT_EQ(pipeline_opening(r, &length), plat::REFUSED_NONE);
            Console k;
            PassConsole io = {&k, c_escape, c_drain, c_dot, nullptr};
            PassResult result = pipeline_pass(r, length, io);
            ASSERT_EQ(result.outcome, PASS_DIGESTED);
            EXPECT_EQ(result.digest->crc, crc_of(s.data[r]));
        }
        s.turn.store(9);
        std::uint64_t length = 0;
        EXPECT_EQ(pipeline_opening(9, &length), plat::REFUSED_NOT_NOW);
        pipeline_finish();
        // With one lane nothing opens after the refusal; with more, only
        // rows that another lane had claimed before it.
        if (lanes == 1) {
            EXPECT_EQ(s.opens_after_refusal.load(), 0);
        }
        EXPECT_LE(s.opens_after_refusal.load(), lanes - 1);
        EXPECT_EQ(s.opened_too_early.load(), 0);
    }
}

// Last of this file: a reader left behind keeps the pipeline from starting
// again in this process.
TEST(Pipeline, AReaderStuckInAReadDoesNotKeepTheRunFromEnding) {
    // The reader left behind still uses the script when the test is over.
    Script& s = *new Script(12);
    for (int r = 0; r < 12; ++r) s.data[r] = bytes_of(3 * PIPELINE_BLOCK_CAP, r);
    s.hang_row = 3;
    s.rows_ahead = 3 * PIPELINE_ROWS_AHEAD_PER_LANE;
    g_script = &s;
    ASSERT_EQ(pipeline_start(SOURCE, CRC, 12, 3, 0, plat::NO_FILE, 0, 0), 3);
    std::uint64_t length = 0;
    ASSERT_EQ(pipeline_opening(0, &length), plat::REFUSED_NONE);
    while (!s.hanging.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // ESC at the first moment of row 0: row 3's result is no longer needed.
    Console k;
    k.escape_at = 1;
    PassConsole io = {&k, c_escape, c_drain, c_dot, nullptr};
    EXPECT_EQ(pipeline_pass(0, length, io).outcome, PASS_ESCAPED);
    pipeline_finish();  // returns although row 3's read has not
    EXPECT_FALSE(s.release.load());
    s.release.store(true);
    EXPECT_EQ(pipeline_start(SOURCE, CRC, 12, 3, 0, plat::NO_FILE, 0, 0), 0);
}

}  // namespace
