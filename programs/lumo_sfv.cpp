// LumoSFV: the checksum listing program bound to the CRC-32 engine.
#include "checksum.h"
#include "crc32.h"
#include "platform.h"

namespace {

std::uint32_t* crc_register(EngineState* state) { return reinterpret_cast<std::uint32_t*>(state->storage); }

void begin(EngineState* state) { *crc_register(state) = CRC32_INITIAL; }

void feed(EngineState* state, const unsigned char* bytes, std::size_t length) {
    *crc_register(state) = crc32_update_block(*crc_register(state), bytes, length);
}

void finish(EngineState* state, Digest* digest) { digest->crc = crc32_finish(*crc_register(state)); }

// A piece is the register of its bytes from 0; it joins as
// register = shift(register, length) ^ piece.
void piece(const unsigned char* bytes, std::size_t length, EnginePiece* out) {
    out->value[0] = crc32_update_block(0, bytes, length);
}

void join(EngineState* state, const EnginePiece& piece, std::size_t length) {
    *crc_register(state) = crc32_shift(*crc_register(state), length) ^ piece.value[0];
}

const DigestEngine CRC32_ENGINE = {begin, feed, finish, piece, join};

}  // namespace

int main(int argc, char** argv) {
    plat::process_start();
    return plat::exit_status(checksum_main(LUMO_SFV_VARIANT, CRC32_ENGINE, argc, argv));
}
