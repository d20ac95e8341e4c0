// The LumoSFV column of the variant table: its texts, the SFV entry layout
// and the CRC-32's text form ("%08lX": 8 capital hexadecimal digits).
//
// Entry line:  <name> <8 capital hex digits>
#include <cstdio>

#include "ascii.h"
#include "checksum.h"

namespace {

constexpr std::size_t SFV_HEX_DIGITS = 8;

void sfv_format(const Digest& digest, char* out, std::size_t capacity) {
    std::snprintf(out, capacity, "%08lX", static_cast<unsigned long>(digest.crc));
}

bool sfv_same(const Digest& a, const Digest& b) { return a.crc == b.crc; }

void sfv_mismatch(const char* name, const Digest& computed, const Digest& expected, char* out, std::size_t capacity) {
    std::snprintf(out, capacity, "%s - BAD (CRC is %08lX, Need %08lX)", name, static_cast<unsigned long>(computed.crc),
                  static_cast<unsigned long>(expected.crc));
}

void sfv_write_entry(plat::TextWriter* listing, const char* name, const Digest& digest) {
    plat::text_printf(listing, "%s %08lX\n", name, static_cast<unsigned long>(digest.crc));
}

// The last 8 characters of an SFV line as "%08lX" reads them: blanks in front
// skipped, then hexadecimal digits up to the first other character.  False
// when no digit is there.
bool parse_sfv_value(const char* text, std::uint32_t* value) {
    std::size_t i = 0;
    while (i < SFV_HEX_DIGITS && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' ||
                                  text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    std::uint32_t v = 0;
    std::size_t digits = 0;
    for (; i < SFV_HEX_DIGITS; ++i) {
        int d = ascii::hex_digit_value(text[i]);
        if (d < 0) break;
        v = (v << 4) | static_cast<std::uint32_t>(d);
        ++digits;
    }
    *value = v;
    return digits > 0;
}

bool sfv_read_entry(char* line, std::size_t len, char** name, std::size_t* name_len, Digest* digest) {
    if (len < SFV_HEX_DIGITS + 1) return false;
    if (!parse_sfv_value(line + len - SFV_HEX_DIGITS, &digest->crc)) return false;
    *name = line;
    *name_len = len - SFV_HEX_DIGITS - 1;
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
