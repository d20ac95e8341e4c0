// LumoSFV: the checksum listing program bound to the CRC-32 engine.
#include "checksum.h"
#include "platform.h"

int main(int argc, char** argv) {
    plat::process_start();
    return plat::exit_status(checksum_main(LUMO_SFV_VARIANT, CRC32_ENGINE, argc, argv));
}
