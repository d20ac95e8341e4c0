// The LumoMD5 column of the variant table: its texts, the MD5 entry layout
// and the digest's text form (32 small hexadecimal digits).
//
// Entry line:  <32 small hex digits> *<name>
//
// Also read, as other tools write them: <32 hex>  <name> (two blanks), the
// tag layout "MD5 (<name>) = <32 hex>", and either of these after a
// backslash that says the name is escaped (backslash twice for a backslash,
// backslash and n for a line feed; any other escape makes the line no
// entry).  A line that begins with '#' is a comment.
#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "checksum.h"
#include "md5.h"

namespace {

constexpr std::size_t MD5_HEX_DIGITS = 32;
static_assert(MD5_HEX_CAP <= DIGEST_TEXT_CAP, "the MD5 text fits a digest text");

bool is_hex_run(const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ascii::hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

void md5_format(const Digest& digest, char* out, std::size_t capacity) { digest_to_hex(digest.md5, out, capacity); }

bool md5_same(const Digest& a, const Digest& b) { return std::memcmp(a.md5, b.md5, sizeof a.md5) == 0; }

void md5_mismatch(const char* name, const Digest& computed, const Digest& expected, char* out, std::size_t capacity) {
    char is[MD5_HEX_CAP];
    char need[MD5_HEX_CAP];
    digest_to_hex(computed.md5, is, sizeof is);
    digest_to_hex(expected.md5, need, sizeof need);
    std::snprintf(out, capacity, "%s - BAD (MD5 is %s, Need %s)", name, is, need);
}

void md5_write_entry(plat::TextWriter* listing, const char* name, const Digest& digest) {
    char text[MD5_HEX_CAP];
    digest_to_hex(digest.md5, text, sizeof text);
    plat::text_printf(listing, "%s *%s\n", text, name);
}

// "MD5 (<name>) = <32 hex digits>": the name is everything between the
// opening "(" and the ") = " in front of the digits, so a name may hold ")".
bool read_tag_layout(char* line, std::size_t len, char** name, std::size_t* name_len, Digest* digest) {
    static const char OPEN[] = "MD5 (";
    static const char CLOSE[] = ") = ";
    constexpr std::size_t OPEN_LEN = sizeof OPEN - 1;
    constexpr std::size_t CLOSE_LEN = sizeof CLOSE - 1;
    if (len < OPEN_LEN + CLOSE_LEN + MD5_HEX_DIGITS || std::memcmp(line, OPEN, OPEN_LEN) != 0) return false;
    const char* digits = line + len - MD5_HEX_DIGITS;
    if (std::memcmp(digits - CLOSE_LEN, CLOSE, CLOSE_LEN) != 0 || !is_hex_run(digits, MD5_HEX_DIGITS)) return false;
    *name = line + OPEN_LEN;
    *name_len = len - OPEN_LEN - CLOSE_LEN - MD5_HEX_DIGITS;
    hex_to_digest(digest->md5, digits);
    return true;
}

// "<digest> *<name>", or "<32 hex digits>  <name>".
bool read_digest_first(char* line, std::size_t len, char** name, std::size_t* name_len, Digest* digest) {
    if (len < MD5_HEX_DIGITS + 2) return false;
    char* star = nullptr;
    for (std::size_t i = 0; i + 1 < len; ++i) {
        if (line[i] == ' ' && line[i + 1] == '*') {
            star = line + i;
            break;
        }
    }
    if (star) {
        *name = star + 2;
    } else if (line[MD5_HEX_DIGITS] == ' ' && line[MD5_HEX_DIGITS + 1] == ' ' && is_hex_run(line, MD5_HEX_DIGITS)) {
        *name = line + MD5_HEX_DIGITS + 2;  // the two-blank layout of other tools
    } else {
        return false;
    }
    *name_len = len - static_cast<std::size_t>(*name - line);
    hex_to_digest(digest->md5, line);
    return true;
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

bool md5_read_entry(char* line, std::size_t len, char** name, std::size_t* name_len, Digest* digest) {
    if (line[0] == '#') return false;
    const bool escaped = line[0] == '\\';
    if (escaped) {
        ++line;
        --len;
    }
    if (!read_tag_layout(line, len, name, name_len, digest) && !read_digest_first(line, len, name, name_len, digest))
        return false;
    return !escaped || unescape_name(*name, name_len);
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
