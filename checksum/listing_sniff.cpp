// A lone argument that reads as a listing: `LumoMD5 md5sums.txt` checks the
// listing that another tool wrote under a name of its own, instead of
// digesting that one file into the default listing.
//
// The file reads as a listing when every line of it is blank, a comment or
// an entry line that the verify run reads (the variant's read_entry), and at
// least one is an entry.  Only a regular file is looked at, and only its
// first SNIFF_BYTES_CAP bytes of text: a file with more is no listing here.
// Lines are read and judged as the listing reader reads them, in pieces of
// at most 511 characters.
#include <cstring>

#include "checksum.h"
#include "platform.h"
#include "text_file.h"

namespace {

constexpr std::size_t SNIFF_BYTES_CAP = 1024 * 1024;

bool is_blank(const char* line, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t') return false;
    }
    return true;
}

bool is_comment(const ListingVariant& variant, const char* line) {
    // ';' first is a comment in every listing.  '#' first is one where no
    // entry line can begin with it: where an entry begins with its digest.
    return line[0] == ';' || (line[0] == '#' && !variant.name_first);
}

bool has_wildcard(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

// Reads the open listing to its end, or to its first line of another kind.
bool reads_as_listing(const ListingVariant& variant, plat::TextReader* reader) {
    static char line[LINE_CAP];
    std::size_t seen = 0;
    bool entry_seen = false;
    bool first = true;
    int got;
    while ((got = plat::text_read_line(reader, line, static_cast<int>(sizeof line))) >= 0) {
        std::size_t n = static_cast<std::size_t>(got);
        seen += n;
        if (seen > SNIFF_BYTES_CAP) return false;
        if (n > 0 && line[n - 1] == '\n') --n;
        char* text = line;
        // A UTF-8 byte order mark in front of the first line is no part of it.
        if (first && n >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            n -= 3;
        }
        first = false;
        while (n > 0 && text[n - 1] == '\r') --n;
        if (is_blank(text, n) || is_comment(variant, text)) continue;
        text[n] = '\0';
        char* name;
        std::size_t name_length;
        Digest digest = {};
        if (!variant.read_entry(text, n, &name, &name_length, &digest)) return false;
        entry_seen = true;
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
