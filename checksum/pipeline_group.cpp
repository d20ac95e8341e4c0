// The group digester: with an engine that digests several streams side by
// side, one thread feeds the filled slots of every lane's ring in place of
// the lanes' own digesters.  Each step takes the oldest unfed slot of every
// lane that has one; where at least GROUP_MIN_STREAMS of them hold whole
// blocks, the same number of whole blocks of each goes through the engine's
// group feed in one call, and the bytes around them (up to a block boundary,
// a slot's last partial block) are fed to each row's state alone.  Fewer
// rows than that, a row alone above all, are fed alone, slot by slot, as a
// lane's digester would.  Each lane's slots are fed and released in ring
// order, so every row's bytes reach its state in order whichever way they
// go.
//
// The rings are all guarded by the pipeline's group_point, so this thread
// sleeps on the one point for all of them: while some ring holds a filled
// slot it does not sleep at all; when every ring is empty it sleeps until a
// lane's digester would be woken (half a ring filled, a row's end, its
// reader done), every lane's reader is done, or the run stops.
#include <cassert>

#include "pipeline_state.h"

namespace {

// Fewer rows than this go faster alone: a group step costs about as much
// as two streams fed alone.
constexpr int GROUP_MIN_STREAMS = 3;

// The group digester's own view of a lane.
struct Stream {
    std::int64_t next = 0;      // the next slot to feed: the lane's `released`, which only this thread moves
    std::int64_t produced = 0;  // the reader's count as last seen
    std::size_t offset = 0;     // bytes of slot `next` fed so far
};

// Under the group point: notes every lane's count; whether some ring holds
// a filled slot (`any`), and whether this thread may go on (what it sleeps
// for, see above).
bool look(Stream* streams, int* lanes, bool* any) {
    const Pipeline& p = g_pipeline;
    *lanes = p.group_lanes;
    *any = false;
    bool wake = false;
    bool all_done = p.group_sealed;
    for (int i = 0; i < *lanes; ++i) {
        const Lane& lane = p.lane[i];
        streams[i].produced = lane.produced;
        if (lane.produced > lane.released) {
            *any = true;
            if (digester_may_go(lane)) wake = true;
        }
        if (!lane.reader_done) all_done = false;
    }
    return wake || all_done || p.stop.load();
}

// Slot `next` of the lane is fed through: released.
void release(Lane& lane, Stream& s, bool end) {
    ++s.next;
    s.offset = 0;
    release_slots(lane, s.next, end);
}

// One step over every lane with a filled slot.
void step(Stream* streams, int lanes) {
    const Pipeline& p = g_pipeline;
    const DigestEngine& engine = *p.engine;
    const std::size_t unit = engine.group_block;
    int member[PIPELINE_LANE_CAP];
    EngineState* states[PIPELINE_LANE_CAP];
    const unsigned char* data[PIPELINE_LANE_CAP];
    int members = 0;
    std::size_t blocks = 0;  // whole blocks that every member holds
    for (int i = 0; i < lanes; ++i) {
        Stream& s = streams[i];
        if (s.next == s.produced) continue;
        PIPELINE_HOOK(HOOK_STEP);
        Lane& lane = g_pipeline.lane[i];
        const int index = static_cast<int>(s.next % lane.ring_slots);
        const Slot& slot = lane.slots[index];  // written before `produced` counted it
        if (slot.length == 0) {
            finish_row(slot.row);
            release(lane, s, true);
            continue;
        }
        EngineState* state = &g_pipeline.work[slot.row].engine;
        const unsigned char* block = g_pool[lane.ring_base + index];
        std::size_t left = slot.length - s.offset;
        // Up to the state's block boundary alone.
        const std::size_t gap = engine.group_gap(state);
        if (gap > 0) {
            const std::size_t some = gap < left ? gap : left;
            engine.feed(state, block + s.offset, some);
            s.offset += some;
            left -= some;
        }
        if (left >= unit) {
            const std::size_t whole = left / unit;
            if (members == 0 || whole < blocks) blocks = whole;
            member[members] = i;
            states[members] = state;
            data[members] = block + s.offset;
            ++members;
        } else {
            if (left > 0) engine.feed(state, block + s.offset, left);
            release(lane, s, false);
        }
    }
    const bool grouped = members >= GROUP_MIN_STREAMS;
    if (grouped) {
        PIPELINE_HOOK(HOOK_STEP);
        engine.group_feed(states, data, members, blocks);
    }
    for (int k = 0; k < members; ++k) {
        Stream& s = streams[member[k]];
        Lane& lane = g_pipeline.lane[member[k]];
        const int index = static_cast<int>(s.next % lane.ring_slots);
        const std::size_t length = lane.slots[index].length;
        if (grouped) {
            s.offset += blocks * unit;
            // Whole blocks left wait for the next step; a last partial
            // block is fed alone.
            if (length - s.offset >= unit) continue;
        }
        if (length > s.offset) engine.feed(states[k], g_pool[lane.ring_base + index] + s.offset, length - s.offset);
        release(lane, s, false);
    }
}

}  // namespace

void group_digester_main(void*) {
    PIPELINE_THREAD(ROLE_GROUP_DIGESTER, 0);
    Pipeline& p = g_pipeline;
    Stream streams[PIPELINE_LANE_CAP];
    for (;;) {
        int lanes = 0;
        bool any = false;
        if (!p.group_point.read([&] {
                look(streams, &lanes, &any);
                return any;
            })) {
            p.group_point.wait([&] { return look(streams, &lanes, &any); });
        }
        if (p.stop.load()) return;
        if (!any) return;  // every lane's reader is done and every ring empty
        step(streams, lanes);
    }
}
