// Columns of names on a POSIX console (the cross build leaves this file out).
#include <gtest/gtest.h>

#include <string>

#include "codepage.h"

namespace {

using plat::ConsoleEncoding;

std::size_t columns(const std::string& text, ConsoleEncoding encoding = ConsoleEncoding::utf8) {
    return plat::text_columns(text.data(), text.size(), encoding);
}

TEST(TextColumns, Utf8CountsWhatTheTerminalShows) {
    const struct {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"abc.txt", 7},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80.bin", 14},  // Привет мир.bin
        {"\xE4\xB8\xAD\xE6\x96\x87.txt", 8},                 // two wide characters
        {"e\xCC\x81.txt", 5},                               // e and a combining accent
        {"\xF0\x9F\x98\x80", 2},                            // an emoji, four bytes
        {"\xFF\xFE.bin", 6},                                // bytes that start no character
        {"\xD0", 1},                                        // a character cut short
        {"\xC0\xAF", 2},                                    // an overlong '/'
        {"\xED\xA0\x80", 3},                                // a surrogate
        {"\xC2\x85", 1},                                    // a C1 control: one column
    };
    for (const auto& c : cases) EXPECT_EQ(columns(c.text), c.columns) << c.text;
}

TEST(TextColumns, SingleByteEncodingsCountBytes) {
    const std::string name = "\xD0\x9F\xD1\x80\xE4\xB8\xAD";
    for (ConsoleEncoding e : {ConsoleEncoding::cp866, ConsoleEncoding::koi8r, ConsoleEncoding::cp1251})
        EXPECT_EQ(columns(name, e), name.size());
}

}  // namespace
