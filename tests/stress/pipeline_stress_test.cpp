// The digesting threads under a stretched schedule: the pipeline is built
// with a hook at every point where one of its threads publishes, waits or
// wakes (LUMO_PIPELINE_HOOKS), and the hook here makes random, seeded pauses
// and short sleeps there.  Thousands of runs over random rows (empty to
// several blocks, long rows read by several threads, failing opens and
// reads, ESC, storage read one file at a time, 1 to 16 lanes, MD5 with one
// group digester for all lanes over reads of random lengths) each end in
// time and give what the single-threaded pass would; a watchdog fails a
// run that outlives its time many times over and shows every thread's last
// point.  Runs that leave a reader behind in a read run in a child process
// each (no pipeline starts again in a process after that).
//
// The same harness over a small model of a ring whose waker clears the
// sleeper's waiting flag (a sleeper that sets its flag once, before its wait
// loop) finds that model's lost wake-up: the harness is able to see the kind
// of fault it is here for.
//
// LUMO_STRESS_RUNS (default 2000) and LUMO_STRESS_SEED set the runs and the
// first seed; a failing run prints its seed.  LUMO_STRESS_BUDGET_S bounds the
// time of each test of many runs (120 s and 60 s by default).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "checksum.h"
#include "crc32.h"
#include "md5.h"
#include "pipeline.h"
#include "pipeline_hooks.h"

namespace {

// ---------------------------------------------------------------------------
// The hook: every thread's last point, and the stretching
// ---------------------------------------------------------------------------

const char* const HOOK_NAMES[HOOK_COUNT] = {"change", "notify", "spin", "sleep", "woken", "step"};
const char* const ROLE_NAMES[] = {"caller", "reader", "digester", "helper", "group digester"};

constexpr int THREAD_SLOTS = 256;

struct ThreadSlot {
    std::atomic<bool> busy{false};  // a live thread holds it
    std::atomic<int> role{ROLE_CALLER};
    std::atomic<int> index{0};
    std::atomic<int> last{HOOK_STEP};
    std::atomic<long> hooks{0};
};
ThreadSlot g_threads[THREAD_SLOTS];
std::atomic<unsigned> g_seed{1};  // the run's seed: every thread's stream starts from it

struct ThreadState {
    ThreadSlot* slot = nullptr;
    unsigned seed = 0;
    std::mt19937 rng;
    ~ThreadState() {
        if (slot) slot->busy.store(false);
    }
};
thread_local ThreadState t_state;

// The thread's slot, taken at its first point and given back when it ends.
ThreadSlot* my_slot() {
    if (!t_state.slot) {
        for (ThreadSlot& t : g_threads) {
            bool free = false;
            if (!t.busy.compare_exchange_strong(free, true)) continue;
            t.role.store(ROLE_CALLER);
            t.index.store(0);
            t.last.store(HOOK_STEP);
            t.hooks.store(0);
            t_state.slot = &t;
            break;
        }
        if (!t_state.slot) std::abort();  // more live threads than any run starts
    }
    return t_state.slot;
}

void print_threads(const char* why) {
    std::fprintf(stderr, "%s: the pipeline's threads (seed %u):\n", why, g_seed.load());
    for (const ThreadSlot& t : g_threads) {
        if (!t.busy.load()) continue;
        std::fprintf(stderr, "  %-8s %2d  last point: %-6s  points passed: %ld\n", ROLE_NAMES[t.role.load()],
                     t.index.load(), HOOK_NAMES[t.last.load()], t.hooks.load());
    }
}

}  // namespace

void pipeline_hook_thread(PipelineRole role, int index) {
    ThreadSlot* slot = my_slot();
    slot->role.store(role);
    slot->index.store(index);
}

void pipeline_hook(PipelineHook where) {
    ThreadSlot* slot = my_slot();
    slot->last.store(where);
    slot->hooks.fetch_add(1, std::memory_order_relaxed);
    // A stream per thread and run, the same for the same seed.
    const unsigned seed = g_seed.load(std::memory_order_relaxed);
    if (t_state.seed != seed) {
        t_state.seed = seed;
        t_state.rng.seed(seed * 2654435761u + static_cast<unsigned>(slot - g_threads));
    }
    // Mostly a pause of up to 3 us on the processor: it widens the window
    // at this point as a yield would on an idle machine, but keeps the
    // processor, where a yield on a loaded machine gives it to another
    // process for a whole time slice (a run then takes seconds).  The sleeps
    // let the run's other threads go first, also on one processor.
    const unsigned r = t_state.rng() % 1024;
    if (r < 160) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(t_state.rng() % 3000);
        while (std::chrono::steady_clock::now() < until) {
        }
    } else if (r < 176) {
        std::this_thread::sleep_for(std::chrono::microseconds(1 + t_state.rng() % 50));
    } else if (r < 178) {
        std::this_thread::sleep_for(std::chrono::microseconds(100 + t_state.rng() % 400));
    }
}

namespace {

// ---------------------------------------------------------------------------
// The watchdog
// ---------------------------------------------------------------------------

// Fails (and, for the pipeline, ends the process) when a run takes more
// than `limit`; for a model run it calls `rescue` instead, so that the
// test can count it and go on.
class Watchdog {
public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // A run begins: it must end (`end`) within `limit`.
    void begin(std::chrono::milliseconds limit, void (*rescue)(void*) = nullptr, void* context = nullptr) {
        std::lock_guard<std::mutex> hold(lock_);
        deadline_ = std::chrono::steady_clock::now() + limit;
        rescue_ = rescue;
        context_ = context;
        tripped_ = false;
        armed_ = true;
        changed_.notify_all();
    }
    // The run has ended: whether it outlived its time.
    bool end() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = false;
        changed_.notify_all();
        return tripped_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (quit_) return;
            if (!armed_ || tripped_) {
                changed_.wait(hold);
                continue;
            }
            if (changed_.wait_until(hold, deadline_) != std::cv_status::timeout) continue;
            if (!armed_ || tripped_ || std::chrono::steady_clock::now() < deadline_) continue;
            tripped_ = true;
            if (!rescue_) {
                print_threads("A pipeline run outlived its time many times over");
                std::fflush(stderr);
                std::abort();
            }
            print_threads("A model run outlived its time");
            rescue_(context_);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point deadline_;
    void (*rescue_)(void*) = nullptr;
    void* context_ = nullptr;
    bool armed_ = false;
    bool tripped_ = false;
    bool quit_ = false;
    std::thread thread_;
};

int env_int(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// ---------------------------------------------------------------------------
// The rows: bytes taken from one random buffer, some rows failing
// ---------------------------------------------------------------------------

constexpr std::size_t B = PIPELINE_BLOCK_CAP;
constexpr std::size_t DATA_CAP = PIPELINE_SPLIT_BYTES + 4 * PIPELINE_BLOCK_CAP;
constexpr int ROWS_CAP = 40;

const unsigned char* random_bytes() {
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> v(DATA_CAP + 4096);
        std::mt19937 rng(12345);
        for (auto& c : v) c = static_cast<unsigned char>(rng());
        return v;
    }();
    return bytes.data();
}

struct Row {
    std::size_t size = 0;
    std::size_t start = 0;       // where its bytes begin in the random buffer
    plat::RegularRefusal opening = plat::REFUSED_NONE;
    long fail_at = -1;           // a read that reaches this byte fails
    bool hangs = false;          // its first read waits for `release` (the child runs only)
    std::size_t pos = 0;         // the lane's read position (read in order)
    std::uint32_t chop = 0;      // not 0: reads in order bring pieces of random lengths, drawn from this
};

struct Rows {
    int count = 0;
    Row row[ROWS_CAP];
    bool parallel = true;
    std::atomic<bool> release{false};
    std::atomic<bool> hanging{false};
};
Rows g_rows;

plat::RegularRefusal r_open(void*, int row, plat::FileHandle* file, std::uint64_t* length) {
    Row& r = g_rows.row[row];
    *file = row;
    *length = r.size;
    r.pos = 0;
    return r.opening;
}

// Up to `cap` bytes from `offset`: fewer at a failing byte, -1 from it on.
std::int64_t bytes_at(Row& r, unsigned char* buffer, std::size_t cap, std::uint64_t offset) {
    if (r.hangs) {
        g_rows.hanging.store(true);
        while (!g_rows.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t end = r.size;
    if (r.fail_at >= 0) {
        if (offset >= static_cast<std::uint64_t>(r.fail_at)) return -1;
        end = static_cast<std::uint64_t>(r.fail_at);
    }
    if (offset >= end) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, cap));
    std::memcpy(buffer, random_bytes() + r.start + offset, n);
    return static_cast<std::int64_t>(n);
}

std::int64_t r_read(void*, plat::FileHandle file, unsigned char* buffer, std::size_t cap) {
    Row& r = g_rows.row[file];
    if (r.chop != 0) {
        // A piece of 1 to `cap` bytes, mostly whole 64-byte blocks or not far off.
        r.chop = r.chop * 1103515245u + 12345u;
        const std::uint32_t draw = r.chop >> 8;
        const std::size_t piece = draw % 2 ? cap : 1 + (draw % 4 ? (draw >> 2) % 64 * 64 + (draw >> 9) % 3 : (draw >> 2) % cap);
        if (piece < cap) cap = piece;
    }
    const std::int64_t got = bytes_at(r, buffer, cap, r.pos);
    if (got > 0) r.pos += static_cast<std::size_t>(got);
    return got;
}

std::int64_t r_read_at(void*, plat::FileHandle file, unsigned char* buffer, std::size_t cap, std::uint64_t offset) {
    return bytes_at(g_rows.row[file], buffer, cap, offset);
}

void r_close(void*, plat::FileHandle) {}
bool r_parallel(void*, plat::FileHandle) { return g_rows.parallel; }

const RowSource SOURCE = {nullptr, r_open, r_read, r_read_at, r_close, r_parallel};

// The console: moments counted, ESC at one query.
struct Console {
    int queries = 0;
    int drains = 0;
    int dots = 0;
    int escape_at = -1;
};
bool c_escape(void* c) {
    Console* k = static_cast<Console*>(c);
    return k->queries++ == k->escape_at;
}
void c_drain(void* c) { static_cast<Console*>(c)->drains++; }
void c_dot(void* c) { static_cast<Console*>(c)->dots++; }

// The shape of one run, drawn from its seed.
struct Shape {
    int lanes;
    int helpers;
    bool grouped;  // MD5 with a group digester for all lanes, the rows read in pieces of random lengths
    bool first_opened;
    int escape_row = -1;
    int escape_at = -1;
};

Shape draw(unsigned seed, bool may_hang) {
    std::mt19937 rng(seed);
    Shape shape;
    const int lane_counts[] = {1, 2, 3, 4, 8, PIPELINE_LANE_CAP};
    shape.lanes = lane_counts[rng() % 6];
    const bool split = rng() % 6 == 0;
    shape.helpers = split ? 1 + static_cast<int>(rng() % PIPELINE_HELPER_CAP) : 0;
    g_rows.count = 1 + static_cast<int>(rng() % (split ? 6 : ROWS_CAP));
    g_rows.parallel = rng() % 8 != 0;
    g_rows.release.store(false);
    g_rows.hanging.store(false);
    for (int i = 0; i < g_rows.count; ++i) {
        Row& r = g_rows.row[i];
        r = Row();
        switch (rng() % 7) {
            case 0: r.size = 0; break;
            case 1: r.size = rng() % 300; break;
            case 2: r.size = B - 1 + rng() % 3; break;
            case 3: r.size = B * (2 + rng() % 5) + rng() % 1000; break;
            case 4: r.size = split ? PIPELINE_SPLIT_BYTES + rng() % (3 * B) : B * (1 + rng() % 3); break;
            default: r.size = rng() % (B / 2); break;
        }
        r.start = rng() % 4096;
        if (rng() % 13 == 0) r.opening = plat::REFUSED_FAILED;
        if (rng() % 17 == 0) r.opening = plat::REFUSED_OTHER_KIND;
        if (rng() % 40 == 0) r.opening = plat::REFUSED_NOT_NOW;
        if (rng() % 9 == 0) {
            const long at[] = {0, static_cast<long>(r.size / 2), static_cast<long>(B), static_cast<long>(r.size) - 1};
            r.fail_at = std::max(0L, std::min(at[rng() % 4], static_cast<long>(r.size)));
        }
    }
    shape.first_opened = g_rows.row[0].opening == plat::REFUSED_NONE && rng() % 3 == 0;
    if (rng() % 4 == 0) {
        shape.escape_row = static_cast<int>(rng() % g_rows.count);
        shape.escape_at = 1 + static_cast<int>(rng() % 100);
    }
    if (may_hang) {
        // ESC at row 0's first moment, while a row behind it hangs in its
        // first read.
        Row& r0 = g_rows.row[0];
        r0.opening = plat::REFUSED_NONE;
        r0.fail_at = -1;
        shape.first_opened = false;
        shape.escape_row = 0;
        shape.escape_at = 1;
        if (g_rows.count > 1) {
            Row& hang = g_rows.row[1 + rng() % (g_rows.count - 1)];
            hang.hangs = true;
            hang.opening = plat::REFUSED_NONE;
        }
    }
    shape.grouped = rng() % 3 == 0;
    if (shape.grouped) {
        for (int i = 0; i < g_rows.count; ++i) {
            if (rng() % 2) g_rows.row[i].chop = rng() | 1u;
        }
    }
    return shape;
}

const DigestEngine& engine_of(const Shape& shape) { return shape.grouped ? MD5_ENGINE : CRC32_ENGINE; }

// The single-threaded pass's moments over `reads` reads (the one that meets
// the end or fails counted): the moments and whether ESC ended it.
struct Expected {
    int moments;
    bool escaped;
};
Expected expected_moments(std::uint64_t reads, std::uint64_t expected_size, int escape_at) {
    const std::uint64_t step = expected_size / PROGRESS_DOTS;
    const std::uint64_t moments = reads / (step + 1);
    // Query 0 is the pass's first, which forgets an earlier press.
    if (escape_at >= 1 && static_cast<std::uint64_t>(escape_at) <= moments) return {escape_at, true};
    return {static_cast<int>(moments), false};
}

// One run as the runs make it; false (with what went wrong) on a wrong result.
bool run_pipeline(unsigned seed, const Shape& shape, std::string* wrong) {
    const int started = pipeline_start(SOURCE, engine_of(shape), g_rows.count, shape.lanes, 0,
                                       shape.first_opened ? 0 : plat::NO_FILE,
                                       shape.first_opened ? g_rows.row[0].size : 0, shape.helpers, shape.grouped);
    if (started != shape.lanes) {
        *wrong = "lanes started: " + std::to_string(started);
        if (started > 0) pipeline_finish();
        return false;
    }
    char text[200];
    bool right = true;
    for (int i = 0; i < g_rows.count && right; ++i) {
        const Row& r = g_rows.row[i];
        std::uint64_t length = 0;
        const plat::RegularRefusal opening = pipeline_opening(i, &length);
        const plat::RegularRefusal want = i == 0 && shape.first_opened ? plat::REFUSED_NONE : r.opening;
        if (opening == plat::REFUSED_NOT_NOW && want == plat::REFUSED_NOT_NOW) break;
        // After a refusal for now, rows that no lane claimed are the caller's.
        if (opening == plat::REFUSED_NOT_NOW) break;
        if (opening != want) {
            std::snprintf(text, sizeof text, "row %d opened as %d, not %d", i, opening, want);
            *wrong = text;
            right = false;
            break;
        }
        if (opening != plat::REFUSED_NONE) continue;
        Console k;
        if (i == shape.escape_row) k.escape_at = shape.escape_at;
        const std::uint64_t expected_size = (seed + static_cast<unsigned>(i)) % 5 == 0 ? r.size / 3 : r.size;
        PassConsole io = {&k, c_escape, c_drain, c_dot, nullptr};
        const PassResult result = pipeline_pass(i, expected_size, io);
        const bool fails = r.fail_at >= 0;
        const std::uint64_t reads = (fails ? static_cast<std::uint64_t>(r.fail_at) : r.size) + 1;
        const Expected e = expected_moments(reads, expected_size, k.escape_at);
        const PassOutcome outcome = e.escaped ? PASS_ESCAPED : fails ? PASS_READ_FAILED : PASS_DIGESTED;
        const int dots = std::min<int>(e.escaped ? e.moments - 1 : e.moments, PROGRESS_DOTS);
        if (result.outcome != outcome || k.drains != e.moments || k.dots != dots) {
            std::snprintf(text, sizeof text, "row %d: outcome %d (not %d), %d moments (not %d), %d dots (not %d)", i,
                          result.outcome, outcome, k.drains, e.moments, k.dots, dots);
            *wrong = text;
            right = false;
            break;
        }
        if (outcome == PASS_ESCAPED) break;
        if (outcome == PASS_DIGESTED && shape.grouped) {
            Md5Context md5;
            md5_reset(&md5);
            md5_feed(&md5, random_bytes() + r.start, static_cast<std::uint32_t>(r.size));
            unsigned char digest[MD5_DIGEST_SIZE];
            md5_final(&md5, digest);
            if (std::memcmp(result.digest->md5, digest, MD5_DIGEST_SIZE) != 0) {
                std::snprintf(text, sizeof text, "row %d: wrong MD5", i);
                *wrong = text;
                right = false;
            }
        } else if (outcome == PASS_DIGESTED) {
            const std::uint32_t crc =
                crc32_finish(crc32_update_block(CRC32_INITIAL, random_bytes() + r.start, r.size));
            if (result.digest->crc != crc) {
                std::snprintf(text, sizeof text, "row %d: wrong CRC", i);
                *wrong = text;
                right = false;
            }
        }
    }
    pipeline_finish();
    return right;
}

// When a test of many runs, starting now, has used up its time
// (LUMO_STRESS_BUDGET_S, seconds): on a slow or loaded machine it ends with
// fewer runs rather than outlive the suite's limit.  A run is never cut
// short; the watchdog judges each one on its own.
std::chrono::steady_clock::time_point budget_end(int fallback_seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(env_int("LUMO_STRESS_BUDGET_S", fallback_seconds));
}

std::chrono::milliseconds run_limit() {
    // A run takes milliseconds; a sanitizer build many times that.
    return std::chrono::milliseconds(env_int("LUMO_STRESS_LIMIT_MS", 20000));
}

TEST(PipelineStress, EveryRunEndsInTimeWithTheSingleThreadedPassResults) {
    const int runs = env_int("LUMO_STRESS_RUNS", 2000);
    const unsigned first = static_cast<unsigned>(env_int("LUMO_STRESS_SEED", 1));
    Watchdog dog;
    pipeline_hook_thread(ROLE_CALLER, 0);
    int wrong_runs = 0;
    const auto budget = budget_end(120);
    int n = 0;
    for (; n < runs && std::chrono::steady_clock::now() < budget; ++n) {
        const unsigned seed = first + static_cast<unsigned>(n);
        g_seed.store(seed);
        const Shape shape = draw(seed, false);
        dog.begin(run_limit());
        std::string wrong;
        const bool right = run_pipeline(seed, shape, &wrong);
        dog.end();
        if (!right) {
            ADD_FAILURE() << "seed " << seed << ": " << wrong;
            if (++wrong_runs == 5) break;
        }
    }
    std::printf("%d of %d runs (seeds %u to %u)\n", n, runs, first, first + static_cast<unsigned>(n) - 1);
}

TEST(PipelineStress, ARunThatLeavesAReaderBehindEndsInTime) {
    const int runs = env_int("LUMO_STRESS_RUNS", 2000) / 40 + 1;
    const unsigned first = static_cast<unsigned>(env_int("LUMO_STRESS_SEED", 1)) + 1000000u;
    random_bytes();  // made once, before the children
    const auto budget = budget_end(60);
    int n = 0;
    for (; n < runs && std::chrono::steady_clock::now() < budget; ++n) {
        const unsigned seed = first + static_cast<unsigned>(n);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_seed.store(seed);
            Shape shape = draw(seed, true);
            if (shape.lanes == 1 && g_rows.count > 1) shape.lanes = 2;
            Watchdog dog;
            dog.begin(run_limit());
            const int started = pipeline_start(SOURCE, engine_of(shape), g_rows.count, shape.lanes, 0,
                                               plat::NO_FILE, 0, shape.helpers, shape.grouped);
            int status = started == shape.lanes ? 0 : 2;
            if (status == 0) {
                std::uint64_t length = 0;
                Console k;
                k.escape_at = 1;
                PassConsole io = {&k, c_escape, c_drain, c_dot, nullptr};
                if (pipeline_opening(0, &length) != plat::REFUSED_NONE) {
                    status = 3;
                } else if (pipeline_pass(0, length, io).outcome != PASS_ESCAPED) {
                    status = 4;
                }
                // Returns although the hanging row's read has not.
                pipeline_finish();
            }
            dog.end();
            std::fflush(nullptr);
            _exit(status);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "seed " << seed << ": the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "seed " << seed;
    }
    std::printf("%d of %d runs\n", n, runs);
}

// ---------------------------------------------------------------------------
// A model of a ring whose waker clears the sleeper's flag
// ---------------------------------------------------------------------------

// A producer fills `rows` rows of blocks, each followed by its end slot,
// and a consumer takes them.  Each side sleeps on the one condition; the
// other side wakes it only when it sees its waiting flag (read outside the
// lock) and the ring half full (or half free), or at a row's end, and the
// waker clears the flag.  The consumer sets its flag once, before its wait
// loop.
struct FlagRing {
    static constexpr int RING = 8;
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<long> produced{0};
    std::atomic<long> released{0};
    std::atomic<bool> producer_waiting{false};
    std::atomic<bool> consumer_waiting{false};
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
};

void flag_wake(FlagRing& m, std::atomic<bool>& waiting) {
    pipeline_hook(HOOK_CHANGE);
    std::lock_guard<std::mutex> hold(m.lock);
    waiting.store(false);
    m.changed.notify_all();
}

void flag_producer(FlagRing& m, int rows, int blocks) {
    pipeline_hook_thread(ROLE_READER, 0);
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b <= blocks; ++b) {
            if (m.produced.load() - m.released.load() == FlagRing::RING) {
                std::unique_lock<std::mutex> hold(m.lock);
                m.producer_waiting.store(true);
                pipeline_hook(HOOK_SLEEP);
                while (!m.rescued.load() && m.produced.load() - m.released.load() > FlagRing::RING / 2)
                    m.changed.wait(hold);
            }
            if (m.rescued.load()) return;
            const long produced = m.produced.fetch_add(1) + 1;
            pipeline_hook(HOOK_NOTIFY);
            const bool end = b == blocks;
            if (m.consumer_waiting.load()) {
                pipeline_hook(HOOK_STEP);
                if (produced - m.released.load() >= FlagRing::RING / 2 || end) flag_wake(m, m.consumer_waiting);
            }
        }
    }
    std::lock_guard<std::mutex> hold(m.lock);
    m.done.store(true);
    m.changed.notify_all();
}

void flag_consumer(FlagRing& m) {
    pipeline_hook_thread(ROLE_DIGESTER, 0);
    for (;;) {
        if (m.released.load() == m.produced.load()) {
            std::unique_lock<std::mutex> hold(m.lock);
            m.consumer_waiting.store(true);
            pipeline_hook(HOOK_SLEEP);
            while (!m.rescued.load() && m.released.load() == m.produced.load() && !m.done.load())
                m.changed.wait(hold);
            pipeline_hook(HOOK_WOKEN);
            if (m.rescued.load() || m.released.load() == m.produced.load()) return;
            continue;
        }
        pipeline_hook(HOOK_STEP);
        const long released = m.released.fetch_add(1) + 1;
        if (m.producer_waiting.load() && m.produced.load() - released <= FlagRing::RING / 2)
            flag_wake(m, m.producer_waiting);
    }
}

void flag_rescue(void* context) {
    FlagRing& m = *static_cast<FlagRing*>(context);
    std::lock_guard<std::mutex> hold(m.lock);
    m.rescued.store(true);
    m.changed.notify_all();
}

TEST(PipelineStress, TheHarnessFindsALostWakeUpWhenTheWakerClearsTheFlag) {
    // Runs until the model has hung three times, or at most this many.  The
    // first hang has come within 50 to 2,500 runs, the third within 700 to
    // 5,000: the bound is set far beyond, since one hang is what is asked.
    const int runs = env_int("LUMO_STRESS_MODEL_RUNS", 20000);
    Watchdog dog;
    int hangs = 0;
    int first_hang = -1;
    int n = 0;
    for (; n < runs && hangs < 3; ++n) {
        g_seed.store(5000000u + static_cast<unsigned>(n));
        FlagRing m;
        dog.begin(std::chrono::milliseconds(env_int("LUMO_STRESS_MODEL_LIMIT_MS", 200)), flag_rescue, &m);
        std::thread consumer(flag_consumer, std::ref(m));
        std::thread producer(flag_producer, std::ref(m), 20, 3);
        producer.join();
        consumer.join();
        if (dog.end()) {
            if (first_hang < 0) first_hang = n;
            ++hangs;
        }
    }
    std::printf("the flag-clearing ring hung in %d of %d runs (first at run %d)\n", hangs, n, first_hang);
    EXPECT_GT(hangs, 0);
}

}  // namespace
