// decode_entities and format_srt_time.
//
// Properties of decode_entities, on the input as a C text (a heap block of
// exactly its length and NUL, so any read past it is caught):
//  - the result is what replacing every "&quot;" by '"' and then every
//    "&gt;" by '>' gives, on the first 1023 bytes of the text;
//  - it is never longer than that, and holds neither entity;
//  - a text without either entity comes back unchanged.
// Properties of format_srt_time, for the first four input bytes as a time:
//  - "HH:MM:SS,mmm" with at least two hour digits, minutes and seconds below
//    60, exactly three millisecond digits, and the fields add up to the time
//    taken as an unsigned 32-bit count of milliseconds.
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

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void check_decode(const std::string& bytes) {
    const std::string c = fuzz::c_text(bytes);
    std::unique_ptr<char[]> exact(new char[c.size() + 1]);
    std::memcpy(exact.get(), c.c_str(), c.size() + 1);
    const std::string taken = c.substr(0, SAMI_LINE_CAP - 1);
    const std::string expected = replace_all(replace_all(taken, "&quot;", "\""), "&gt;", ">");

    const char* got = decode_entities(exact.get());
    FUZZ_CHECK(std::memchr(got, '\0', SAMI_LINE_CAP) != nullptr);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(expected.size() <= taken.size());
    FUZZ_CHECK(expected.find("&quot;") == std::string::npos);
    FUZZ_CHECK(expected.find("&gt;") == std::string::npos);
    if (taken.find("&quot;") == std::string::npos && taken.find("&gt;") == std::string::npos) {
        FUZZ_CHECK(got == taken);
    }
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
