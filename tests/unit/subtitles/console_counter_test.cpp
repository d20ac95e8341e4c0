// The line counter text, counted up in place from line to line.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "console_text.h"

namespace {

// The counter as the format makes it, converted for the console.
std::string formatted(int value) {
    char text[64];
    std::snprintf(text, sizeof text, LINE_NUMBER_TEXT, value);
    return to_oem(text);
}

std::string counter(int value) {
    std::size_t length = 0;
    const char* text = line_number_text(value, &length);
    return std::string(text, length);
}

TEST(LineCounter, CountingUpGivesTheFormattedTextEveryTime) {
    for (int n = 1; n <= 120000; ++n) {
        std::string got = counter(n);
        ASSERT_EQ(got, formatted(n)) << n;
    }
    // Jumps, repeats, zero, negative numbers and the largest number: the
    // text is made anew.
    const int values[] = {5, 5, 7, 9999, 10000, 10001, 0, 1, -1, 0, -1000, 99999, 100000, INT_MAX, INT_MIN, 2};
    for (int value : values) {
        std::string got = counter(value);
        EXPECT_EQ(got, formatted(value)) << value;
    }
}

}  // namespace
