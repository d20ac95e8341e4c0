// The LumoMD5 column of the variant table: its texts, the MD5 entry layout
// and the digest's text form (32 small hexadecimal digits).
//
// Entry line:  <32 small hex digits> *<name>     (also read: <32 hex>  <name>)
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

bool md5_read_entry(const char* line, std::size_t len, const char** name, std::size_t* name_len, Digest* digest) {
    if (len < MD5_HEX_DIGITS + 2) return false;
    const char* star = nullptr;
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

}  // namespace

const ListingVariant LUMO_MD5_VARIANT = {
    ".md5",
    "CHECK.MD5",
    "LumoMD5 v1.0",
    {
        "Check files:  LumoMD5 <MD5-file>\n",
        "Create MD5:   LumoMD5 <file/mask1> <file/mask2>... [MD5-file]\n",
        "Example - create CHECK.MD5 for ALL files (except MD5-files): LumoMD5 *.*\n",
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
