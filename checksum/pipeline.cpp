// The lanes that digest rows ahead, and the replay of a row's progress
// moments on the calling thread.
//
// Synchronisation: one lock (g.lock) guards the claims (next row, row under
// way) and the caller's waits.  A row's byte count and state are atomics that
// the lane publishes and the caller reads without the lock; a lane wakes the
// caller only when the caller has said (main_waiting, main_waiting_reads)
// that it waits for that very row and that count.  A lane's ring is a
// single-producer single-consumer queue counted by an atomic; its lock and
// condition serve only a side that has to sleep, and the other side wakes it
// only at half a ring (or at a row's end), not at every block.  Every such
// pair of flags is stored before the other side's is looked at (sequentially
// consistent atomics), so of two threads at least one sees the other.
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

struct RowWork {
    std::atomic<int> state{WORK_WAITING};
    std::atomic<std::uint64_t> bytes{0};  // bytes read so far
    std::uint64_t length = 0;             // set before WORK_READING
    EngineState engine;
    Digest digest;                        // set before WORK_DONE
};

// A filled ring slot: a block of a row, or (length 0) the row's end.
struct Slot {
    int row;
    std::size_t length;
    EnginePiece piece;               // the block digested on its own
    std::atomic<bool> ready{false};  // digested, to be joined to its row
};

// The ring counts its slots in three sequences that only grow: produced by
// the reader, taken by a digester, released once joined in order.  Slot n
// of a sequence is slots[n % ring_slots].
struct Lane {
    plat::Thread reader;
    plat::Thread digesters[PIPELINE_DIGESTERS_CAP];
    int digester_count = 0;
    std::atomic<bool> reader_in_io{false};      // inside an open, read or close of a row
    std::atomic<bool> reader_ended{false};      // returned from its entry
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<std::int64_t> produced{0};
    std::atomic<std::int64_t> taken{0};
    std::atomic<std::int64_t> released{0};
    std::atomic<bool> joining{false};           // a digester joins ready slots
    std::atomic<bool> reader_done{false};
    std::atomic<bool> reader_waiting{false};    // for half a ring free
    std::atomic<bool> digester_waiting{false};  // for half a ring filled, or a row's end
    int ring_slots = 0;                         // of the pool, from block `ring_base` on
    int ring_base = 0;
    Slot slots[PIPELINE_RING_CAP];
};

struct Pipeline {
    RowSource source;
    const DigestEngine* engine;
    int rows;
    int lanes;
    int rows_ahead;
    bool running = false;
    plat::FileHandle first_file = plat::NO_FILE;  // for lane 0: a row opened by the caller
    int first_row = 0;                            // ... which row

    std::mutex lock;
    std::condition_variable claims;    // lanes wait for the row under way to move on
    std::condition_variable progress;  // the caller waits for a row
    int next_row = 0;                  // the next row to claim
    int current = 0;                   // the row under way
    std::atomic<bool> stop{false};
    std::atomic<bool> claims_closed{false};  // no further row is opened ahead (set under `lock`)
    bool left_behind = false;          // a reader was left in a read: never start again
    std::atomic<int> main_waiting{-1};
    std::atomic<std::uint64_t> main_waiting_reads{0};

    RowWork work[MAX_FILES];
    Lane lane[PIPELINE_LANE_CAP];
};

constexpr int CALLER_YIELDS = 64;

static_assert(PIPELINE_POOL_BLOCKS / PIPELINE_LANE_CAP >= 4, "every lane's ring holds at least four blocks");

// The state lives in storage that is never destroyed: a reader left behind
// in a read may still touch it while the process ends.
alignas(Pipeline) unsigned char g_storage[sizeof(Pipeline)];
Pipeline& g = *new (g_storage) Pipeline;
unsigned char g_pool[PIPELINE_POOL_BLOCKS][PIPELINE_BLOCK_CAP];
unsigned char g_own[PIPELINE_LANE_CAP][PIPELINE_BLOCK_CAP];  // a reader's block for what it digests itself

// `bytes`: the row's new byte count, or 0 after a change of its state (which
// the caller wants to see whatever it waits for).
void wake_caller(int row, std::uint64_t bytes) {
    if (g.main_waiting.load() != row) return;
    if (bytes != 0 && bytes < g.main_waiting_reads.load()) return;
    std::lock_guard<std::mutex> hold(g.lock);
    g.progress.notify_all();
}

void publish(int row, WorkState state) {
    g.work[row].state.store(state);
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
    std::unique_lock<std::mutex> hold(g.lock);
    g.main_waiting_reads.store(reads);
    g.main_waiting.store(row);
    while (!ready()) g.progress.wait(hold);
    g.main_waiting.store(-1);
}

void stop_lanes() {
    g.stop.store(true);
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.claims.notify_all();
    }
    for (int i = 0; i < g.lanes; ++i) {
        std::lock_guard<std::mutex> hold(g.lane[i].lock);
        g.lane[i].changed.notify_all();
    }
}

// The next row for a lane's reader, opened; -1 when none is left, the run
// stops, or a lane was short of descriptors or memory.
int claim_row(Lane& lane, plat::FileHandle* file) {
    for (;;) {
        int row;
        {
            std::unique_lock<std::mutex> hold(g.lock);
            for (;;) {
                if (g.stop.load() || g.claims_closed.load() || g.next_row >= g.rows) return -1;
                if (g.next_row < g.current + g.rows_ahead) break;
                g.claims.wait(hold);
            }
            row = g.next_row++;
        }
        RowWork& w = g.work[row];
        std::uint64_t length = 0;
        lane.reader_in_io.store(true);
        RowOpening opening = g.source.open(g.source.context, row, file, &length);
        lane.reader_in_io.store(false);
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
                std::lock_guard<std::mutex> hold(g.lock);
                g.claims_closed.store(true);
                g.claims.notify_all();
                g.progress.notify_all();
            }
            publish(row, WORK_NOT_NOW);
            return -1;
        }
        if (!g.source.reads_in_parallel(g.source.context, *file)) {
            // One file at a time on such storage: this one when its turn comes.
            std::unique_lock<std::mutex> hold(g.lock);
            while (!g.stop.load() && g.current < row) g.claims.wait(hold);
            if (g.stop.load()) {
                hold.unlock();
                g.source.close(g.source.context, *file);
                return -1;
            }
        }
        w.length = length;
        g.engine->begin(&w.engine);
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
        while (!g.stop.load() && lane.produced.load() - lane.released.load() > ring / 2) lane.changed.wait(hold);
    }
    if (g.stop.load()) return -1;
    return static_cast<int>(lane.produced.load() % ring);
}

void fill_slot(Lane& lane, int slot, int row, std::size_t length) {
    lane.slots[slot].row = row;
    lane.slots[slot].length = length;
    const std::int64_t produced = lane.produced.fetch_add(1) + 1;
    if (lane.digester_waiting.load() && (produced - lane.taken.load() >= ring_size(lane) / 2 || length == 0)) {
        wake(lane, lane.digester_waiting);
    }
}

// The source's read of a row, marked as such for pipeline_finish.
std::int64_t read_block(Lane& lane, plat::FileHandle file, unsigned char* buffer) {
    lane.reader_in_io.store(true);
    std::int64_t got = g.source.read(g.source.context, file, buffer, PIPELINE_BLOCK_CAP);
    lane.reader_in_io.store(false);
    return got;
}

void close_row(Lane& lane, plat::FileHandle file) {
    lane.reader_in_io.store(true);
    g.source.close(g.source.context, file);
    lane.reader_in_io.store(false);
}

// Reads one claimed row to its end or to a read that fails, or until the
// run stops.
void read_row(int lane_index, int row, plat::FileHandle file) {
    Lane& lane = g.lane[lane_index];
    RowWork& w = g.work[row];
    const bool alone = w.length <= PIPELINE_BLOCK_CAP;
    std::uint64_t bytes = 0;
    for (;;) {
        if (g.stop.load()) break;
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
                g.engine->feed(&w.engine, buffer, static_cast<std::size_t>(got));
            } else {
                fill_slot(lane, slot, row, static_cast<std::size_t>(got));
            }
            continue;
        }
        close_row(lane, file);
        if (alone) {
            if (got == 0) g.engine->finish(&w.engine, &w.digest);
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

void reader_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    const int lane_index = static_cast<int>(&lane - g.lane);
    plat::FileHandle file;
    int row;
    if (lane_index == 0 && g.first_file != plat::NO_FILE) {
        row = g.first_row;
        g.engine->begin(&g.work[row].engine);
        publish(row, WORK_READING);
        read_row(lane_index, row, g.first_file);
    }
    while ((row = claim_row(lane, &file)) >= 0) read_row(lane_index, row, file);
    lane.reader_done.store(true);
    wake(lane, lane.digester_waiting);
    std::lock_guard<std::mutex> hold(g.lock);
    lane.reader_ended.store(true);
    g.progress.notify_all();
}

// Joins the digested slots to their rows in ring order, as far as they are
// ready, and releases them.  One digester at a time does it; a slot that
// became ready meanwhile is seen by the one that leaves.
void join_ready(int lane_index) {
    Lane& lane = g.lane[lane_index];
    const std::int64_t ring = ring_size(lane);
    const bool pieces = lane.digester_count > 1;
    for (;;) {
        if (lane.joining.exchange(true)) return;
        for (;;) {
            const std::int64_t n = lane.released.load();
            if (n >= lane.taken.load()) break;
            Slot& slot = lane.slots[n % ring];
            if (!slot.ready.load()) break;
            RowWork& w = g.work[slot.row];
            if (slot.length > 0) {
                if (pieces) g.engine->join(&w.engine, slot.piece, slot.length);
            } else if (w.state.load() != WORK_READ_FAILED) {
                g.engine->finish(&w.engine, &w.digest);
                publish(slot.row, WORK_DONE);
            }
            slot.ready.store(false);
            const std::int64_t released = lane.released.fetch_add(1) + 1;
            if (lane.reader_waiting.load() && lane.produced.load() - released <= ring / 2) {
                wake(lane, lane.reader_waiting);
            }
        }
        lane.joining.store(false);
        const std::int64_t n = lane.released.load();
        if (n >= lane.taken.load() || !lane.slots[n % ring].ready.load()) return;
    }
}

// A lane's digester: takes filled slots in turn.  With one digester it feeds
// each block to its row's engine; with two, each block is digested on its
// own (engine.piece) and joined in order.
void digester_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    const int lane_index = static_cast<int>(&lane - g.lane);
    const std::int64_t ring = ring_size(lane);
    const bool pieces = lane.digester_count > 1;
    for (;;) {
        std::int64_t n = lane.taken.load();
        if (n == lane.produced.load()) {
            // Woken at half a ring, at a row's end, when the reader is done
            // or when the run stops.
            std::unique_lock<std::mutex> hold(lane.lock);
            lane.digester_waiting.store(true);
            while (!g.stop.load() && lane.taken.load() == lane.produced.load() && !lane.reader_done.load()) {
                lane.changed.wait(hold);
            }
            if (g.stop.load()) return;
            if (lane.taken.load() == lane.produced.load()) return;  // the reader is done
            continue;
        }
        if (g.stop.load()) return;
        if (!lane.taken.compare_exchange_weak(n, n + 1)) continue;
        const int index = static_cast<int>(n % ring);
        Slot& slot = lane.slots[index];
        if (slot.length > 0) {
            const unsigned char* block = g_pool[lane.ring_base + index];
            if (pieces) {
                g.engine->piece(block, slot.length, &slot.piece);
            } else {
                g.engine->feed(&g.work[slot.row].engine, block, slot.length);
            }
        }
        slot.ready.store(true);
        join_ready(lane_index);
    }
}

// Whether the row's byte count is final: read to its end, or to a failed read.
bool count_final(int state) { return state == WORK_READ_ALL || state == WORK_DONE || state == WORK_READ_FAILED; }

// Whether the row has made `reads` reads, the one that met the end counted.
bool reads_made(const RowWork& w, std::uint64_t reads) {
    if (count_final(w.state.load())) return true;
    return w.bytes.load() >= reads;
}

// Tells a lane's digesters that no block will come.
void end_digesters(Lane& lane) {
    std::lock_guard<std::mutex> hold(lane.lock);
    lane.reader_done.store(true);
    lane.changed.notify_all();
}

// Starts a lane's digesters, then its reader.  False, with whatever had
// started ended again, when one of them cannot start.
bool start_lane(Lane& lane, int digesters) {
    lane.digester_count = digesters;
    int started = 0;
    while (started < digesters && plat::thread_start(&lane.digesters[started], digester_main, &lane)) ++started;
    if (started == digesters && plat::thread_start(&lane.reader, reader_main, &lane)) return true;
    // A lane without its reader: its digesters see the reader done and end.
    end_digesters(lane);
    for (int k = 0; k < started; ++k) plat::thread_join(&lane.digesters[k]);
    return false;
}

}  // namespace

int pipeline_lanes(unsigned processors, int rows) {
    if (processors < 2 || rows < 1) return 0;
    int lanes = processors < static_cast<unsigned>(PIPELINE_LANE_CAP) ? static_cast<int>(processors)
                                                                       : PIPELINE_LANE_CAP;
    return lanes < rows ? lanes : rows;
}

int pipeline_digesters(const DigestEngine& engine, unsigned processors, int lanes) {
    // A reader and two digesters per lane, all busy on a fast engine.
    if (!engine.piece || !engine.join) return 1;
    return static_cast<unsigned>(lanes) * 3 <= processors ? 2 : 1;
}

int pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes, int digesters,
                   int first, plat::FileHandle first_file, std::uint64_t first_length) {
    assert(!g.running);
    if (g.left_behind) return 0;
    if (digesters < 1 || !engine.piece || !engine.join) digesters = 1;
    if (digesters > PIPELINE_DIGESTERS_CAP) digesters = PIPELINE_DIGESTERS_CAP;
    g.source = source;
    g.engine = &engine;
    g.rows = rows < MAX_FILES ? rows : MAX_FILES;
    const int wanted = lanes < 1 ? 1 : lanes < PIPELINE_LANE_CAP ? lanes : PIPELINE_LANE_CAP;
    g.lanes = 0;
    g.rows_ahead = PIPELINE_ROWS_AHEAD_PER_LANE;  // lane 0's share until the lanes are counted
    g.current = first;
    g.next_row = first_file != plat::NO_FILE ? first + 1 : first;
    g.first_file = first_file;
    g.first_row = first;
    g.stop.store(false);
    g.claims_closed.store(false);
    g.main_waiting.store(-1);
    const int ring = PIPELINE_POOL_BLOCKS / wanted < PIPELINE_RING_CAP ? PIPELINE_POOL_BLOCKS / wanted
                                                                       : PIPELINE_RING_CAP;
    for (int i = 0; i < g.rows; ++i) {
        g.work[i].state.store(WORK_WAITING);
        g.work[i].bytes.store(0);
    }
    if (first_file != plat::NO_FILE) g.work[first].length = first_length;
    // Lane 0 must start before it may take the caller's first file: until
    // then no reader runs, so nothing reads `first_file` but this thread.
    for (int i = 0; i < wanted; ++i) {
        Lane& lane = g.lane[i];
        lane.produced.store(0);
        lane.taken.store(0);
        lane.released.store(0);
        lane.joining.store(false);
        for (Slot& slot : lane.slots) slot.ready.store(false);
        lane.reader_done.store(false);
        lane.reader_waiting.store(false);
        lane.digester_waiting.store(false);
        lane.reader_in_io.store(false);
        lane.reader_ended.store(false);
        lane.ring_slots = ring;
        lane.ring_base = i * ring;
        if (!start_lane(lane, digesters)) break;
        ++g.lanes;
    }
    if (g.lanes == 0) return 0;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.rows_ahead = g.lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
        g.claims.notify_all();
    }
    g.running = true;
    return g.lanes;
}

RowOpening pipeline_opening(int row, std::uint64_t* length) {
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.current = row;
        g.claims.notify_all();
    }
    RowWork& w = g.work[row];
    for (;;) {
        wait_for_row(row, 0, [&w] { return w.state.load() != WORK_WAITING || g.claims_closed.load(); });
        if (w.state.load() != WORK_WAITING) break;
        // Claims are closed: a row that no lane took is the caller's; one
        // that a lane took is being opened and gets its state.
        std::lock_guard<std::mutex> hold(g.lock);
        if (row >= g.next_row) return ROW_NOT_NOW;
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

PassResult pipeline_pass(int row, std::uint64_t expected_size, const PassIo& io) {
    RowWork& w = g.work[row];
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
        if (io.escape(io.context)) {
            aborted = 1;
            return PassResult{PASS_ESCAPED, nullptr};
        }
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
    if (!g.running) return;
    stop_lanes();
    // Digesters never wait for anything but the ring and end at once.
    for (int i = 0; i < g.lanes; ++i) {
        for (int k = 0; k < g.lane[i].digester_count; ++k) plat::thread_join(&g.lane[i].digesters[k]);
    }
    // A reader ends as soon as its open, read or close returns.  One that is
    // still inside one after the grace (a read that may never return) is
    // left to end by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PIPELINE_GRACE_MS);
    {
        std::unique_lock<std::mutex> hold(g.lock);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const bool late = now >= deadline;
            bool settled = true;
            for (int i = 0; i < g.lanes; ++i) {
                const Lane& lane = g.lane[i];
                if (!lane.reader_ended.load() && !(late && lane.reader_in_io.load())) settled = false;
            }
            if (settled) break;
            // An end is notified; entering a read is not, so past the grace
            // the readers are looked at every few milliseconds.
            g.progress.wait_until(hold, late ? now + std::chrono::milliseconds(5) : deadline);
        }
    }
    for (int i = 0; i < g.lanes; ++i) {
        Lane& lane = g.lane[i];
        if (lane.reader_ended.load()) {
            plat::thread_join(&lane.reader);
        } else {
            plat::thread_leave(&lane.reader);
            g.left_behind = true;
        }
    }
    g.running = false;
}
