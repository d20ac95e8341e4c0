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
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A row's course: WAITING until a lane has opened it (or could not: FAILED,
// or left it to the caller: FOR_MAIN), OPEN while it is read, READ_ALL once
// the end was read, DONE once the digest is there.
enum RowState { ROW_WAITING, ROW_OPEN, ROW_READ_ALL, ROW_DONE, ROW_OPEN_FAILED, ROW_FOR_MAIN };

struct RowWork {
    std::atomic<int> state{ROW_WAITING};
    std::atomic<std::uint64_t> bytes{0};  // bytes read so far
    std::uint64_t length = 0;             // set before ROW_OPEN
    EngineState engine;
    Digest digest;                        // set before ROW_DONE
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
    std::thread reader;
    std::thread digesters[PIPELINE_DIGESTERS_CAP];
    int digester_count = 0;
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
    std::atomic<int> main_waiting{-1};
    std::atomic<std::uint64_t> main_waiting_reads{0};

    RowWork work[MAX_FILES];
    Lane lane[PIPELINE_LANE_CAP];
};

constexpr int CALLER_YIELDS = 64;

static_assert(PIPELINE_POOL_BLOCKS / PIPELINE_LANE_CAP >= 4, "every lane's ring holds at least four blocks");

Pipeline g;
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

void publish(int row, RowState state) {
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

// The next row for a lane's reader, opened; -1 when none is left or the run
// stops.
int claim_row(plat::FileHandle* file) {
    for (;;) {
        int row;
        {
            std::unique_lock<std::mutex> hold(g.lock);
            for (;;) {
                if (g.stop.load() || g.next_row >= g.rows) return -1;
                if (g.next_row < g.current + g.rows_ahead) break;
                g.claims.wait(hold);
            }
            row = g.next_row++;
        }
        RowWork& w = g.work[row];
        std::uint64_t length = 0;
        RowOpening opening = g.source.open(g.source.context, row, file, &length);
        if (opening == ROW_FAILED) {
            publish(row, ROW_OPEN_FAILED);
            continue;
        }
        if (opening == ROW_OTHER_KIND) {
            publish(row, ROW_FOR_MAIN);
            continue;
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
        publish(row, ROW_OPEN);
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

// Reads one claimed row to its end (a read error ends it like the end of the
// data), or until the run stops.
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
        std::int64_t got = g.source.read(g.source.context, file, buffer, PIPELINE_BLOCK_CAP);
        if (got < 0) got = 0;
        if (got > 0) {
            bytes += static_cast<std::uint64_t>(got);
            w.bytes.store(bytes);
            wake_caller(row, bytes);
        }
        if (alone) {
            if (got > 0) {
                g.engine->feed(&w.engine, buffer, static_cast<std::size_t>(got));
                continue;
            }
            g.source.close(g.source.context, file);
            g.engine->finish(&w.engine, &w.digest);
            publish(row, ROW_DONE);
            return;
        }
        if (got == 0) {
            g.source.close(g.source.context, file);
            publish(row, ROW_READ_ALL);
        }
        fill_slot(lane, slot, row, static_cast<std::size_t>(got));
        if (got == 0) return;
    }
    g.source.close(g.source.context, file);
}

void reader_main(int lane_index) {
    plat::FileHandle file;
    int row;
    if (lane_index == 0 && g.first_file != plat::NO_FILE) {
        row = g.first_row;
        g.engine->begin(&g.work[row].engine);
        publish(row, ROW_OPEN);
        read_row(lane_index, row, g.first_file);
    }
    while ((row = claim_row(&file)) >= 0) read_row(lane_index, row, file);
    Lane& lane = g.lane[lane_index];
    lane.reader_done.store(true);
    wake(lane, lane.digester_waiting);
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
            } else {
                g.engine->finish(&w.engine, &w.digest);
                publish(slot.row, ROW_DONE);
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
void digester_main(int lane_index) {
    Lane& lane = g.lane[lane_index];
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

bool read_all(int state) { return state == ROW_READ_ALL || state == ROW_DONE; }

// Whether the row has made `reads` reads, the one that met the end counted.
bool reads_made(const RowWork& w, std::uint64_t reads) {
    if (read_all(w.state.load())) return true;  // the count is final then
    return w.bytes.load() >= reads;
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

void pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes, int digesters,
                    int first, plat::FileHandle first_file, std::uint64_t first_length) {
    if (digesters < 1 || !engine.piece || !engine.join) digesters = 1;
    if (digesters > PIPELINE_DIGESTERS_CAP) digesters = PIPELINE_DIGESTERS_CAP;
    g.source = source;
    g.engine = &engine;
    g.rows = rows < MAX_FILES ? rows : MAX_FILES;
    g.lanes = lanes < 1 ? 1 : lanes < PIPELINE_LANE_CAP ? lanes : PIPELINE_LANE_CAP;
    g.rows_ahead = g.lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
    g.current = first;
    g.next_row = first_file != plat::NO_FILE ? first + 1 : first;
    g.first_file = first_file;
    g.first_row = first;
    g.stop.store(false);
    g.main_waiting.store(-1);
    const int ring = PIPELINE_POOL_BLOCKS / g.lanes < PIPELINE_RING_CAP ? PIPELINE_POOL_BLOCKS / g.lanes
                                                                        : PIPELINE_RING_CAP;
    for (int i = 0; i < g.rows; ++i) {
        g.work[i].state.store(ROW_WAITING);
        g.work[i].bytes.store(0);
    }
    if (first_file != plat::NO_FILE) g.work[first].length = first_length;
    for (int i = 0; i < g.lanes; ++i) {
        Lane& lane = g.lane[i];
        lane.produced.store(0);
        lane.taken.store(0);
        lane.released.store(0);
        lane.joining.store(false);
        for (Slot& slot : lane.slots) slot.ready.store(false);
        lane.reader_done.store(false);
        lane.reader_waiting.store(false);
        lane.digester_waiting.store(false);
        lane.ring_slots = ring;
        lane.ring_base = i * ring;
        lane.digester_count = digesters;
        lane.reader = std::thread(reader_main, i);
        for (int k = 0; k < digesters; ++k) lane.digesters[k] = std::thread(digester_main, i);
    }
    g.running = true;
}

RowOpening pipeline_opening(int row, std::uint64_t* length) {
    {
        std::lock_guard<std::mutex> hold(g.lock);
        g.current = row;
        g.claims.notify_all();
    }
    RowWork& w = g.work[row];
    wait_for_row(row, 0, [&w] { return w.state.load() != ROW_WAITING; });
    int state = w.state.load();
    if (state == ROW_OPEN_FAILED) return ROW_FAILED;
    if (state == ROW_FOR_MAIN) return ROW_OTHER_KIND;
    *length = w.length;
    return ROW_OPENED;
}

const Digest* pipeline_pass(int row, std::uint64_t expected_size, const PassIo& io) {
    RowWork& w = g.work[row];
    const std::uint64_t step = expected_size / PROGRESS_DOTS;
    io.escape(io.context);  // forget a press that ended before the pass
    // Reads are counted from 1, the one that meets the end included; every
    // (step + 1)-th read is a moment.
    for (std::uint64_t moment = step + 1;; moment += step + 1) {
        if (!reads_made(w, moment)) {
            if (io.idle) io.idle(io.context);
            wait_for_row(row, moment, [&w, moment] { return reads_made(w, moment); });
        }
        if (read_all(w.state.load()) && moment > w.bytes.load() + 1) break;
        io.drain(io.context);
        if (io.escape(io.context)) {
            aborted = 1;
            return nullptr;
        }
        io.dot(io.context);
    }
    if (w.state.load() != ROW_DONE) {
        if (io.idle) io.idle(io.context);
        wait_for_row(row, 0, [&w] { return w.state.load() == ROW_DONE; });
    }
    return &w.digest;
}

void pipeline_finish() {
    if (!g.running) return;
    stop_lanes();
    for (int i = 0; i < g.lanes; ++i) {
        g.lane[i].reader.join();
        for (int k = 0; k < g.lane[i].digester_count; ++k) g.lane[i].digesters[k].join();
    }
    g.running = false;
}
