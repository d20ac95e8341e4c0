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

const DigestEngine CRC32_ENGINE = {begin, feed, finish};

}  // namespace

int main(int argc, char** argv) {
    plat::process_start();
    return plat::exit_status(checksum_main(LUMO_SFV_VARIANT, CRC32_ENGINE, argc, argv));
}
