// A lone argument that reads as a listing: `LumoMD5 md5sums.txt` checks the
// listing that another tool wrote under a name of its own, instead of
// digesting that one file into the default listing.
//
// The file reads as a listing when the listing reader passes over every line
// of it (blank, a comment) or reads it as an entry, and at least one is an
// entry.  Only a regular file is looked at, and only its
// first SNIFF_BYTES_CAP bytes of text: a file with more is no listing here.
// Lines are read and judged as the listing reader reads them, in pieces of
// at most 511 characters.
#include <cstring>

#include "checksum.h"
#include "platform.h"
#include "text_file.h"

namespace {

constexpr std::size_t SNIFF_BYTES_CAP = 1024 * 1024;

bool has_wildcard(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

// Reads the open listing to its end, or to its first line of another kind.
bool reads_as_listing(const ListingVariant& variant, plat::TextReader* reader) {
    static char line[LINE_CAP];
    std::size_t seen = 0;
    bool entry_seen = false;
    bool first = true;
    int got;
    while ((got = plat::text_read_line(reader, line, static_cast<int>(sizeof line))) >= 0) {
        seen += static_cast<std::size_t>(got);
        if (seen > SNIFF_BYTES_CAP) return false;
        bool bom;
        ListedEntry entry;
        switch (read_listing_line(variant, line, static_cast<std::size_t>(got), first, &bom, &entry)) {
        case LISTING_LINE_PASSED_OVER: break;
        case LISTING_LINE_ENTRY: entry_seen = true; break;
        case LISTING_LINE_FOREIGN: return false;
        }
        first = false;
    }
    return entry_seen && !plat::text_read_failed(reader);
}

}  // namespace

const char* lone_listing(const ListingVariant& variant, int argc, const char* const* argv) {
    if (argc != 2) return nullptr;
    const char* path = argv[1];
    if (is_listing_name(variant, path) || has_wildcard(path)) return nullptr;
    plat::RegularRefusal why;
    plat::FileHandle file = plat::file_open_regular(path, &why);
    if (file == plat::NO_FILE) return nullptr;
    static plat::TextReader reader;
    plat::text_attach_read(&reader, file);
    const bool listing = reads_as_listing(variant, &reader);
    plat::text_close_read(&reader);
    return listing ? path : nullptr;
}
