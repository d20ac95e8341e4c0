// The caller's side of digesting ahead: the start of the lanes, the claims
// they make, the rows' openings and the replay of each row's progress
// moments, and the end.  The lanes' threads are in pipeline_lane.cpp, the
// split reads of a long row in pipeline_split.cpp; the state they share in
// pipeline_state.h.
#include <cassert>
#include <chrono>
#include <new>
#include <thread>

#include "pipeline_state.h"

// The state lives in storage that is never destroyed: a reader left behind
// in a read may still touch it while the process ends.
alignas(Pipeline) unsigned char g_storage[sizeof(Pipeline)];
Pipeline& g_pipeline = *new (g_storage) Pipeline;
unsigned char g_pool[PIPELINE_POOL_BLOCKS][PIPELINE_BLOCK_CAP];
unsigned char g_own[PIPELINE_LANE_CAP][PIPELINE_BLOCK_CAP];  // a reader's block for what it digests itself

static_assert(PIPELINE_POOL_BLOCKS / PIPELINE_LANE_CAP >= 4, "every lane's ring holds at least four blocks");

namespace {

// Small files come and go within microseconds: the caller looks this often
// before it sleeps.
constexpr int CALLER_SPINS = 64;

#ifndef NDEBUG
// Whether `to` may follow `from` in a row's course (see WorkState).
bool moves_forward(int from, int to) {
    switch (from) {
        case WORK_WAITING: return to == WORK_READING || to == WORK_REFUSED;
        case WORK_READING: return to == WORK_READ_ALL || to == WORK_DONE || to == WORK_READ_FAILED;
        case WORK_READ_ALL: return to == WORK_DONE;
        default: return false;
    }
}

bool on_caller() { return std::this_thread::get_id() == g_pipeline.caller; }
#endif

// Whether the caller, asleep, may go on: what it waits for has come.
// Under the point.
bool caller_may_go() {
    const int row = g_pipeline.caller_row;
    return row >= 0 && g_pipeline.work[row].bytes >= g_pipeline.caller_bytes;
}

// Waits for row `row` until `ready(work)` holds (looked at under the point;
// it may note what it sees).  `bytes`: the byte count that would do, so that
// the lanes wake the caller for that one count (every change of the row's
// state wakes it anyway).
template <typename Ready>
void wait_for_row(int row, std::uint64_t bytes, Ready ready) {
    RowWork& w = g_pipeline.work[row];
    g_pipeline.point.wait(
        [&] {
            const bool ok = ready(w);
            g_pipeline.caller_row = ok ? -1 : row;
            g_pipeline.caller_bytes = bytes;
            return ok;
        },
        CALLER_SPINS);
}

void stop_lanes() {
    g_pipeline.point.change([] {
        g_pipeline.stop.store(true);
        g_pipeline.finishing = true;
    });
    if (g_pipeline.grouped) g_pipeline.group_point.change([] { g_pipeline.stop.store(true); });
    for (int i = 0; i < g_pipeline.lanes; ++i) {
        Lane& lane = g_pipeline.lane[i];
        lane.own_point.change([] { g_pipeline.stop.store(true); });
        for (Helper& h : lane.helpers) h.point.change([] { g_pipeline.stop.store(true); });
    }
}

// Starts a lane's digester (unless the group digester serves the lane),
// then its reader.  False, with whatever had started ended again, when one
// of them cannot start.
bool start_lane(Lane& lane) {
    if (g_pipeline.grouped) {
        if (!plat::thread_start(&lane.reader, reader_main, &lane)) return false;
        g_pipeline.group_point.change([] { ++g_pipeline.group_lanes; });
        return true;
    }
    if (!plat::thread_start(&lane.digester, digester_main, &lane)) return false;
    if (plat::thread_start(&lane.reader, reader_main, &lane)) return true;
    // A lane without its reader: its digester sees the reader done and ends.
    end_digester(lane);
    plat::thread_join(&lane.digester);
    return false;
}

}  // namespace

void publish_state(int row, WorkState state) {
    g_pipeline.point.change([row, state] {
        RowWork& w = g_pipeline.work[row];
        assert(moves_forward(w.state, state));
        w.state = state;
    });
}

void publish_refusal(int row, plat::RegularRefusal refusal) {
    g_pipeline.point.change([row, refusal] {
        RowWork& w = g_pipeline.work[row];
        assert(w.state == WORK_WAITING && refusal != plat::REFUSED_NONE);
        w.refusal = refusal;
        w.state = WORK_REFUSED;
        // What failed here would likely fail for the rows behind it too, and
        // the descriptors the lanes hold may be what the caller needs: no
        // lane opens another row.
        if (refusal == plat::REFUSED_NOT_NOW) g_pipeline.claims_closed = true;
    });
}

void publish_bytes(int row, std::uint64_t bytes, Lane* out_of_io) {
    g_pipeline.point.change(
        [row, bytes, out_of_io] {
            RowWork& w = g_pipeline.work[row];
            assert(w.state == WORK_READING && bytes > w.bytes);
            w.bytes = bytes;
            if (out_of_io) {
                assert(out_of_io->place == READER_IN_IO);
                out_of_io->place = READER_RUNS;
            }
        },
        [row, out_of_io] {
            return (row == g_pipeline.caller_row && caller_may_go()) || (out_of_io && g_pipeline.finishing);
        });
}

void set_place(Lane& lane, ReaderPlace place) {
    g_pipeline.point.change(
        [&lane, place] {
            assert(lane.place != READER_ENDED);
            lane.place = place;
        },
        [place] { return g_pipeline.finishing || place == READER_ENDED; });
}

int pipeline_lanes(unsigned processors, int rows) {
    if (processors < 2 || rows < 1) return 0;
    int lanes = processors < static_cast<unsigned>(PIPELINE_LANE_CAP) ? static_cast<int>(processors)
                                                                       : PIPELINE_LANE_CAP;
    return lanes < rows ? lanes : rows;
}

int pipeline_group_lanes(unsigned processors, int rows, const DigestEngine& engine) {
    // One processor reads every row at its turn, on the calling thread.
    if (processors < 2 || !engine.group_feed || !engine.group_worth || rows < 1) return 0;
    // The group digests on one processor, each stream at about half the
    // speed of a stream alone: 16 streams go about as fast as 4 to 6
    // processors with a stream each.  It wins where the lanes are at least
    // four times the processors.  (The engine is asked only then: it looks
    // at the processor's features on its first call.)
    auto pays = [processors](int lanes) {
        return lanes >= PIPELINE_GROUP_MIN_LANES && static_cast<unsigned>(lanes) >= 4 * processors;
    };
    int lanes = rows < PIPELINE_LANE_CAP ? rows : PIPELINE_LANE_CAP;
    if (!pays(lanes)) return 0;
    const std::size_t worth = engine.group_worth();
    if (static_cast<std::size_t>(lanes) > worth) lanes = static_cast<int>(worth);
    return pays(lanes) ? lanes : 0;
}

int pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes, int first,
                   plat::FileHandle first_file, std::uint64_t first_length, int helpers_per_lane, bool grouped) {
    assert(!g_pipeline.running);
    if (g_pipeline.left_behind) return 0;
    // No thread of the pipeline runs: the caller sets everything up as it
    // likes, and starting the threads hands it over to them.
    g_pipeline.caller = std::this_thread::get_id();
    g_pipeline.source = source;
    g_pipeline.engine = &engine;
    g_pipeline.rows = rows < MAX_FILES ? rows : MAX_FILES;
    assert(0 <= first && first < g_pipeline.rows);
    const int wanted = lanes < 1 ? 1 : lanes < PIPELINE_LANE_CAP ? lanes : PIPELINE_LANE_CAP;
    g_pipeline.lanes = 0;
    // A row the caller opened is passed next, with no opening asked for.
    g_pipeline.opened = first_file != plat::NO_FILE ? first : first - 1;
    g_pipeline.pass_due = first_file != plat::NO_FILE;
    g_pipeline.rows_ahead = PIPELINE_ROWS_AHEAD_PER_LANE;  // lane 0's share until the lanes are counted
    g_pipeline.current = first;
    g_pipeline.next_row = first_file != plat::NO_FILE ? first + 1 : first;
    g_pipeline.first_file = first_file;
    g_pipeline.first_row = first;
    g_pipeline.helpers_per_lane = helpers_per_lane < 0                     ? 0
                                  : helpers_per_lane < PIPELINE_HELPER_CAP ? helpers_per_lane
                                                                           : PIPELINE_HELPER_CAP;
    g_pipeline.stop.store(false);
    g_pipeline.claims_closed = false;
    g_pipeline.finishing = false;
    g_pipeline.caller_row = -1;
    // The group digester starts first, serving no lane; each lane is
    // counted in once its reader runs.  Without it each lane has its own.
    g_pipeline.grouped = grouped && engine.group_feed && engine.group_gap && engine.group_block > 0;
    if (g_pipeline.grouped) {
        g_pipeline.group_lanes = 0;
        g_pipeline.group_sealed = false;
        if (!plat::thread_start(&g_pipeline.group_digester, group_digester_main, nullptr)) g_pipeline.grouped = false;
    }
    const int ring = PIPELINE_POOL_BLOCKS / wanted < PIPELINE_RING_CAP ? PIPELINE_POOL_BLOCKS / wanted
                                                                       : PIPELINE_RING_CAP;
    for (int i = 0; i < g_pipeline.rows; ++i) {
        g_pipeline.work[i].state = WORK_WAITING;
        g_pipeline.work[i].bytes = 0;
        g_pipeline.work[i].refusal = plat::REFUSED_NONE;
    }
    if (first_file != plat::NO_FILE) g_pipeline.work[first].length = first_length;
    // Lane 0 must start before it may take the caller's first file: until
    // then no reader runs, so nothing reads `first_file` but this thread.
    for (int i = 0; i < wanted; ++i) {
        Lane& lane = g_pipeline.lane[i];
        lane.index = i;
        lane.produced = 0;
        lane.released = 0;
        lane.ends_filled = 0;
        lane.mine_produced = 0;
        lane.seen_released = 0;
        lane.reader_done = false;
        lane.place = READER_RUNS;
        lane.last_row = -1;
        lane.ring_slots = ring;
        lane.ring_base = i * ring;
        lane.own_point.share_mutex_of(g_pipeline.grouped ? g_pipeline.group_point : lane.own_point);
        if (!start_lane(lane)) break;
        ++g_pipeline.lanes;
    }
    if (g_pipeline.grouped) {
        // With no lane it sees every reader done and ends.
        g_pipeline.group_point.change([] { g_pipeline.group_sealed = true; });
        if (g_pipeline.lanes == 0) plat::thread_join(&g_pipeline.group_digester);
    }
    if (g_pipeline.lanes == 0) return 0;
    g_pipeline.point.change([] { g_pipeline.rows_ahead = g_pipeline.lanes * PIPELINE_ROWS_AHEAD_PER_LANE; });
    g_pipeline.running = true;
    return g_pipeline.lanes;
}

plat::RegularRefusal pipeline_opening(int row, std::uint64_t* length) {
    assert(on_caller() && g_pipeline.running && !g_pipeline.stop.load());
    if (g_pipeline.pass_due && row == g_pipeline.opened && row == g_pipeline.first_row &&
        g_pipeline.first_file != plat::NO_FILE) {
        // The row the caller opened and handed over.
        *length = g_pipeline.work[row].length;
        return plat::REFUSED_NONE;
    }
    assert(row == g_pipeline.opened + 1 && !g_pipeline.pass_due);
    g_pipeline.opened = row;
    g_pipeline.point.change([row] { g_pipeline.current = row; });
    // Once claims are closed, no row past the last one claimed is claimed:
    // such a row is the caller's.
    int state = WORK_WAITING;
    plat::RegularRefusal refusal = plat::REFUSED_NONE;
    wait_for_row(row, UINT64_MAX, [row, &state, &refusal](const RowWork& w) {
        state = w.state;
        refusal = w.refusal;
        return state != WORK_WAITING || (g_pipeline.claims_closed && row >= g_pipeline.next_row);
    });
    if (state == WORK_WAITING) return plat::REFUSED_NOT_NOW;
    if (state == WORK_REFUSED) return refusal;
    g_pipeline.pass_due = true;
    *length = g_pipeline.work[row].length;  // written before WORK_READING
    return plat::REFUSED_NONE;
}

PassResult pipeline_pass(int row, std::uint64_t expected_size, const PassConsole& io) {
    assert(on_caller() && g_pipeline.running);
    assert(row == g_pipeline.opened && g_pipeline.pass_due);
    g_pipeline.pass_due = false;
    const std::uint64_t every = progress_interval(expected_size);
    io.escape(io.context);  // forget a press that ended before the pass
    unsigned dots = 0;
    // What the caller last saw of the row (the count only grows; a final
    // state stays).
    std::uint64_t bytes = 0;
    int state = WORK_READING;
    auto seen = [&bytes, &state](std::uint64_t reads) {
        return [&bytes, &state, reads](const RowWork& w) {
            bytes = w.bytes;
            state = w.state;
            return count_final(state) || bytes >= reads;
        };
    };
    // The moments of the single-threaded pass, each once the row has been
    // read that far.
    for (std::uint64_t moment = every;; moment += every) {
        if (!count_final(state) && bytes < moment) {
            RowWork& w = g_pipeline.work[row];
            if (!g_pipeline.point.read([&] { return seen(moment)(w); })) {
                if (io.idle) io.idle(io.context);
                wait_for_row(row, moment, seen(moment));
            }
        }
        if (count_final(state) && moment > bytes + 1) break;
        if (!progress_moment(io, &dots)) return PassResult{PASS_ESCAPED, nullptr};
    }
    // The count is final: the row was read to its end or to a failed read.
    if (state != WORK_DONE && state != WORK_READ_FAILED) {
        auto settled = [&state](const RowWork& w) {
            state = w.state;
            return state == WORK_DONE || state == WORK_READ_FAILED;
        };
        RowWork& w = g_pipeline.work[row];
        if (!g_pipeline.point.read([&] { return settled(w); })) {
            if (io.idle) io.idle(io.context);
            wait_for_row(row, UINT64_MAX, settled);
        }
    }
    if (state == WORK_READ_FAILED) return PassResult{PASS_READ_FAILED, nullptr};
    return PassResult{PASS_DIGESTED, &g_pipeline.work[row].digest};
}

void pipeline_finish() {
    if (!g_pipeline.running) return;
    assert(on_caller());
    stop_lanes();
    // A digester never waits for anything but its rings and ends at once.
    if (g_pipeline.grouped) {
        plat::thread_join(&g_pipeline.group_digester);
    } else {
        for (int i = 0; i < g_pipeline.lanes; ++i) plat::thread_join(&g_pipeline.lane[i].digester);
    }
    // A reader ends as soon as its open, read or close returns.  One that is
    // still inside one after the grace (a read that may never return) is
    // left to end by itself.
    auto all = [](bool in_io_will_do) {
        return [in_io_will_do] {
            for (int i = 0; i < g_pipeline.lanes; ++i) {
                const ReaderPlace place = g_pipeline.lane[i].place;
                if (place != READER_ENDED && !(in_io_will_do && place == READER_IN_IO)) return false;
            }
            return true;
        };
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PIPELINE_GRACE_MS);
    if (!g_pipeline.point.wait_until(all(false), deadline)) g_pipeline.point.wait(all(true));
    for (int i = 0; i < g_pipeline.lanes; ++i) {
        Lane& lane = g_pipeline.lane[i];
        if (g_pipeline.point.read([&lane] { return lane.place == READER_ENDED; })) {
            plat::thread_join(&lane.reader);
        } else {
            plat::thread_leave(&lane.reader);
            g_pipeline.left_behind = true;
        }
    }
    g_pipeline.running = false;
}
