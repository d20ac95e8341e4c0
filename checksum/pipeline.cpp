// The lanes that digest rows ahead, and the replay of a row's progress
// moments on the calling thread.
//
// Synchronisation: one lock (g.lock) guards the claims (next row, row under
// way) and the caller's waits; each lane has a lock of its own for its ring.
// A row's byte count and state are atomics that the lane publishes and the
// caller reads without the lock; a lane wakes the caller only when the caller
// has said (main_waiting) that it waits for that very row.  Both sides store
// before they look at the other's variable (sequentially consistent), so
// either the caller sees the new count or the lane sees the caller waiting.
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
};

struct Lane {
    std::thread reader;
    std::thread digester;
    std::mutex lock;
    std::condition_variable changed;
    int first = 0;  // filled slots: first, first + 1, ... (count of them)
    int count = 0;
    bool reader_done = false;
    Slot slots[PIPELINE_RING_SLOTS];
};

struct Pipeline {
    RowSource source;
    const DigestEngine* engine;
    int rows;
    int lanes;
    int rows_ahead;
    bool running = false;

    std::mutex lock;
    std::condition_variable claims;    // lanes wait for the row under way to move on
    std::condition_variable progress;  // the caller waits for a row
    int next_row = 0;                  // the next row to claim
    int current = 0;                   // the row under way
    std::atomic<bool> stop{false};
    std::atomic<int> main_waiting{-1};

    RowWork work[MAX_FILES];
    Lane lane[PIPELINE_LANE_CAP];
};

Pipeline g;
unsigned char g_ring[PIPELINE_LANE_CAP][PIPELINE_RING_SLOTS][PIPELINE_BLOCK_CAP];
unsigned char g_own[PIPELINE_LANE_CAP][PIPELINE_BLOCK_CAP];  // a reader's block for what it digests itself

void wake_caller(int row) {
    if (g.main_waiting.load() == row) {
        std::lock_guard<std::mutex> hold(g.lock);
        g.progress.notify_all();
    }
}

void publish(int row, RowState state) {
    g.work[row].state.store(state);
    wake_caller(row);
}

template <typename Ready>
void wait_for_row(int row, Ready ready) {
    std::unique_lock<std::mutex> hold(g.lock);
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

// A free slot of the lane's ring (the one after the filled ones), or -1 when
// the run stops.
int free_slot(Lane& lane) {
    std::unique_lock<std::mutex> hold(lane.lock);
    while (!g.stop.load() && lane.count == PIPELINE_RING_SLOTS) lane.changed.wait(hold);
    if (g.stop.load()) return -1;
    return (lane.first + lane.count) % PIPELINE_RING_SLOTS;
}

void fill_slot(Lane& lane, int slot, int row, std::size_t length) {
    std::lock_guard<std::mutex> hold(lane.lock);
    lane.slots[slot] = Slot{row, length};
    ++lane.count;
    lane.changed.notify_all();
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
            buffer = g_ring[lane_index][slot];
        }
        std::int64_t got = g.source.read(g.source.context, file, buffer, PIPELINE_BLOCK_CAP);
        if (got < 0) got = 0;
        if (got > 0) {
            bytes += static_cast<std::uint64_t>(got);
            w.bytes.store(bytes);
            wake_caller(row);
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
    while ((row = claim_row(&file)) >= 0) read_row(lane_index, row, file);
    Lane& lane = g.lane[lane_index];
    std::lock_guard<std::mutex> hold(lane.lock);
    lane.reader_done = true;
    lane.changed.notify_all();
}

void digester_main(int lane_index) {
    Lane& lane = g.lane[lane_index];
    for (;;) {
        Slot slot;
        int index;
        {
            std::unique_lock<std::mutex> hold(lane.lock);
            while (!g.stop.load() && lane.count == 0 && !lane.reader_done) lane.changed.wait(hold);
            if (g.stop.load() || lane.count == 0) return;
            index = lane.first;
            slot = lane.slots[index];
        }
        RowWork& w = g.work[slot.row];
        if (slot.length > 0) {
            g.engine->feed(&w.engine, g_ring[lane_index][index], slot.length);
        } else {
            g.engine->finish(&w.engine, &w.digest);
            publish(slot.row, ROW_DONE);
        }
        std::lock_guard<std::mutex> hold(lane.lock);
        lane.first = (lane.first + 1) % PIPELINE_RING_SLOTS;
        --lane.count;
        lane.changed.notify_all();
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

void pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes) {
    g.source = source;
    g.engine = &engine;
    g.rows = rows < MAX_FILES ? rows : MAX_FILES;
    g.lanes = lanes < PIPELINE_LANE_CAP ? lanes : PIPELINE_LANE_CAP;
    g.rows_ahead = g.lanes * PIPELINE_ROWS_AHEAD_PER_LANE;
    g.next_row = 0;
    g.current = 0;
    g.stop.store(false);
    g.main_waiting.store(-1);
    for (int i = 0; i < g.rows; ++i) {
        g.work[i].state.store(ROW_WAITING);
        g.work[i].bytes.store(0);
    }
    for (int i = 0; i < g.lanes; ++i) {
        Lane& lane = g.lane[i];
        lane.first = 0;
        lane.count = 0;
        lane.reader_done = false;
        lane.reader = std::thread(reader_main, i);
        lane.digester = std::thread(digester_main, i);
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
    wait_for_row(row, [&w] { return w.state.load() != ROW_WAITING; });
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
            wait_for_row(row, [&w, moment] { return reads_made(w, moment); });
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
        wait_for_row(row, [&w] { return w.state.load() == ROW_DONE; });
    }
    return &w.digest;
}

void pipeline_finish() {
    if (!g.running) return;
    stop_lanes();
    for (int i = 0; i < g.lanes; ++i) {
        g.lane[i].reader.join();
        g.lane[i].digester.join();
    }
    g.running = false;
}
