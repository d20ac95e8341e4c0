// cuevert <file1> <file2>: converts a SAMI subtitle file into a SubRip file.
#include "cuevert.h"
#include "platform.h"

int main(int argc, char** argv) {
    plat::process_start();
    return plat::exit_status(cuevert_main(argc, argv));
}
