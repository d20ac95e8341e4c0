// decode_entities and format_srt_time.
//
// Properties of decode_entities, on the input as a C text (a heap block of
// exactly its length and NUL, so any read past it is caught):
//  - the result is what decoding "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;"
//    and numeric references to printable ASCII characters in one pass from
//    left to right gives, on the first 1023 bytes of the text;
//  - it is never longer than that;
//  - a text without "&" comes back unchanged.
// Properties of format_srt_time, for the first four input bytes as a time:
//  - "HH:MM:SS,mmm" with at least two hour digits, minutes and seconds below
//    60, exactly three millisecond digits, and the fields add up to the time
//    taken as an unsigned 32-bit count of milliseconds.
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cue.h"
#include "fuzz_common.h"
#include "srt_writer.h"

namespace {

// The decoding rules once more: the named entities and numeric references
// to printable ASCII characters, in one pass from left to right.
std::string decoded(const std::string& text) {
    static const char* const NAMED[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        for (const auto& e : NAMED) {
            if (text.compare(i, std::strlen(e[0]), e[0]) == 0) {
                out += e[1];
                i += std::strlen(e[0]);
                done = true;
                break;
            }
        }
        if (!done && text.compare(i, 2, "&#") == 0) {
            std::size_t j = i + 2;
            bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
            if (hex) ++j;
            std::size_t first = j;
            unsigned long value = 0;
            for (; j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                                           : std::isdigit(static_cast<unsigned char>(text[j])));
                 ++j) {
                unsigned long d = std::isdigit(static_cast<unsigned char>(text[j]))
                                      ? static_cast<unsigned long>(text[j] - '0')
                                      : static_cast<unsigned long>(std::tolower(text[j]) - 'a' + 10);
                if (value < 1000) value = value * (hex ? 16 : 10) + d;
            }
            if (j > first && j < text.size() && text[j] == ';' && value >= 32 && value <= 126) {
                out += static_cast<char>(value);
                i = j + 1;
                done = true;
            }
        }
        if (!done) out += text[i++];
    }
    return out;
}

void check_decode(const std::string& bytes) {
    const std::string c = fuzz::c_text(bytes);
    std::unique_ptr<char[]> exact(new char[c.size() + 1]);
    std::memcpy(exact.get(), c.c_str(), c.size() + 1);
    const std::string taken = c.substr(0, SAMI_LINE_CAP - 1);
    const std::string expected = decoded(taken);

    const char* got = decode_entities(exact.get());
    FUZZ_CHECK(std::memchr(got, '\0', SAMI_LINE_CAP) != nullptr);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(expected.size() <= taken.size());
    if (taken.find('&') == std::string::npos) FUZZ_CHECK(got == taken);
}

void check_time(std::int32_t ms) {
    const std::uint32_t count = static_cast<std::uint32_t>(ms);
    const char* text = format_srt_time(ms);
    FUZZ_CHECK(std::memchr(text, '\0', SRT_TIME_CAP) != nullptr);
    unsigned hours = 0, minutes = 0, seconds = 0, millis = 0;
    int consumed = 0;
    FUZZ_CHECK(std::sscanf(text, "%u:%2u:%2u,%3u%n", &hours, &minutes, &seconds, &millis, &consumed) == 4);
    FUZZ_CHECK(static_cast<std::size_t>(consumed) == std::strlen(text));
    const char* colon = std::strchr(text, ':');
    FUZZ_CHECK(colon != nullptr && colon - text >= 2);
    FUZZ_CHECK(colon[3] == ':' && colon[6] == ',' && std::strlen(colon) == 10);
    FUZZ_CHECK(minutes < 60 && seconds < 60 && millis < 1000);
    const std::uint64_t total = ((static_cast<std::uint64_t>(hours) * 60 + minutes) * 60 + seconds) * 1000 + millis;
    FUZZ_CHECK(total == count);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%02" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ",%03" PRIu32,
                  count / 3600000u, count / 60000u % 60u, count / 1000u % 60u, count % 1000u);
    FUZZ_CHECK(std::strcmp(text, expected) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_decode(std::string(reinterpret_cast<const char*>(data), size));
    if (size >= 4) {
        std::uint32_t raw;
        std::memcpy(&raw, data, 4);
        check_time(static_cast<std::int32_t>(raw));
    }
    return 0;
}
