// The whole program: the command line, the collection of the files, and
// the run it selects.
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

namespace {

const char* const HELP_SWITCHES[] = {"-?", "/?", "-h", "-H", "/h", "/H"};

bool is_help_switch(const char* text) {
    for (const char* s : HELP_SWITCHES) {
        if (std::strcmp(text, s) == 0) return true;
    }
    return false;
}

}  // namespace

int checksum_main(const ListingVariant& variant, const DigestEngine& engine, int argc, const char* const* argv) {
    // Names and messages are in the system's ANSI code page, as the search
    // and the command line give them.
    plat::console_text_in_ansi();
    if (argc < 2 || is_help_switch(argv[1])) {
        show_usage(variant);
        return 0;
    }
    // The listing path is the first argument that is a listing name, used
    // as typed, whatever its length (the system decides whether it opens).
    // A lone argument that reads as a listing is checked, whatever its name.
    const char* lone = lone_listing(variant, argc, argv);
    const char* listing_path = lone;
    for (int i = 1; i < argc && !listing_path; ++i) {
        if (is_listing_name(variant, argv[i])) listing_path = argv[i];
    }
    static FileTable table;
    table.count = 0;
    table.turned_away = false;
    table.left_out_count = 0;
    if (!listing_path) listing_path = variant.default_listing;
    run_outputs_note(listing_path);
    bool mask_seen = !lone && collect_files(variant, argc - 1, argv + 1, &table);

    plat::keys_open();
    int status = mask_seen ? run_create(variant, engine, &table, listing_path)
                           : run_verify(variant, engine, &table, listing_path);
    plat::console_flush();
    plat::keys_close();
    return status;
}
