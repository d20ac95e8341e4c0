// A long row read by a lane's reader and its helpers at several offsets at
// once (see Helper in pipeline_state.h), for an engine that digests in
// pieces.  The reader and each helper hand blocks to each other through the
// helper's point: the reader allows blocks, the helper answers them.
#include <cassert>

#include "pipeline_state.h"

unsigned char g_helper_own[PIPELINE_LANE_CAP][PIPELINE_HELPER_CAP][PIPELINE_BLOCK_CAP];  // the helpers' blocks

namespace {

// A reader and its helpers read blocks side by side and wait for each other
// block by block: each looks this often before it sleeps (a sleep and a
// wake-up per block would cost more than the read).  Split rows are read
// only where processors are to spare, so the looks cost no one.
constexpr int HELPER_SPINS = 2048;

void helper_main(void* helper_record) {
    Helper& h = *static_cast<Helper*>(helper_record);
    PIPELINE_THREAD(ROLE_HELPER, h.number);
    std::int64_t served = 0;  // `answered`, which only this thread moves
    for (;;) {
        std::int64_t allowed = 0;
        bool quit = false;
        h.point.wait(
            [&h, &allowed, &quit, served] {
                allowed = h.allowed;
                quit = h.quit;
                return allowed > served || quit;
            },
            HELPER_SPINS);
        if (allowed == served) return;  // told to quit, nothing allowed
        // The row's place was written with `allowed`, while this thread was idle.
        const int slot = static_cast<int>(served % HELPER_AHEAD);
        const std::uint64_t block_index =
            static_cast<std::uint64_t>(served - h.row_base) * static_cast<std::uint64_t>(h.round) +
            static_cast<std::uint64_t>(h.position);
        const std::int64_t got = g_pipeline.source.read_at(g_pipeline.source.context, h.file, h.block,
                                                           PIPELINE_BLOCK_CAP, PIPELINE_BLOCK_CAP * block_index);
        PIPELINE_HOOK(HOOK_STEP);
        if (got > 0) {
            g_pipeline.engine->begin_piece(&h.piece[slot]);
            g_pipeline.engine->feed(&h.piece[slot], h.block, static_cast<std::size_t>(got));
        }
        ++served;
        h.point.change([&h, slot, got, served] {
            h.got[slot] = got;
            h.answered = served;
            assert(h.answered <= h.allowed);
        });
    }
}

void helper_allow(Helper& h, std::int64_t blocks) {
    h.point.change([&h, blocks] {
        assert(blocks >= h.allowed);
        h.allowed = blocks;
    });
}

// Waits until the helper has answered `blocks` blocks.  Meanwhile the reader
// counts as inside a read itself: a read that does not return holds both.
void helper_wait_answers(Lane& lane, Helper& h, std::int64_t blocks) {
    if (h.point.read([&h, blocks] { return h.answered >= blocks; })) return;
    InIo marked(lane);
    h.point.wait([&h, blocks] { return h.answered >= blocks; }, HELPER_SPINS);
}

std::int64_t read_block_at(Lane& lane, plat::FileHandle file, unsigned char* buffer, std::uint64_t offset) {
    InIo marked(lane);
    return g_pipeline.source.read_at(g_pipeline.source.context, file, buffer, PIPELINE_BLOCK_CAP, offset);
}

}  // namespace

// The lane's helpers, started at the first row that wants them: how many
// run (0: the rows are read by the reader alone).
int helpers_ready(Lane& lane) {
    if (!lane.helpers_tried) {
        lane.helpers_tried = true;
        while (lane.helpers_started < g_pipeline.helpers_per_lane) {
            Helper& h = lane.helpers[lane.helpers_started];
            // Not running: the start hands these over.
            h.quit = false;
            h.allowed = 0;
            h.answered = 0;
            h.number = lane.helpers_started + 1;
            h.block = g_helper_own[lane.index][lane.helpers_started];
            if (!plat::thread_start(&h.thread, helper_main, &h)) break;
            ++lane.helpers_started;
        }
    }
    return lane.helpers_started;
}

void helpers_end(Lane& lane) {
    for (int j = 0; j < lane.helpers_started; ++j) {
        Helper& h = lane.helpers[j];
        h.point.change([&h] {
            assert(h.answered == h.allowed);
            h.quit = true;
        });
        plat::thread_join(&h.thread);
    }
    lane.helpers_started = 0;
    lane.helpers_tried = false;
}

// Reads a long row with the lane's helpers.  The row ends at the first block
// in block order that is not whole.  A short block is followed by one more
// read at its end, as a lone reader's next read would be: nothing there ends
// the row, a failure fails it, and bytes there (the file grew meanwhile) are
// not taken.
void read_row_split(Lane& lane, int row, plat::FileHandle file, int helpers) {
    RowWork& w = g_pipeline.work[row];
    const DigestEngine& engine = *g_pipeline.engine;
    unsigned char* own = g_own[lane.index];
    constexpr std::int64_t whole = static_cast<std::int64_t>(PIPELINE_BLOCK_CAP);
    // Every helper is idle: they have answered all they were allowed.
    const std::int64_t base = lane.helpers[0].point.read([&lane] { return lane.helpers[0].allowed; });
    for (int j = 0; j < helpers; ++j) {
        Helper& h = lane.helpers[j];
        h.point.change([&h, file, base, j, helpers] {
            assert(h.answered == h.allowed && h.allowed == base);
            h.file = file;
            h.row_base = base;
            h.position = j + 1;
            h.round = helpers + 1;
            h.allowed = base + HELPER_AHEAD;
        });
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
                got = h.got[slot];  // written before `answered` counted block m
                if (got > 0) engine.join(&w.engine, &h.piece[slot], static_cast<std::uint64_t>(got));
            }
            if (got > 0) {
                bytes += static_cast<std::uint64_t>(got);
                publish_bytes(row, bytes);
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
    for (int j = 0; j < helpers; ++j) {
        Helper& h = lane.helpers[j];
        helper_wait_answers(lane, h, h.point.read([&h] { return h.allowed; }));
    }
    close_row(lane, file);
    if (end > 0) return;
    if (end == 0) engine.finish(&w.engine, &w.digest);
    publish_state(row, end == 0 ? WORK_DONE : WORK_READ_FAILED);
}
