// A lane: its reader claims rows in order, opens and reads them; its
// digester feeds the blocks that come through the lane's ring to the
// rows' engines.  A row of at most one block is read and digested by the
// reader alone, a long one (with helpers to spare) split with its helpers
// (pipeline_split.cpp).  With grouped lanes the group digester
// (pipeline_group.cpp) feeds every lane's ring in place of their digesters.
//
// The ring wakes a side only at half a ring: a reader that finds it full
// sleeps until half of it is free, a digester that finds it empty until
// half of it is filled, a row's end is in it, or the reader is done.  Those
// are the sleepers' predicates, and each change wakes the other side exactly
// when its predicate holds.
#include <cassert>

#include "pipeline_state.h"

namespace {

// The next row for a lane's reader, opened; -1 when none is left, the run
// stops, or a lane was short of descriptors or memory.
int claim_row(Lane& lane, plat::FileHandle* file, bool* parallel) {
    Pipeline& p = g_pipeline;
    for (;;) {
        int row = -1;
        p.point.wait_then_change(
            [&p] {
                return p.stop.load() || p.claims_closed || p.next_row >= p.rows ||
                       p.next_row < p.current + p.rows_ahead;
            },
            [&p, &row] {
                if (p.stop.load() || p.claims_closed || p.next_row >= p.rows) return;
                row = p.next_row++;
            });
        if (row < 0) return -1;
        assert(row > lane.last_row);
        lane.last_row = row;
        std::uint64_t length = 0;
        plat::RegularRefusal refusal;
        {
            InIo marked(lane);
            refusal = p.source.open(p.source.context, row, file, &length);
        }
        PIPELINE_HOOK(HOOK_STEP);
        if (refusal != plat::REFUSED_NONE) {
            // After a refusal for now no lane opens another row.
            publish_refusal(row, refusal);
            if (refusal == plat::REFUSED_NOT_NOW) return -1;
            continue;
        }
        *parallel = p.source.reads_in_parallel(p.source.context, *file);
        if (!*parallel) {
            // One file at a time on such storage: this one when its turn comes.
            bool stopped = false;
            p.point.wait([&p, row, &stopped] {
                stopped = p.stop.load();
                return stopped || p.current >= row;
            });
            if (stopped) {
                close_row(lane, *file);
                return -1;
            }
        }
        RowWork& w = p.work[row];
        p.engine->begin(&w.engine);
        p.point.change([&w, length] {
            assert(w.state == WORK_WAITING);
            w.length = length;
            w.state = WORK_READING;
        });
        return row;
    }
}

// Whether a sleeping reader may go on: half its ring is free (or the run
// stops).  Under the lane's point.
bool reader_may_go(const Lane& lane) {
    return g_pipeline.stop.load() || lane.produced - lane.released <= lane.ring_slots / 2;
}

// The ring's counts.  Under the lane's point.
void check_ring(const Lane& lane) {
    assert(0 <= lane.released && lane.released <= lane.produced);
    assert(lane.produced - lane.released <= lane.ring_slots);
    assert(0 <= lane.ends_filled && lane.ends_filled <= lane.produced - lane.released);
    (void)lane;
}

// The reader's next slot once it is free, or -1 when the run stops.  The
// reader keeps its own count and the digester's as last seen (which only
// grows): while that leaves room it needs no look.
int free_slot(Lane& lane) {
    const std::int64_t ring = lane.ring_slots;
    if (lane.mine_produced - lane.seen_released == ring) {
        const bool full = lane.own_point.read([&lane, ring] {
            lane.seen_released = lane.released;
            return lane.produced - lane.released == ring;
        });
        if (full) {
            lane.own_point.wait([&lane] {
                lane.seen_released = lane.released;
                return reader_may_go(lane);
            });
        }
    }
    if (g_pipeline.stop.load()) return -1;
    return static_cast<int>(lane.mine_produced % ring);
}

void fill_slot(Lane& lane, int slot, int row, std::size_t length) {
    digester_point(lane).change(
        [&lane, slot, row, length] {
            assert(lane.produced - lane.released < lane.ring_slots);
            assert(slot == lane.produced % lane.ring_slots && lane.produced == lane.mine_produced);
            lane.slots[slot].row = row;
            lane.slots[slot].length = length;
            ++lane.produced;
            if (length == 0) ++lane.ends_filled;
            check_ring(lane);
            lane.seen_released = lane.released;
        },
        [&lane] { return digester_may_go(lane); });
    ++lane.mine_produced;
}

// The source's read of a row into `buffer`, marked as such for
// pipeline_finish; the bytes it brings counted in `bytes` and published
// with the end of the mark (one hold of the pipeline's point for both).
std::int64_t read_block(Lane& lane, int row, plat::FileHandle file, unsigned char* buffer, std::uint64_t* bytes) {
    set_place(lane, READER_IN_IO);
    const std::int64_t got = g_pipeline.source.read(g_pipeline.source.context, file, buffer, PIPELINE_BLOCK_CAP);
    if (got > 0) {
        *bytes += static_cast<std::uint64_t>(got);
        publish_bytes(row, *bytes, &lane);
    } else {
        set_place(lane, READER_RUNS);
    }
    return got;
}

// Reads one claimed row to its end or to a read that fails, or until the
// run stops.
void read_row(Lane& lane, int row, plat::FileHandle file) {
    RowWork& w = g_pipeline.work[row];
    const bool alone = w.length <= PIPELINE_BLOCK_CAP;
    std::uint64_t bytes = 0;
    for (;;) {
        PIPELINE_HOOK(HOOK_STEP);
        if (g_pipeline.stop.load()) break;
        int slot = -1;
        unsigned char* buffer = g_own[lane.index];
        if (!alone) {
            slot = free_slot(lane);
            if (slot < 0) break;
            buffer = g_pool[lane.ring_base + slot];
        }
        const std::int64_t got = read_block(lane, row, file, buffer, &bytes);
        if (got > 0) {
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
            publish_state(row, got == 0 ? WORK_DONE : WORK_READ_FAILED);
            return;
        }
        // The row's end slot follows its blocks through the ring; the
        // digest is finished (or, after a failed read, dropped) once they
        // are all joined.
        publish_state(row, got == 0 ? WORK_READ_ALL : WORK_READ_FAILED);
        fill_slot(lane, slot, row, 0);
        return;
    }
    close_row(lane, file);
}

void read_claimed(Lane& lane, int row, plat::FileHandle file, bool parallel) {
    const Pipeline& p = g_pipeline;
    int helpers = 0;
    if (p.helpers_per_lane > 0 && parallel && p.source.read_at && p.engine->join &&
        p.work[row].length >= PIPELINE_SPLIT_BYTES) {
        helpers = helpers_ready(lane);
    }
    if (helpers > 0) {
        read_row_split(lane, row, file, helpers);
    } else {
        read_row(lane, row, file);
    }
}

}  // namespace

bool digester_may_go(const Lane& lane) {
    return g_pipeline.stop.load() || lane.reader_done || lane.ends_filled > 0 ||
           lane.produced - lane.released >= lane.ring_slots / 2;
}

void release_slots(Lane& lane, std::int64_t released, bool end) {
    lane.own_point.change(
        [&lane, released, end] {
            assert(released > lane.released);
            lane.released = released;
            if (end) --lane.ends_filled;
            check_ring(lane);
        },
        [&lane] { return reader_may_go(lane); });
}

void finish_row(int row) {
    RowWork& w = g_pipeline.work[row];
    // The row's state is READ_ALL or READ_FAILED, set before its end slot.
    const bool failed = g_pipeline.point.read([&w] { return w.state == WORK_READ_FAILED; });
    if (failed) return;
    g_pipeline.engine->finish(&w.engine, &w.digest);
    publish_state(row, WORK_DONE);
}

void close_row(Lane& lane, plat::FileHandle file) {
    InIo marked(lane);
    g_pipeline.source.close(g_pipeline.source.context, file);
}

void reader_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    PIPELINE_THREAD(ROLE_READER, lane.index);
    Pipeline& p = g_pipeline;
    plat::FileHandle file;
    int row;
    if (lane.index == 0 && p.first_file != plat::NO_FILE) {
        row = p.first_row;
        lane.last_row = row;
        p.engine->begin(&p.work[row].engine);
        publish_state(row, WORK_READING);
        read_claimed(lane, row, p.first_file, p.source.reads_in_parallel(p.source.context, p.first_file));
    }
    bool parallel = true;
    while ((row = claim_row(lane, &file, &parallel)) >= 0) read_claimed(lane, row, file, parallel);
    helpers_end(lane);
    end_digester(lane);
    set_place(lane, READER_ENDED);
}

// Tells a lane's digester that no block will come.
void end_digester(Lane& lane) {
    digester_point(lane).change([&lane] { lane.reader_done = true; });
}

// A lane's digester: feeds the filled slots in ring order to their rows'
// engines, finishes a row's digest at its end slot, and releases the slots.
void digester_main(void* lane_record) {
    Lane& lane = *static_cast<Lane*>(lane_record);
    PIPELINE_THREAD(ROLE_DIGESTER, lane.index);
    const std::int64_t ring = lane.ring_slots;
    std::int64_t n = 0;         // the next slot to digest: `released`, which only this thread moves
    std::int64_t produced = 0;  // the reader's count as last seen
    for (;;) {
        if (n == produced) {
            bool done = false;
            auto look = [&lane, &produced, &done] {
                produced = lane.produced;
                done = lane.reader_done;
                return produced > lane.released;
            };
            if (!digester_point(lane).read(look)) {
                digester_point(lane).wait([&lane, &look] {
                    look();
                    return digester_may_go(lane);
                });
            }
            if (g_pipeline.stop.load()) return;
            if (n == produced) {
                if (done) return;
                continue;
            }
        }
        PIPELINE_HOOK(HOOK_STEP);
        if (g_pipeline.stop.load()) return;
        const int index = static_cast<int>(n % ring);
        const Slot& slot = lane.slots[index];  // written before `produced` counted it
        RowWork& w = g_pipeline.work[slot.row];
        const bool end = slot.length == 0;
        if (!end) {
            g_pipeline.engine->feed(&w.engine, g_pool[lane.ring_base + index], slot.length);
        } else {
            finish_row(slot.row);
        }
        ++n;
        release_slots(lane, n, end);
    }
}
