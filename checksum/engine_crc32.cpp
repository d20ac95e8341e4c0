// CRC-32 as the digest pass drives it.
#include "checksum.h"
#include "crc32.h"

namespace {

// This engine's whole running state is one 32-bit register at the start of storage; the functions
// below reach it only through crc_register.
static_assert(sizeof(std::uint32_t) <= sizeof(EngineState::storage), "the CRC register must fit the engine state");

std::uint32_t* crc_register(EngineState* state) { return reinterpret_cast<std::uint32_t*>(state->storage); }
const std::uint32_t* crc_register(const EngineState* state) {
    return reinterpret_cast<const std::uint32_t*>(state->storage);
}

void begin(EngineState* state) { *crc_register(state) = CRC32_INITIAL; }

void feed(EngineState* state, const unsigned char* bytes, std::size_t length) {
    *crc_register(state) = crc32_update_block(*crc_register(state), bytes, length);
}

void finish(EngineState* state, Digest* digest) { digest->crc = crc32_finish(*crc_register(state)); }

// A piece's register starts at 0, as crc32_join takes it.
void begin_piece(EngineState* piece) { *crc_register(piece) = 0; }

// The piece's bytes must directly follow those already in state, so pieces are joined in stream
// order; only state's register changes.
void join(EngineState* state, const EngineState* piece, std::uint64_t piece_length) {
    *crc_register(state) = crc32_join(*crc_register(state), *crc_register(piece), piece_length);
}

}  // namespace

// Unlike MD5_ENGINE, this engine fills the begin_piece and join slots, so one stream can be
// digested in pieces, and leaves the grouping slots 0 and null.
const DigestEngine CRC32_ENGINE = {begin, feed, finish, begin_piece, join, 0, nullptr, nullptr, nullptr};
