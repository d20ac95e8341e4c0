// MD5 as the digest pass drives it.
#include "checksum.h"
#include "md5.h"

namespace {

static_assert(sizeof(Md5Context) <= sizeof(EngineState::storage), "MD5 state must fit the engine state");

Md5Context* context(EngineState* state) { return reinterpret_cast<Md5Context*>(state->storage); }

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

}  // namespace

// MD5 cannot be digested in pieces.
const DigestEngine MD5_ENGINE = {begin, feed, finish, nullptr, nullptr};
