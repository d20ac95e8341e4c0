// MD5 as the digest pass drives it.
#include <cassert>

#include "checksum.h"
#include "md5.h"
#include "md5_multi.h"

namespace {

static_assert(sizeof(Md5Context) <= sizeof(EngineState::storage), "MD5 state must fit the engine state");

Md5Context* context(EngineState* state) { return reinterpret_cast<Md5Context*>(state->storage); }
const Md5Context* context(const EngineState* state) { return reinterpret_cast<const Md5Context*>(state->storage); }

void begin(EngineState* state) { md5_reset(context(state)); }

void feed(EngineState* state, const unsigned char* bytes, std::size_t length) {
    // md5_feed counts in 32 bits; a pass hands over at most one read buffer,
    // but stay correct for any length.
    while (length > 0) {
        std::uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(length);
        md5_feed(context(state), bytes, piece);
        bytes += piece;
        length -= piece;
    }
}

void finish(EngineState* state, Digest* digest) { md5_final(context(state), digest->md5); }

// md5_feed keeps up to one whole block pending: 0 or 64 bytes pending is a
// boundary.
std::size_t group_gap(const EngineState* state) {
    const std::uint32_t partial = context(state)->pending % MD5_BLOCK_SIZE;
    return partial == 0 ? 0 : MD5_BLOCK_SIZE - partial;
}

// The streams go through the lanes of a group, MD5_LANES at a time, and come
// back as scalar states with nothing pending.
void group_feed(EngineState* const* states, const unsigned char* const* data, int streams, std::size_t blocks) {
    for (int first = 0; first < streams; first += static_cast<int>(MD5_LANES)) {
        const int end = streams - first < static_cast<int>(MD5_LANES) ? streams : first + static_cast<int>(MD5_LANES);
        Md5Lanes group{};
        const unsigned char* lanes[MD5_LANES] = {};
        for (int i = first; i < end; ++i) {
            const std::size_t lane = static_cast<std::size_t>(i - first);
            const bool put = md5_lanes_put(&group, lane, context(states[i]));
            assert(put);
            (void)put;
            lanes[lane] = data[i];
        }
        md5_lanes_blocks(&group, lanes, blocks);
        for (int i = first; i < end; ++i) md5_lanes_take(&group, static_cast<std::size_t>(i - first), context(states[i]));
    }
}

}  // namespace

// MD5 cannot be digested in pieces, but several streams go side by side.
const DigestEngine MD5_ENGINE = {begin, feed, finish, nullptr, nullptr, MD5_BLOCK_SIZE,
                                 md5_lanes_worth_grouping, group_gap, group_feed};
