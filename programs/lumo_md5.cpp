// LumoMD5: the checksum listing program bound to the MD5 engine.
#include "checksum.h"
#include "platform.h"

int main(int argc, char** argv) {
    plat::process_start();
    return plat::exit_status(checksum_main(LUMO_MD5_VARIANT, MD5_ENGINE, argc, argv));
}
