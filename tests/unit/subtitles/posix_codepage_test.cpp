// The console encodings of POSIX systems (Windows converts by its own code
// pages, so the cross build leaves this file out).

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "posix/codepage.h"

namespace {

using plat::ConsoleEncoding;

// Returns the converted text as a string. capacity must not exceed 256, the size of out. The '#'
// fill leaves no chance zero bytes behind, so with a smaller capacity a missing terminator makes
// strlen reach the limit and the check fails.
std::string converted(const std::string& text, ConsoleEncoding target, std::size_t capacity = 256) {
    char out[256];
    std::memset(out, '#', sizeof out);
    plat::text_from_cp1251(text.c_str(), target, out, capacity);
    EXPECT_LT(std::strlen(out), capacity);
    return out;
}

// "Строка 0001\r", then Ёё, №, «», a non-breaking space and the byte
// that 1251 leaves without a character.
const std::string SAMPLE = "\xD1\xF2\xF0\xEE\xEA\xE0 0001\r \xA8\xB8 \xB9 \xAB\xBB \xA0 \x98";

TEST(TextFromCp1251, EachTargetEncoding) {
    EXPECT_EQ(converted(SAMPLE, ConsoleEncoding::utf8),
              "\xD0\xA1\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB0 0001\r \xD0\x81\xD1\x91 \xE2\x84\x96 "
              "\xC2\xAB\xC2\xBB \xC2\xA0 ?");
    // CP866 has № at 0xFC and the non-breaking space at 0xFF but no « or », so each of these
    // becomes one '?'.
    EXPECT_EQ(converted(SAMPLE, ConsoleEncoding::cp866), "\x91\xE2\xE0\xAE\xAA\xA0 0001\r \xF0\xF1 \xFC ?? \xFF ?");
    // KOI8-R lacks № as well, which gives three '?' before the non-breaking space at 0x9A.
    EXPECT_EQ(converted(SAMPLE, ConsoleEncoding::koi8r), "\xF3\xD4\xD2\xCF\xCB\xC1 0001\r \xB3\xA3 ? ?? \x9A ?");
    // With 1251 as the target the bytes pass unchanged, even 0x98, which the other targets turn
    // into '?'.
    EXPECT_EQ(converted(SAMPLE, ConsoleEncoding::cp1251), SAMPLE);
}

TEST(TextFromCp1251, WholeAlphabetInEveryEncoding) {
    std::string alphabet;  // А to я
    // The counter is an int because an unsigned char could never pass 0xFF and end the loop.
    for (int c = 0xC0; c <= 0xFF; ++c) alphabet += static_cast<char>(c);

    // UTF-8: U+0410 to U+044F in order, two bytes each.
    std::string utf8 = converted(alphabet, ConsoleEncoding::utf8);
    // Fatal on a wrong size, since the loop below indexes up to byte 127.
    ASSERT_EQ(utf8.size(), 128u);
    for (int i = 0; i < 64; ++i) {
        unsigned lead = static_cast<unsigned char>(utf8[2 * i]);
        unsigned next = static_cast<unsigned char>(utf8[2 * i + 1]);
        // Joins the five payload bits of the lead byte to the six of the next: А is D0 90, so
        // (0x10 << 6) | 0x10 gives 0x410.
        EXPECT_EQ(((lead & 0x1F) << 6) | (next & 0x3F), 0x410u + i) << i;
    }

    // CP866: А to п at 0x80, р to я at 0xE0.
    std::string cp866 = converted(alphabet, ConsoleEncoding::cp866);
    ASSERT_EQ(cp866.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<unsigned char>(cp866[i]), i < 48 ? 0x80 + i : 0xE0 + i - 48) << i;

    // KOI8-R does not keep alphabetical order (В, the third letter, is 0xF7), so the bytes are
    // listed instead of computed.
    EXPECT_EQ(converted(alphabet, ConsoleEncoding::koi8r),
              "\xE1\xE2\xF7\xE7\xE4\xE5\xF6\xFA\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF2\xF3\xF4\xF5\xE6\xE8"
              "\xE3\xFE\xFB\xFD\xFF\xF9\xF8\xFC\xE0\xF1\xC1\xC2\xD7\xC7\xC4\xC5\xD6\xDA\xC9\xCA\xCB\xCC"
              "\xCD\xCE\xCF\xD0\xD2\xD3\xD4\xD5\xC6\xC8\xC3\xDE\xDB\xDD\xDF\xD9\xD8\xDC\xC0\xD1");
}

// The capacity includes the terminator, so a character is stored only if all its bytes and the NUL
// still fit.
TEST(TextFromCp1251, CutsBeforeACharacterThatDoesNotFitWhole) {
    const std::string text = "ab\xDF\xB9";  // ab, Я (two bytes in UTF-8), № (three)
    // "ab" and Я take four bytes and the NUL a fifth, so Я goes as a whole.
    EXPECT_EQ(converted(text, ConsoleEncoding::utf8, 4), "ab");
    EXPECT_EQ(converted(text, ConsoleEncoding::utf8, 5), "ab\xD0\xAF");
    // № would need 4 + 3 + 1 = 8 bytes; seven leave it out.
    EXPECT_EQ(converted(text, ConsoleEncoding::utf8, 7), "ab\xD0\xAF");
    EXPECT_EQ(converted(text, ConsoleEncoding::utf8, 8), "ab\xD0\xAF\xE2\x84\x96");
    EXPECT_EQ(converted(text, ConsoleEncoding::cp866, 4), "ab\x9F");
    EXPECT_EQ(converted(text, ConsoleEncoding::cp1251, 3), "ab");
    EXPECT_EQ(converted(text, ConsoleEncoding::koi8r, 1), "");

    // With capacity 0 there is no room even for a terminator, so the first byte must stay '#'.
    char untouched[2] = {'#', '#'};
    plat::text_from_cp1251("abc", ConsoleEncoding::utf8, untouched, 0);
    EXPECT_EQ(untouched[0], '#');
}

// Case, '-' and '_' do not matter in a name, but the rest must match in full: KOI8-U and CP8660
// are not taken for their near namesakes. Unknown, empty and null names give UTF-8.
TEST(ConsoleEncoding, FromCodesetAndLocaleNames) {
    struct Case {
        const char* name;
        ConsoleEncoding encoding;
    } codesets[] = {
        {"UTF-8", ConsoleEncoding::utf8},        {"utf8", ConsoleEncoding::utf8},
        {"CP866", ConsoleEncoding::cp866},       {"IBM866", ConsoleEncoding::cp866},
        {"ibm-866", ConsoleEncoding::cp866},     {"KOI8-R", ConsoleEncoding::koi8r},
        {"koi8r", ConsoleEncoding::koi8r},       {"CP1251", ConsoleEncoding::cp1251},
        {"WINDOWS-1251", ConsoleEncoding::cp1251}, {"windows_1251", ConsoleEncoding::cp1251},
        {"ANSI_X3.4-1968", ConsoleEncoding::utf8}, {"ISO-8859-5", ConsoleEncoding::utf8},
        {"KOI8-U", ConsoleEncoding::utf8},       {"CP8660", ConsoleEncoding::utf8},
        {"", ConsoleEncoding::utf8},
    };
    for (const Case& c : codesets) EXPECT_EQ(plat::console_encoding_from_codeset(c.name), c.encoding) << c.name;
    EXPECT_EQ(plat::console_encoding_from_codeset(nullptr), ConsoleEncoding::utf8);

    // The codeset stands after the dot and before an optional '@' part; a name without a dot gives
    // UTF-8.
    Case locales[] = {
        {"ru_RU.KOI8-R", ConsoleEncoding::koi8r}, {"ru_RU.koi8r@euro", ConsoleEncoding::koi8r},
        {"ru_RU.CP1251", ConsoleEncoding::cp1251}, {"ru_RU.IBM866", ConsoleEncoding::cp866},
        {"C.UTF-8", ConsoleEncoding::utf8},       {"C", ConsoleEncoding::utf8},
        {"POSIX", ConsoleEncoding::utf8},         {"ru_RU", ConsoleEncoding::utf8},
    };
    for (const Case& c : locales) EXPECT_EQ(plat::console_encoding_from_locale_name(c.name), c.encoding) << c.name;
}

// The text is never converted here; console only decides where a cut may fall. capacity must not
// exceed 64, the size of out.
std::string argument(const std::string& text, ConsoleEncoding console, std::size_t capacity) {
    char out[64];
    plat::text_from_argument(text.c_str(), console, out, capacity);
    return out;
}

TEST(TextFromArgument, UnchangedAndCutWithoutSplittingACharacter) {
    const std::string name = "\xD1\x84\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBC.smi";  // фильм.smi
    EXPECT_EQ(argument(name, ConsoleEncoding::utf8, 64), name);
    EXPECT_EQ(argument(name, ConsoleEncoding::koi8r, 64), name);
    EXPECT_EQ(argument(name, ConsoleEncoding::utf8, 4), "\xD1\x84");      // cut inside и
    EXPECT_EQ(argument(name, ConsoleEncoding::utf8, 5), "\xD1\x84\xD0\xB8");
    EXPECT_EQ(argument(name, ConsoleEncoding::koi8r, 4), "\xD1\x84\xD0");  // bytes, not characters
    // Four bytes of room would hold "ab" and two of the three bytes of №, so the cut moves back to
    // "ab".
    EXPECT_EQ(argument("ab\xE2\x84\x96", ConsoleEncoding::utf8, 5), "ab");
    EXPECT_EQ(argument("ab\xF0\x9F\x8E\xAC", ConsoleEncoding::utf8, 6), "ab");
    // Bytes that are no UTF-8 character are cut where they stand.
    EXPECT_EQ(argument("a\x80\x80\x80\x80\x80", ConsoleEncoding::utf8, 5), "a\x80\x80\x80");
    EXPECT_EQ(argument("abcdef", ConsoleEncoding::utf8, 4), "abc");
}

}  // namespace
