// The LumoSFV column of the variant table: its texts, the SFV entry layout
// and the CRC-32's text form ("%08lX": 8 capital hexadecimal digits).
//
// Entry line:  <name> <8 capital hex digits>
//
// Read: the name, blanks (or tabs), then exactly 8 hexadecimal digits in
// either case, blanks after them dropped.  A name padded with blanks to a
// column is tried without them where it names nothing as written.  A '#'
// line is a comment unless its last 8 characters are hexadecimal digits.  A
// damaged value in the digits' place (too few or too many digits, a letter
// for a digit) makes an entry that is BAD whatever the file holds; other
// lines, such as those of tools that put the digest first, are no entry.
#include <cstdio>

#include "ascii.h"
#include "checksum.h"

namespace {

constexpr std::size_t SFV_HEX_DIGITS = 8;
// The longest text read as a damaged CRC value: twice its digits (an MD5
// digest at the end of another layout's line is none).
constexpr std::size_t SFV_DAMAGED_MAX = 2 * SFV_HEX_DIGITS;

void sfv_format(const Digest& digest, char* out, std::size_t capacity) {
    std::snprintf(out, capacity, "%08lX", static_cast<unsigned long>(digest.crc));
}

bool sfv_same(const Digest& a, const Digest& b) { return a.crc == b.crc; }

void sfv_mismatch(const char* name, const Digest& computed, const char* need, char* out, std::size_t capacity) {
    std::snprintf(out, capacity, "%s - BAD (CRC is %08lX, Need %s)", name, static_cast<unsigned long>(computed.crc),
                  need);
}

void sfv_write_entry(plat::TextWriter* listing, const char* name, const Digest& digest) {
    plat::text_printf(listing, "%s %08lX\n", name, static_cast<unsigned long>(digest.crc));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A line of another tool that puts the digest first ("<digits> <name>"):
// its "name" here begins with a run of at least 8 hexadecimal digits that
// ends at a blank or at its end.
bool begins_with_digest(const char* name, std::size_t len) {
    std::size_t hex = 0;
    while (hex < len && ascii::hex_digit_value(name[hex]) >= 0) ++hex;
    return hex >= SFV_HEX_DIGITS && (hex == len || is_blank(name[hex]));
}

bool sfv_read_entry(char* line, std::size_t len, ListedEntry* entry) {
    // Blanks after the value are no part of it.
    while (len > 0 && (is_blank(line[len - 1]) || line[len - 1] == '\r')) --len;
    // A '#' line is a comment unless it ends in 8 digits ("#x.bin 1234ABCD").
    if (line[0] == '#' &&
        (len < SFV_HEX_DIGITS || !ascii::is_hex_run(line + len - SFV_HEX_DIGITS, SFV_HEX_DIGITS))) {
        entry->comment = true;
        return false;
    }
    // The value is the text after the last blank; the name is all before
    // that blank.
    std::size_t value = len;
    while (value > 0 && !is_blank(line[value - 1])) --value;
    if (value <= 1) return false;  // no blank, or no name in front of it
    std::size_t name_len = value - 1;
    // Blanks that pad the name out to a column (a name of blanks alone is
    // taken as it stands).
    std::size_t trimmed = name_len;
    while (trimmed > 0 && is_blank(line[trimmed - 1])) --trimmed;
    const char* digits = line + value;
    const std::size_t digits_len = len - value;
    if (digits_len == SFV_HEX_DIGITS && ascii::is_hex_run(digits, SFV_HEX_DIGITS)) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < SFV_HEX_DIGITS; ++i)
            v = (v << 4) | static_cast<std::uint32_t>(ascii::hex_digit_value(digits[i]));
        entry->digest.crc = v;
    } else if (reads_as_damaged_value(digits, digits_len, SFV_DAMAGED_MAX) && !begins_with_digest(line, trimmed)) {
        entry->damaged_value = digits;
        entry->damaged_length = digits_len;
    } else {
        return false;
    }
    entry->name = line;
    entry->name_length = name_len;
    if (trimmed > 0 && trimmed < name_len) {
        entry->other_name = line;
        entry->other_length = trimmed;
    }
    return true;
}

}  // namespace

const ListingVariant LUMO_SFV_VARIANT = {
    ".sfv",
    "CRC.SFV",
    "LumoSFV v1.0",
    {
        "Check files:  LumoSFV <SFV-file>\n",
        "              or a lone <file> of any name that reads as an SFV-file\n",
        "Create SFV:   LumoSFV <file/mask1> <file/mask2>... [SFV-file]\n",
        "Example - create CRC.SFV for ALL files (except SFV-files): LumoSFV %s\n",
    },
    "Creating SFV-file '%s'\n",
    "Can't write SFV-file '%s'. Aborting\n",
    "Checking SFV-file: '%s'\n",
    "Can't read SFV-file '%s'. Aborting\n",
    true,
    sfv_format,
    sfv_same,
    sfv_mismatch,
    sfv_write_entry,
    sfv_read_entry,
};
