// The LumoMD5 column of the variant table: its texts, the MD5 entry layout
// and the digest's text form (32 small hexadecimal digits).
//
// Entry line:  <32 small hex digits> *<name>
//
// Also read, as other tools write them: <32 hex>  <name> (two blanks; a
// name "*c" there is tried as "c" where it names nothing), the tag layout
// "MD5 (<name>) = <32 hex>", and any of these after a backslash that says
// the name is escaped (backslash twice for a backslash, backslash and n for
// a line feed; any other escape makes the line no entry).  A line that
// begins with '#' is a comment.
//
// The digest is sound only as exactly 32 hexadecimal digits (either case)
// followed at once by the separator.  A damaged one in its place (too few
// or too many digits, a letter for a digit) makes an entry that is BAD
// whatever the file holds; any other line is no entry.
#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "checksum.h"
#include "md5.h"

namespace {

constexpr std::size_t MD5_HEX_DIGITS = 32;
static_assert(MD5_HEX_CAP <= DIGEST_TEXT_CAP, "the MD5 text fits a digest text");

void md5_format(const Digest& digest, char* out, std::size_t capacity) { digest_to_hex(digest.md5, out, capacity); }

bool md5_same(const Digest& a, const Digest& b) { return std::memcmp(a.md5, b.md5, sizeof a.md5) == 0; }

void md5_mismatch(const char* name, const Digest& computed, const char* need, char* out, std::size_t capacity) {
    char is[MD5_HEX_CAP];
    digest_to_hex(computed.md5, is, sizeof is);
    std::snprintf(out, capacity, "%s - BAD (MD5 is %s, Need %s)", name, is, need);
}

void md5_write_entry(plat::TextWriter* listing, const char* name, const Digest& digest) {
    char text[MD5_HEX_CAP];
    digest_to_hex(digest.md5, text, sizeof text);
    plat::text_printf(listing, "%s *%s\n", text, name);
}

// A digest's text: sound when it is exactly 32 hexadecimal digits, else
// damaged when it reads as a damaged value.  False when it is neither.
bool take_value(char* text, std::size_t len, ListedEntry* entry) {
    if (len == MD5_HEX_DIGITS && ascii::is_hex_run(text, len)) {
        hex_to_digest(entry->digest.md5, text);
        return true;
    }
    if (!reads_as_damaged_value(text, len, DAMAGED_VALUE_MAX)) return false;
    entry->damaged_value = text;
    entry->damaged_length = len;
    return true;
}

// "MD5 (<name>) = <digest>": the name is everything between the opening "("
// and the last ") = ", so a name may hold ")" and ") = ".  False when the
// line is not of this layout.
bool read_tag_layout(char* line, std::size_t len, ListedEntry* entry, bool* tagged) {
    static const char OPEN[] = "MD5 (";
    static const char CLOSE[] = ") = ";
    constexpr std::size_t OPEN_LEN = sizeof OPEN - 1;
    constexpr std::size_t CLOSE_LEN = sizeof CLOSE - 1;
    *tagged = false;
    if (len < OPEN_LEN + CLOSE_LEN || std::memcmp(line, OPEN, OPEN_LEN) != 0) return false;
    std::size_t close = len - CLOSE_LEN + 1;
    do {
        --close;
        if (close < OPEN_LEN) return false;
    } while (std::memcmp(line + close, CLOSE, CLOSE_LEN) != 0);
    *tagged = true;
    if (close == OPEN_LEN) return false;  // no name
    entry->name = line + OPEN_LEN;
    entry->name_length = close - OPEN_LEN;
    return take_value(line + close + CLOSE_LEN, len - close - CLOSE_LEN, entry);
}

// "<digest> *<name>" (binary), or "<digest>  <name>" (text): the digest
// runs to the first blank, and the separator follows it at once.  In the
// text layout a name that begins with '*' is also tried without it.
bool read_digest_first(char* line, std::size_t len, ListedEntry* entry) {
    std::size_t blank = 0;
    while (blank < len && line[blank] != ' ') ++blank;
    if (blank == 0 || blank + 2 >= len) return false;  // no digest, or no name after the separator
    const char second = line[blank + 1];
    if (second != '*' && second != ' ') return false;
    entry->name = line + blank + 2;
    entry->name_length = len - blank - 2;
    return take_value(line, blank, entry);
}

// Undoes the escapes of a name in place: a doubled backslash is a backslash,
// a backslash and n a line feed.  False for any other escape, or a
// backslash at the end.
bool unescape_name(char* name, std::size_t* name_len) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < *name_len; ++i) {
        char c = name[i];
        if (c == '\\') {
            if (i + 1 == *name_len) return false;
            char next = name[++i];
            if (next == '\\') {
                c = '\\';
            } else if (next == 'n') {
                c = '\n';
            } else {
                return false;
            }
        }
        name[out++] = c;
    }
    *name_len = out;
    return true;
}

bool md5_read_entry(char* line, std::size_t len, ListedEntry* entry) {
    if (line[0] == '#') {
        entry->comment = true;
        return false;
    }
    const bool escaped = line[0] == '\\';
    if (escaped) {
        ++line;
        --len;
    }
    bool tagged;
    bool text_layout = false;
    if (!read_tag_layout(line, len, entry, &tagged)) {
        if (tagged || !read_digest_first(line, len, entry)) return false;
        text_layout = entry->name[-1] == ' ';
    }
    if (escaped && !unescape_name(entry->name, &entry->name_length)) return false;
    if (entry->name_length == 0) return false;
    if (text_layout && entry->name[0] == '*' && entry->name_length > 1) {
        entry->other_name = entry->name + 1;
        entry->other_length = entry->name_length - 1;
    }
    return true;
}

}  // namespace

const ListingVariant LUMO_MD5_VARIANT = {
    ".md5",
    "CHECK.MD5",
    "LumoMD5 v1.0",
    {
        "Check files:  LumoMD5 <MD5-file>\n",
        "              or a lone <file> of any name that reads as an MD5-file\n",
        "Create MD5:   LumoMD5 <file/mask1> <file/mask2>... [MD5-file]\n",
        "Example - create CHECK.MD5 for ALL files (except MD5-files): LumoMD5 %s\n",
    },
    "Creating MD5-file '%s'\n",
    "Can't write MD5-file '%s'. Aborting\n",
    "Checking MD5-file: '%s'\n",
    "Can't read MD5-file '%s'. Aborting\n",
    false,
    md5_format,
    md5_same,
    md5_mismatch,
    md5_write_entry,
    md5_read_entry,
};
