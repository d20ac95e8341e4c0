// The files a create run writes to, which its collection leaves out: the
// listing (an earlier file of its name, under whatever other name or link a
// mask finds it) and the file that standard output goes to.
#include <cstring>

#include "checksum.h"
#include "platform.h"

namespace {

struct RunOutputs {
    const char* listing_path;     // as the run will open it
    bool known;                   // the identities below have been looked up
    bool listing_exists;
    bool output_is_file;
    plat::FileIdentity listing;
    plat::FileIdentity output;
};
RunOutputs g_outputs;

}  // namespace

void run_outputs_note(const char* listing_path) {
    g_outputs.listing_path = listing_path;
    g_outputs.known = false;
}

bool is_run_output(const char* folder, std::size_t folder_length, const char* name,
                   const plat::FileIdentity* identity) {
    // Looked up at the first match that is to be kept, so that a run that
    // collects nothing asks nothing.
    if (!g_outputs.known) {
        g_outputs.known = true;
        g_outputs.listing_exists =
            g_outputs.listing_path && plat::file_identity(g_outputs.listing_path, &g_outputs.listing);
        g_outputs.output_is_file = plat::output_identity(&g_outputs.output);
    }
    if (!g_outputs.listing_exists && !g_outputs.output_is_file) return false;
    plat::FileIdentity match;
    if (identity) {
        match = *identity;
    } else {
        static char path[OPEN_PATH_CAP];
        const std::size_t name_length = std::strlen(name);
        if (folder_length + name_length >= sizeof path) return false;  // such a path is never opened either
        std::memcpy(path, folder, folder_length);
        std::memcpy(path + folder_length, name, name_length + 1);
        if (!plat::file_identity(path, &match)) return false;
    }
    return (g_outputs.listing_exists && plat::same_file(match, g_outputs.listing)) ||
           (g_outputs.output_is_file && plat::same_file(match, g_outputs.output));
}
