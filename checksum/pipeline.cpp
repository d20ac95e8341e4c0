// The lanes that digest rows ahead, and the replay of a row's progress
// moments on the calling thread.
//
// Synchronisation: one lock (g_pipeline.lock) guards the claims (next row, row under
// way) and the caller's waits.  A row's byte count and state are atomics that
// the lane publishes and the caller reads without the lock; a lane wakes the
// caller only when the caller has said (main_waiting, main_waiting_reads)
// that it waits for that very row and that count.  A lane's ring is a
// single-producer single-consumer queue counted by an atomic; its lock and
// condition serve only a side that has to sleep, and the other side wakes it
// only at half a ring (or at a row's end), not at every block.  Every such
// pair of flags is stored before the other side's is looked at (sequentially
// consistent atomics), so of two threads at least one sees the other.  A
// lane's helpers (for a long row read at several offsets) are counted the
// same way: blocks allowed by the reader, blocks answered by the helper.
#include "pipeline.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// A row's course: WORK_WAITING until a lane has opened it (or could not:
// WORK_OPEN_FAILED, or left it to the caller: WORK_FOR_CALLER, WORK_NOT_NOW),
// WORK_READING while it is read, WORK_READ_ALL once the end was read,
// WORK_DONE once the digest is there; or WORK_READ_FAILED (final) when a
// read failed.
enum WorkState {
    WORK_WAITING,
    WORK_READING,
    WORK_READ_ALL,
    WORK_DONE,
    WORK_READ_FAILED,
    WORK_OPEN_FAILED,
    WORK_FOR_CALLER,
    WORK_NOT_NOW,
};

// Who writes what.  "Reader" and "digester" are a lane's two threads,
// "caller" the thread that runs the rows.  A plain
// field written before an atomic store is read only after that store has
// been seen (all atomics here are sequentially consistent).
struct RowWork {
    std::atomic<int> state{WORK_WAITING};  // written by the claiming lane, read by the caller
    std::atomic<std::uint64_t> bytes{0};   // bytes read so far: reader writes, caller reads
    std::uint64_t length = 0;              // reader (or caller before start), before WORK_READING
    EngineState engine;                    // the claiming lane's: reader begins, digester feeds
    Digest digest;                         // written before WORK_DONE, read by the caller after
};

// A filled ring slot: a block of a row, or (length 0) the row's end.
struct Slot {
    int row;             // written by the reader before `produced` counts the slot,
    std::size_t length;  // read by the digester after that
};

// A lane's further readers, for a long row read at several offsets at once.
// With n - 1 helpers the row's blocks go round in rounds of n: block 0 of
// each round is the lane's reader's, block j the j-th helper's.  Each reads
// its block into a block of its own that stays in its processor's cache and
// digests it there as a piece; the reader feeds its own block and joins the
// helpers' pieces on in block order.  The reader lets each helper run up to
// HELPER_AHEAD blocks ahead of the piece it joins next.  Helpers are started
// by the reader at the first such row and joined by it when it ends; the
// reader waits for every block it allowed before it goes on, so the helpers
// are idle whenever the reader is not inside a split row.
constexpr int HELPER_AHEAD = 4;

struct Helper {
    plat::Thread thread;                  // the lane's reader alone
    std::mutex lock;                      // serves only a side that sleeps
    std::condition_variable changed;
    // The row: the reader writes these while the helper is idle (answered
    // == allowed), the helper reads them after `allowed` grows.
    plat::FileHandle file = plat::NO_FILE;
    std::int64_t row_base = 0;              // the count of blocks allowed when the row began
    int position = 0;                       // its block in each round (1 to round - 1)
    int round = 0;                          // blocks in a round
    std::atomic<std::int64_t> allowed{0};   // blocks it may read: reader writes; helper reads
    // Block m's read and its digest as a piece, in slot m % HELPER_AHEAD:
    // the helper writes them before `answered` counts the block, the reader
    // reads them after, and allows block m + HELPER_AHEAD only once it has.
    std::int64_t got[HELPER_AHEAD] = {};
    EngineState piece[HELPER_AHEAD];
    std::atomic<std::int64_t> answered{0};  // helper writes; reader reads; answered <= allowed
    std::atomic<bool> quit{false};          // reader writes; helper reads
    std::atomic<bool> helper_waiting{false};  // helper writes (under `lock`) before it sleeps; reader reads
    std::atomic<bool> reader_waiting{false};  // reader writes (under `lock`) before it sleeps; helper reads
    unsigned char* block = nullptr;           // the helper's own block: set before it starts
};

// The ring counts its slots in two sequences that only grow: produced by
// the reader, released by the digester once fed to its row's engine;
// released <= produced <= released + ring_slots at all times.  Slot n of a
// sequence is slots[n % ring_slots], its block g_pool[ring_base + n % ring_slots].
struct Lane {
    // Set by the caller before the lane's threads start; read-only after.
    plat::Thread reader;
    plat::Thread digester;
    int ring_slots = 0;
    int ring_base = 0;

    std::atomic<bool> reader_in_io{false};      // reader writes, caller reads (pipeline_finish)
    std::atomic<bool> reader_ended{false};      // ditto; stored under the pool's lock
    std::mutex lock;                            // serves only a side that sleeps
    std::condition_variable changed;
    std::atomic<std::int64_t> produced{0};      // reader writes; digester reads
    std::atomic<std::int64_t> released{0};      // digester writes; reader reads
    std::atomic<bool> reader_done{false};       // reader writes; digester reads
    std::atomic<bool> reader_waiting{false};    // reader sleeps for half a ring free
    std::atomic<bool> digester_waiting{false};  // digester sleeps for half a ring filled, a row's end
    Slot slots[PIPELINE_RING_CAP];
    Helper helpers[PIPELINE_HELPER_CAP];
    int helpers_started = 0;  // the reader's alone
    bool helpers_tried = false;  // ditto: they are started once a run
};

struct Pipeline {
    // Set by the caller before the threads start; read-only while they run.
    RowSource source;
    const DigestEngine* engine;
    int rows;
    plat::FileHandle first_file = plat::NO_FILE;  // for lane 0: a row opened by the caller
    int first_row = 0;                            // ... which row
    int helpers_per_lane = 0;                     // further readers of a long row

    // The caller's alone.
    int lanes;
    bool running = false;
    bool left_behind = false;  // a reader was left in a read: never start again

    std::mutex lock;                   // guards the claims below and the caller's sleep
    std::condition_variable claims;    // readers wait for the row under way to move on
    std::condition_variable progress;  // the caller waits for a row, or for readers to end
    int rows_ahead;                    // caller writes, readers read (under `lock`)
    int next_row = 0;                  // the next row to claim: readers (under `lock`)
    int current = 0;                   // the row under way: caller (under `lock`)
    std::atomic<bool> stop{false};     // caller writes, every thread reads
    std::atomic<bool> claims_closed{false};  // no further row is opened ahead: a reader sets it under `lock`
    std::atomic<int> main_waiting{-1};       // caller: the row it sleeps for; lanes read
    std::atomic<std::uint64_t> main_waiting_reads{0};  // ... and the byte count

    RowWork work[MAX_FILES];
    Lane lane[PIPELINE_LANE_CAP];
};

constexpr int CALLER_YIELDS = 64;
// A lane's reader and its helpers read blocks side by side and wait for
// each other: each yields this often before it sleeps.  Split rows
// are read only where processors are to spare, so the yields cost no one.
constexpr int HELPER_YIELDS = 2048;

static_assert(PIPELINE_POOL_BLOCKS / PIPELINE_LANE_CAP >= 4, "every lane's ring holds at least four blocks");

// The state lives in storage that is never destroyed: a reader left behind
// in a read may still touch it while the process ends.
alignas(Pipeline) unsigned char g_storage[sizeof(Pipeline)];
Pipeline& g_pipeline = *new (g_storage) Pipeline;
unsigned char g_pool[PIPELINE_POOL_BLOCKS][PIPELINE_BLOCK_CAP];
unsigned char g_own[PIPELINE_LANE_CAP][PIPELINE_BLOCK_CAP];  // a reader's block for what it digests itself
unsigned char g_helper_own[PIPELINE_LANE_CAP][PIPELINE_HELPER_CAP][PIPELINE_BLOCK_CAP];  // ... and its helpers'

// A reader inside an open, read or close of the source (or waiting for its
// helper's read), for pipeline_finish, which may leave such a reader behind.
struct InIo {
    Lane& lane;
    explicit InIo(Lane& inside) : lane(inside) { lane.reader_in_io.store(true); }
    ~InIo() { lane.reader_in_io.store(false); }
    InIo(const InIo&) = delete;
    InIo& operator=(const InIo&) = delete;
};

// `bytes`: the row's new byte count, or 0 after a change of its state (which
// the caller wants to see whatever it waits for).
void wake_caller(int row, std::uint64_t bytes) {
    if (g_pipeline.main_waiting.load() != row) return;
    if (bytes != 0 && bytes < g_pipeline.main_waiting_reads.load()) return;
    std::lock_guard<std::mutex> hold(g_pipeline.lock);
    g_pipeline.progress.notify_all();
}

void publish(int row, WorkState state) {
    g_pipeline.work[row].state.store(state);
    wake_caller(row, 0);
}

// `reads`: the byte count that the caller waits for (0: a change of state).
template <typename Ready>
void wait_for_row(int row, std::uint64_t reads, Ready ready) {
    // Small files come and go within microseconds: a few yields first spare
    // the sleep and the wake-up.
    for (int i = 0; i < CALLER_YIELDS; ++i) {
        if (ready()) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(g_pipeline.lock);
    g_pipeline.main_waiting_reads.store(reads);
    g_pipeline.main_waiting.store(row);
    while (!ready()) g_pipeline.progress.wait(hold);
    g_pipeline.main_waiting.store(-1);
}

void stop_lanes() {
    g_pipeline.stop.store(true);
    {
        std::lock_guard<std::mutex> hold(g_pipeline.lock);
        g_pipeline.claims.notify_all();
    }
    for (int i = 0; i < g_pipeline.lanes; ++i) {
        std::lock_guard<std::mutex> hold(g_pipeline.lane[i].lock);
        g_pipeline.lane[i].changed.notify_all();
    }
}

// The next row for a lane's reader, opened; -1 when none is left, the run
// stops, or a lane was short of descriptors or memory.
int claim_row(Lane& lane, plat::FileHandle* file, bool* parallel) {
    for (;;) {
        int row;
        {
            std::unique_lock<std::mutex> hold(g_pipeline.lock);
            for (;;) {
                if (g_pipeline.stop.load() || g_pipeline.claims_closed.load() || g_pipeline.next_row >= g_pipeline.rows) return -1;
                if (g_pipeline.next_row < g_pipeline.current + g_pipeline.rows_ahead) break;
                g_pipeline.claims.wait(hold);
            }
            row = g_pipeline.next_row++;
        }
        RowWork& w = g_pipeline.work[row];
        std::uint64_t length = 0;
        RowOpening opening;
        {
            InIo marked(lane);
            opening = g_pipeline.source.open(g_pipeline.source.context, row, file, &length);
        }
        if (opening == ROW_FAILED) {
            publish(row, WORK_OPEN_FAILED);
            continue;
        }
        if (opening == ROW_OTHER_KIND) {
            publish(row, WORK_FOR_CALLER);
            continue;
        }
        if (opening == ROW_NOT_NOW) {
            // What failed here would likely fail for the rows behind it too,
            // and the descriptors the lanes hold may be what the caller needs:
            // no lane opens another row.
            {
                std::lock_guard<std::mutex> hold(g_pipeline.lock);
                g_pipeline.claims_closed.store(true);
                g_pipeline.claims.notify_all();
                g_pipeline.progress.notify_all();
            }
            publish(row, WORK_NOT_NOW);
            return -1;
        }
        *parallel = g_pipeline.source.reads_in_parallel(g_pipeline.source.context, *file);
        if (!*parallel) {
            // One file at a time on such storage: this one when its turn comes.
            std::unique_lock<std::mutex> hold(g_pipeline.lock);
            while (!g_pipeline.stop.load() && g_pipeline.current < row) g_pipeline.claims.wait(hold);
            if (g_pipeline.stop.load()) {
                hold.unlock();
                g_pipeline.source.close(g_pipeline.source.context, *file);
                return -1;
            }
        }
        w.length = length;
        g_pipeline.engine->begin(&w.engine);
        publish(row, WORK_READING);
        return row;
    }
}

std::int64_t ring_size(const Lane& lane) { return lane.ring_slots; }

void wake(Lane& lane, std::atomic<bool>& waiting) {
    std::lock_guard<std::mutex> hold(lane.lock);
    waiting.store(false);
    lane.changed.notify_all();
}

// The reader's next slot once it is free, or -1 when the run stops.  A
// reader that finds the ring full sleeps until half of it is free.
int free_slot(Lane& lane) {
    const std::int64_t ring = ring_size(lane);
    if (lane.produced.load() - lane.released.load() == ring) {
        std::unique_lock<std::mutex> hold(lane.lock);
        lane.reader_waiting.store(true);
        while (!g_pipeline.stop.load() && lane.produced.load() - lane.released.load() > ring / 2) lane.changed.wait(hold);
    }
    if (g_pipeline.stop.load()) return -1;
    return static_cast<int>(lane.produced.load() % ring);
}

// The ring's counts as any thread sees them: each is read before the one
// that may only grow past it, so that the order holds for any timing.
void check_ring(const Lane& lane) {
#ifndef NDEBUG
    const std::int64_t released = lane.released.load();
    const std::int64_t produced = lane.produced.load();
    assert(0 <= released && released <= produced);
#endif
    (void)lane;
}

// The reader's own bound: its produced count stands still while it looks,
// and releases only make room.
void check_room(const Lane& lane) {
#ifndef NDEBUG
    const std::int64_t produced = lane.produced.load();
    assert(produced - lane.released.load() <= lane.ring_slots);
#endif
    (void)lane;
}

void fill_slot(Lane& lane, int slot, int row, std::size_t length) {
    assert(lane.produced.load() - lane.released.load() < lane.ring_slots);
    lane.slots[slot].row = row;
    lane.slots[slot].length = length;
    const std::int64_t produced = lane.produced.fetch_add(1) + 1;
    check_ring(lane);
    check_room(lane);
    if (lane.digester_waiting.load() && (produced - lane.released.load() >= ring_size(lane) / 2 || length == 0)) {
        wake(lane, lane.digester_waiting);
    }
}

// The source's read of a row, marked as such for pipeline_finish.
std::int64_t read_block(Lane& lane, plat::FileHandle file, unsigned char* buffer) {
    InIo marked(lane);
    return g_pipeline.source.read(g_pipeline.source.context, file, buffer, PIPELINE_BLOCK_CAP);
}

void close_row(Lane& lane, plat::FileHandle file) {
    InIo marked(lane);
    g_pipeline.source.close(g_pipeline.source.context, file);
}

// Reads one claimed row to its end or to a read that fails, or until the
// run stops.
void read_row(int lane_index, int row, plat::FileHandle file) {
    Lane& lane = g_pipeline.lane[lane_index];
    RowWork& w = g_pipeline.work[row];
    const bool alone = w.length <= PIPELINE_BLOCK_CAP;
    std::uint64_t bytes = 0;
    for (;;) {
        if (g_pipeline.stop.load()) break;
        int slot = -1;
        unsigned char* buffer = g_own[lane_index];
        if (!alone) {
            slot = free_slot(lane);
            if (slot < 0) break;
            buffer = g_pool[lane.ring_base + slot];
        }
        const std::int64_t got = read_block(lane, file, buffer);
        if (got > 0) {
            bytes += static_cast<std::uint64_t>(got);
            w.bytes.store(bytes);
            wake_caller(row, bytes);
            if (alone) {
                g_pipeline.engine->feed(&w.engine, buffer, static_cast<std::size_t>(got));
            } else {
                fill_slot(lane, slot, row, static_cast<std::size_t>(got));
            }
            continue;
        }
        close_row(lane, file);
        if (alone) {
            if (got == 0) g_pipeline.engine->finish(&w.engine, &w.digest);
            publish(row, got == 0 ? WORK_DONE : WORK_READ_FAILED);
            return;
        }
        // The row's end slot follows its blocks through the ring; the
        // digest is finished (or, after a failed read, dropped) once they
        // are all joined.
        publish(row, got == 0 ? WORK_READ_ALL : WORK_READ_FAILED);
        fill_slot(lane, slot, row, 0);
        return;
    }
    close_row(lane, file);
}

// Waits, yielding a while and then asleep, until `ready`; the other side
// wakes a sleeper that it sees `waiting` (stored before `ready` is looked at
// under the lock, so of the two at least one sees the other).
template <typename Ready>
void helper_wait(Helper& h, std::atomic<bool>& waiting, Ready ready) {
    for (int i = 0; i < HELPER_YIELDS; ++i) {
        if (ready()) return;
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(h.lock);
    waiting.store(true);
    while (!ready()) h.changed.wait(hold);
    waiting.store(false);
}

void helper_wake(Helper& h, const std::atomic<bool>& waiting) {
    if (!waiting.load()) return;
    std::lock_guard<std::mutex> hold(h.lock);
    h.changed.notify_all();
}

void helper_main(void* helper_record) {
    Helper& h = *static_cast<Helper*>(helper_record);
    std::int64_t served = h.answered.load();
    for (;;) {
        helper_wait(h, h.helper_waiting, [&h, served] { return h.allowed.load() > served || h.quit.load(); });
        if (h.allowed.load() == served) return;  // told to quit, nothing allowed
        const int slot = static_cast<int>(served % HELPER_AHEAD);
        const std::uint64_t block_index =
            static_cast<std::uint64_t>(served - h.row_base) * static_cast<std::uint64_t>(h.round) +
            static_cast<std::uint64_t>(h.position);
        const std::int64_t got = g_pipeline.source.read_at(g_pipeline.source.context, h.file, h.block,
                                                           PIPELINE_BLOCK_CAP, PIPELINE_BLOCK_CAP * block_index);
        if (got > 0) {
            g_pipeline.engine->begin_piece(&h.piece[slot]);
            g_pipeline.engine->feed(&h.piece[slot], h.block, static_cast<std::size_t>(got));
        }
        h.got[slot] = got;
        h.answered.store(++served);
        assert(h.answered.load() <= h.allowed.load());
        helper_wake(h, h.reader_waiting);
    }
}

// The lane's helpers, started at the first row that wants them: how many
// run (0: the rows are read by the reader alone).
int helpers_ready(Lane& lane, int lane_index) {
    if (!lane.helpers_tried) {
        lane.helpers_tried = true;
        while (lane.helpers_started < g_pipeline.helpers_per_lane) {
            Helper& h = lane.helpers[lane.helpers_started];
            h.quit.store(false);
            h.allowed.store(0);
            h.answered.store(0);
            h.block = g_helper_own[lane_index][lane.helpers_started];
            if (!plat::thread_start(&h.thread, helper_main, &h)) break;
            ++lane.helpers_started;
        }
    }
    return lane.helpers_started;
}

void helpers_end(Lane& lane) {
    for (int j = 0; j < lane.helpers_started; ++j) {
        Helper& h = lane.helpers[j];
        assert(h.answered.load() == h.allowed.load());
        h.quit.store(true);
        helper_wake(h, h.helper_waiting);
        plat::thread_join(&h.thread);
    }
    lane.helpers_started = 0;
    lane.helpers_tried = false;
}

void helper_allow(Helper& h, std::int64_t blocks) {
    h.allowed.store(blocks);
    helper_wake(h, h.helper_waiting);
}

// Waits until the helper has answered `blocks` blocks.  Meanwhile the reader
// counts as inside a read itself: a read that does not return holds both.
void helper_wait_answers(Lane& lane, Helper& h, std::int64_t blocks) {
    if (h.answered.load() >= blocks) return;
    InIo marked(lane);
    helper_wait(h, h.reader_waiting, [&h, blocks] { return h.answered.load() >= blocks; });
}

std::int64_t read_block_at(Lane& lane, plat::FileHandle file, unsigned char* buffer, std::uint64_t offset) {
    InIo marked(lane);
    return g_pipeline.source.read_at(g_pipeline.source.context, file, buffer, PIPELINE_BLOCK_CAP, offset);
}

// Reads a long row with the lane's helpers (see Helper), for an engine that
// digests in pieces.  The row ends at the first block in block order that is
// not whole.  A short block is followed by one more read at its end, as a
// lone reader's next read would be: nothing there ends the row, a failure
// fails it, and bytes there (the file grew meanwhile) are not taken.
void read_row_split(int lane_index, int row, plat::FileHandle file, int helpers) {
    Lane& lane = g_pipeline.lane[lane_index];
    RowWork& w = g_pipeline.work[row];
    const DigestEngine& engine = *g_pipeline.engine;
    unsigned char* own = g_own[lane_index];
    constexpr std::int64_t whole = static_cast<std::int64_t>(PIPELINE_BLOCK_CAP);
    const std::int64_t base = lane.helpers[0].allowed.load();
    for (int j = 0; j < helpers; ++j) {
        Helper& h = lane.helpers[j];
        assert(h.answered.load() == h.allowed.load() && h.allowed.load() == base);
        h.file = file;
        h.row_base = base;
        h.position = j + 1;
        h.round = helpers + 1;
        helper_allow(h, base + HELPER_AHEAD);
    }
    std::uint64_t bytes = 0;
    std::int64_t end = 1;  // > 0: under way, or the run stopped; 0: the end was read; -1: a read failed
    for (std::int64_t m = base; end > 0 && !g_pipeline.stop.load(); ++m) {
        const std::int64_t here = read_block_at(lane, file, own, bytes);
        const int slot = static_cast<int>(m % HELPER_AHEAD);
        for (int i = 0; i <= helpers && end > 0; ++i) {
            std::int64_t got = here;
            if (i == 0) {
                if (got > 0) engine.feed(&w.engine, own, static_cast<std::size_t>(got));
            } else {
                Helper& h = lane.helpers[i - 1];
                helper_wait_answers(lane, h, m + 1);
                got = h.got[slot];
                if (got > 0) engine.join(&w.engine, &h.piece[slot], static_cast<std::uint64_t>(got));
            }
            if (got > 0) {
                bytes += static_cast<std::uint64_t>(got);
                w.bytes.store(bytes);
                wake_caller(row, bytes);
            }
            if (got == whole) continue;
            end = got;
            if (got > 0) {
                end = read_block_at(lane, file, own, bytes);
                if (end > 0) end = 0;
            }
        }
        if (end > 0) {
            for (int j = 0; j < helpers; ++j) helper_allow(lane.helpers[j], m + 1 + HELPER_AHEAD);
        }
    }
    // Blocks allowed past the end are read all the same; the helpers are
    // idle again before the file closes.
    for (int j = 0; j < helpers; ++j) helper_wait_answers(lane, lane.helpers[j], lane.helpers[j].allowed.load());
    close_row(lane, file);
    if (end > 0) return;
    if (end == 0) engine.finish(&w.engine, &w.digest);
    publish(row, end == 0 ? WORK_DONE : WORK_READ_FAILED);
}

void read_claimed(int lane_index, int row, plat::FileHandle file, bool parallel) {
    Lane& lane = g_pipeline.lane[lane_index];
    int helpers = 0;
    if (g_pipeline.helpers_per_lane > 0 && parallel && g_pipeline.source.read_at && g_pipeline.engine->join &&
        g_pipeline.work[row].length >= PIPELINE_SPLIT_BYTES) {
        helpers = helpers_ready(lane, lane_index);
    }
    if (helpers > 0) {
        read_row_split(lane_index, row, file, helpers);
    } else {
        read_row(lane_index, row, file);
    }
}

void reader_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    const int lane_index = static_cast<int>(&lane - g_pipeline.lane);
    plat::FileHandle file;
    int row;
    if (lane_index == 0 && g_pipeline.first_file != plat::NO_FILE) {
        row = g_pipeline.first_row;
        g_pipeline.engine->begin(&g_pipeline.work[row].engine);
        publish(row, WORK_READING);
        read_claimed(lane_index, row, g_pipeline.first_file,
                     g_pipeline.source.reads_in_parallel(g_pipeline.source.context, g_pipeline.first_file));
    }
    bool parallel = true;
    while ((row = claim_row(lane, &file, &parallel)) >= 0) read_claimed(lane_index, row, file, parallel);
    helpers_end(lane);
    lane.reader_done.store(true);
    wake(lane, lane.digester_waiting);
    std::lock_guard<std::mutex> hold(g_pipeline.lock);
    lane.reader_ended.store(true);
    g_pipeline.progress.notify_all();
}

// A lane's digester: feeds the filled slots in ring order to their rows'
// engines, finishes a row's digest at its end slot, and releases the slots.
void digester_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    const std::int64_t ring = ring_size(lane);
    for (;;) {
        const std::int64_t n = lane.released.load();
        if (n == lane.produced.load()) {
            // Woken at half a ring, at a row's end, when the reader is done
            // or when the run stops.
            std::unique_lock<std::mutex> hold(lane.lock);
            lane.digester_waiting.store(true);
            while (!g_pipeline.stop.load() && lane.released.load() == lane.produced.load() &&
                   !lane.reader_done.load()) {
                lane.changed.wait(hold);
            }
            if (g_pipeline.stop.load()) return;
            if (lane.released.load() == lane.produced.load()) return;  // the reader is done
            continue;
        }
        if (g_pipeline.stop.load()) return;
        const int index = static_cast<int>(n % ring);
        const Slot& slot = lane.slots[index];
        RowWork& w = g_pipeline.work[slot.row];
        if (slot.length > 0) {
            g_pipeline.engine->feed(&w.engine, g_pool[lane.ring_base + index], slot.length);
        } else if (w.state.load() != WORK_READ_FAILED) {
            g_pipeline.engine->finish(&w.engine, &w.digest);
            publish(slot.row, WORK_DONE);
        }
        const std::int64_t released = lane.released.fetch_add(1) + 1;
        check_ring(lane);
        if (lane.reader_waiting.load() && lane.produced.load() - released <= ring / 2) {
            wake(lane, lane.reader_waiting);
        }
    }
}

// Whether the row's byte count is final: read to its end, or to a failed read.
bool count_final(int state) { return state == WORK_READ_ALL || state == WORK_DONE || state == WORK_READ_FAILED; }

// Whether the row has made `reads` reads, the one that met the end counted.
bool reads_made(const RowWork& w, std::uint64_t reads) {
    if (count_final(w.state.load())) return true;
    return w.bytes.load() >= reads;
}

// Tells a lane's digester that no block will come.
void end_digester(Lane& lane) {
    std::lock_guard<std::mutex> hold(lane.lock);
    lane.reader_done.store(true);
    lane.changed.notify_all();
}

// Starts a lane's digester, then its reader.  False, with whatever had
// started ended again, when one of them cannot start.
bool start_lane(Lane& lane) {
    if (!plat::thread_start(&lane.digester, digester_main, &lane)) return false;
    if (plat::thread_start(&lane.reader, reader_main, &lane)) return true;
    // A lane without its reader: its digester sees the reader done and ends.
    end_digester(lane);
    plat::thread_join(&lane.digester);
    return false;
}

}  // namespace

int pipeline_lanes(unsigned processors, int rows) {
    if (processors < 2 || rows < 1) return 0;
    int lanes = processors < static_cast<unsigned>(PIPELINE_LANE_CAP) ? static_cast<int>(processors)
                                                                       : PIPELINE_LANE_CAP;
    return lanes < rows ? lanes : rows;
}

int pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes, int first,
                   plat::FileHandle first_file, std::uint64_t first_length, int helpers_per_lane) {
    assert(!g_pipeline.running);
    if (g_pipeline.left_behind) return 0;
    g_pipeline.source = source;
    g_pipeline.engine = &engine;
    g_pipeline.rows = rows < MAX_FILES ? rows : MAX_FILES;
    const int wanted = lanes < 1 ? 1 : lanes < PIPELINE_LANE_CAP ? lanes : PIPELINE_LANE_CAP;
    g_pipeline.lanes = 0;
    g_pipeline.rows_ahead = PIPELINE_ROWS_AHEAD_PER_LANE;  // lane 0's share until the lanes are counted
    g_pipeline.current = first;
    g_pipeline.next_row = first_file != plat::NO_FILE ? first + 1 : first;
    g_pipeline.first_file = first_file;
    g_pipeline.first_row = first;
    g_pipeline.helpers_per_lane = helpers_per_lane < 0                     ? 0
                                  : helpers_per_lane < PIPELINE_HELPER_CAP ? helpers_per_lane
                                                                           : PIPELINE_HELPER_CAP;
    g_pipeline.stop.store(false);
    g_pipeline.claims_closed.store(false);
    g_pipeline.main_waiting.store(-1);
    const int ring = PIPELINE_POOL_BLOCKS / wanted < PIPELINE_RING_CAP ? PIPELINE_POOL_BLOCKS / wanted
                                                                       : PIPELINE_RING_CAP;
    for (int i = 0; i < g_pipeline.rows; ++i) {
        g_pipeline.work[i].state.store(WORK_WAITING);
        g_pipeline.work[i].bytes.store(0);
    }
    if (first_file != plat::NO_FILE) g_pipeline.work[first].length = first_length;
    // Lane 0 must start before it may take the caller's first file: until
    // then no reader runs, so nothing reads `first_file` but this thread.
    for (int i = 0; i < wanted; ++i) {
        Lane& lane = g_pipeline.lane[i];
        lane.produced.store(0);
        lane.released.store(0);
        lane.reader_done.store(false);
        lane.reader_waiting.store(false);
        lane.digester_waiting.store(false);
        lane.reader_in_io.store(false);
        lane.reader_ended.store(false);
        lane.ring_slots = ring;
        lane.ring_base = i * ring;
        if (!start_lane(lane)) break;
        ++g_pipeline.lanes;
    }
    if (g_pipeline.lanes == 0) return 0;
    {
        std::lock_guard<std::mutex> hold(g_pipeline.lock);
        g_pipeline.rows_ahead = g_pipeline.lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
        g_pipeline.claims.notify_all();
    }
    g_pipeline.running = true;
    return g_pipeline.lanes;
}

RowOpening pipeline_opening(int row, std::uint64_t* length) {
    {
        std::lock_guard<std::mutex> hold(g_pipeline.lock);
        g_pipeline.current = row;
        g_pipeline.claims.notify_all();
    }
    RowWork& w = g_pipeline.work[row];
    for (;;) {
        wait_for_row(row, 0, [&w] { return w.state.load() != WORK_WAITING || g_pipeline.claims_closed.load(); });
        if (w.state.load() != WORK_WAITING) break;
        // Claims are closed: a row that no lane took is the caller's; one
        // that a lane took is being opened and gets its state.
        std::lock_guard<std::mutex> hold(g_pipeline.lock);
        if (row >= g_pipeline.next_row) return ROW_NOT_NOW;
        if (w.state.load() == WORK_WAITING) continue;
        break;
    }
    switch (w.state.load()) {
        case WORK_OPEN_FAILED: return ROW_FAILED;
        case WORK_FOR_CALLER: return ROW_OTHER_KIND;
        case WORK_NOT_NOW: return ROW_NOT_NOW;
        default: break;
    }
    *length = w.length;
    return ROW_OPENED;
}

PassResult pipeline_pass(int row, std::uint64_t expected_size, const PassConsole& io) {
    RowWork& w = g_pipeline.work[row];
    const std::uint64_t step = expected_size / PROGRESS_DOTS;
    io.escape(io.context);  // forget a press that ended before the pass
    unsigned dots = 0;
    // Reads are counted from 1, the one that meets the end (or fails)
    // included; every (step + 1)-th read is a moment.
    for (std::uint64_t moment = step + 1;; moment += step + 1) {
        if (!reads_made(w, moment)) {
            if (io.idle) io.idle(io.context);
            wait_for_row(row, moment, [&w, moment] { return reads_made(w, moment); });
        }
        if (count_final(w.state.load()) && moment > w.bytes.load() + 1) break;
        io.drain(io.context);
        if (io.escape(io.context)) return PassResult{PASS_ESCAPED, nullptr};
        if (dots < PROGRESS_DOTS) {
            io.dot(io.context);
            ++dots;
        }
    }
    // The count is final: the row was read to its end or to a failed read.
    auto settled = [&w] {
        const int state = w.state.load();
        return state == WORK_DONE || state == WORK_READ_FAILED;
    };
    if (!settled()) {
        if (io.idle) io.idle(io.context);
        wait_for_row(row, 0, settled);
    }
    if (w.state.load() == WORK_READ_FAILED) return PassResult{PASS_READ_FAILED, nullptr};
    return PassResult{PASS_DIGESTED, &w.digest};
}

void pipeline_finish() {
    if (!g_pipeline.running) return;
    stop_lanes();
    // A digester never waits for anything but its ring and ends at once.
    for (int i = 0; i < g_pipeline.lanes; ++i) plat::thread_join(&g_pipeline.lane[i].digester);
    // A reader ends as soon as its open, read or close returns.  One that is
    // still inside one after the grace (a read that may never return) is
    // left to end by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PIPELINE_GRACE_MS);
    {
        std::unique_lock<std::mutex> hold(g_pipeline.lock);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const bool late = now >= deadline;
            bool settled = true;
            for (int i = 0; i < g_pipeline.lanes; ++i) {
                const Lane& lane = g_pipeline.lane[i];
                if (!lane.reader_ended.load() && !(late && lane.reader_in_io.load())) settled = false;
            }
            if (settled) break;
            // An end is notified; entering a read is not, so past the grace
            // the readers are looked at every few milliseconds.
            g_pipeline.progress.wait_until(hold, late ? now + std::chrono::milliseconds(5) : deadline);
        }
    }
    for (int i = 0; i < g_pipeline.lanes; ++i) {
        Lane& lane = g_pipeline.lane[i];
        if (lane.reader_ended.load()) {
            plat::thread_join(&lane.reader);
        } else {
            plat::thread_leave(&lane.reader);
            g_pipeline.left_behind = true;
        }
    }
    g_pipeline.running = false;
}

// ---------------------------------------------------------------------------
// The rows of a run: read here until they add up to enough bytes, then by
// the lanes
// ---------------------------------------------------------------------------

namespace {

// Lanes start once the rows digested here add up to this much: a run of
// small files stays on one thread, where thread start-up and hand-overs
// would cost more than they win.
constexpr std::uint64_t LANES_WORTH_BYTES = 1u << 20;

// The rows of the run under way, as the lanes see them.
struct RunRows {
    const FileTable* table;
    const DigestEngine* engine;
    int lanes;                   // when they start
    std::uint64_t bytes_here;    // bytes of the rows read here so far
    bool piped;                  // lanes run
    bool on_caller;              // the row under way is read here, not by a lane
    plat::FileHandle own_file;   // ... opened here
    bool own_on_disk;            // ... a file on a disk, whose reads never wait
};
RunRows g_run;

RowOpening lane_open(void* context, int row, plat::FileHandle* file, std::uint64_t* length) {
    const RunRows* run = static_cast<const RunRows*>(context);
    plat::RegularRefusal why = plat::REFUSED_FAILED;
    *file = open_data_file(run->table->rows[row], true, &why);
    if (*file == plat::NO_FILE) {
        switch (why) {
            case plat::REFUSED_OTHER_KIND: return ROW_OTHER_KIND;
            case plat::REFUSED_NOT_NOW: return ROW_NOT_NOW;
            default: return ROW_FAILED;
        }
    }
    if (!plat::file_length(*file, length)) *length = 0;
    return ROW_OPENED;
}

std::int64_t lane_read(void*, plat::FileHandle file, unsigned char* buffer, std::size_t capacity) {
    return plat::file_read(file, buffer, capacity);
}

std::int64_t lane_read_at(void*, plat::FileHandle file, unsigned char* buffer, std::size_t capacity,
                          std::uint64_t offset) {
    return plat::file_read_at(file, buffer, capacity, offset);
}

void lane_close(void*, plat::FileHandle file) { plat::file_close(file); }

bool lane_parallel(void*, plat::FileHandle file) { return plat::storage_reads_in_parallel(file); }

}  // namespace

void rows_begin(const FileTable& table, const DigestEngine& engine) {
    g_run.table = &table;
    g_run.engine = &engine;
    g_run.on_caller = true;
    g_run.own_file = plat::NO_FILE;
    g_run.lanes = pipeline_lanes(plat::processors_usable(), table.count);
    g_run.bytes_here = 0;
    g_run.piped = false;
}

bool rows_open(int row, std::uint64_t* length) {
    if (g_run.piped) {
        std::uint64_t piped_length = 0;
        RowOpening opening = pipeline_opening(row, &piped_length);
        if (opening == ROW_FAILED) return false;
        if (opening == ROW_OPENED) {
            g_run.on_caller = false;
            if (length) *length = piped_length;
            return true;
        }
        if (opening == ROW_NOT_NOW) {
            // A lane was short of descriptors or memory, or met a lease
            // break: the lanes are dropped (their open files with them) and
            // this row and the ones after it are opened here, at their turn,
            // as on one processor.
            pipeline_finish();
            g_run.piped = false;
            g_run.lanes = 0;
        }
    }
    // One processor, the first rows of a run, or a pipe, device or the
    // like: read here, as it comes.
    g_run.on_caller = true;
    const FileEntry& entry = g_run.table->rows[row];
    plat::OpenedFile facts;
    g_run.own_file = open_data_file(entry, false, nullptr, &facts);
    if (g_run.own_file == plat::NO_FILE) return false;
    g_run.own_on_disk = facts.reads_never_wait;
    std::uint64_t size = entry.size;  // the create run's, from the collection
    if (length) {
        *length = facts.length;
        size = *length;
    }
    if (g_run.piped || g_run.lanes == 0) return true;
    // Once the rows read here hold enough bytes, the lanes take over this
    // row and the ones after it.  A pipe or device shows no length, so it is
    // never the row they take over.
    g_run.bytes_here += size;
    if (g_run.bytes_here >= LANES_WORTH_BYTES) {
        RowSource source = {&g_run, lane_open, lane_read, lane_read_at, lane_close, lane_parallel};
        // A lane reading a long row with helpers leaves its digester idle:
        // each lane's share of the processors, less its reader, are its
        // helpers.
        const int processors = static_cast<int>(plat::processors_usable());
        const int helpers = processors / g_run.lanes - 1;
        int started = pipeline_start(source, *g_run.engine, g_run.table->count, g_run.lanes, row, g_run.own_file,
                                     size, helpers);
        if (started == 0) {
            // No thread could start: everything stays here, as on one
            // processor.
            g_run.lanes = 0;
            return true;
        }
        g_run.piped = true;
        g_run.on_caller = false;
    }
    return true;
}

PassResult rows_pass(int row, std::uint64_t expected_size) {
    if (g_run.on_caller) return DigestPass(g_run.own_file, expected_size, *g_run.engine, g_run.own_on_disk);
    PassResult result = pipeline_pass(row, expected_size, console_pass_console());
    if (result.outcome == PASS_ESCAPED) aborted = 1;
    return result;
}

void rows_end() {
    if (g_run.piped) pipeline_finish();
    g_run.piped = false;
}
