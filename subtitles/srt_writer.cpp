#include "srt_writer.h"

#include <cstring>

#include "ascii.h"

namespace {

// Room for a number line and a time line, then every slot and its line end,
// then the blank line.
constexpr std::size_t CUE_TEXT_CAP = 64 + CUE_MAX_LINES * SAMI_LINE_CAP + 1;

using ascii::put_decimal;

std::size_t put_int(char* out, std::int32_t value) {
    if (value >= 0) return put_decimal(out, static_cast<std::uint32_t>(value), 1);
    out[0] = '-';
    return 1 + put_decimal(out + 1, 0u - static_cast<std::uint32_t>(value), 1);
}

// Two decimal digits of a value below 100.
void put_two_digits(char* out, std::uint32_t value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// At most 19 characters: the hours of a 32-bit count have four digits.
std::size_t put_srt_time(char* out, std::int32_t ms) {
    std::uint32_t count = static_cast<std::uint32_t>(ms);
    std::uint32_t s = count / 1000;
    std::uint32_t f = count % 1000;
    std::uint32_t m = s / 60;
    std::uint32_t h = m / 60;
    std::size_t n = 2;
    if (h < 100) {
        put_two_digits(out, h);
    } else {
        n = put_decimal(out, h, 2);
    }
    out[n] = ':';
    put_two_digits(out + n + 1, m % 60);
    out[n + 3] = ':';
    put_two_digits(out + n + 4, s % 60);
    out[n + 6] = ',';
    out[n + 7] = static_cast<char>('0' + f / 100);
    put_two_digits(out + n + 8, f % 100);
    return n + 10;
}

// Decodes `length` bytes of text into `out`, which has room for them;
// returns the decoded length (never more than `length`).
std::size_t decode_span(const char* text, std::size_t length, char* out) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < length) {
        const void* amp = std::memchr(text + i, '&', length - i);
        std::size_t plain = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - (text + i)) : length - i;
        std::memcpy(out + n, text + i, plain);
        n += plain;
        i += plain;
        if (amp == nullptr) break;
        std::size_t rest = length - i;
        if (rest >= 6 && std::memcmp(text + i, "&quot;", 6) == 0) {
            out[n++] = '"';
            i += 6;
        } else if (rest >= 4 && std::memcmp(text + i, "&gt;", 4) == 0) {
            out[n++] = '>';
            i += 4;
        } else {
            out[n++] = '&';
            i += 1;
        }
    }
    return n;
}

}  // namespace

const char* format_srt_time(std::int32_t ms) {
    static char buffer[SRT_TIME_CAP];
    buffer[put_srt_time(buffer, ms)] = '\0';
    return buffer;
}

const char* decode_entities(const char* text) {
    static char buffer[SAMI_LINE_CAP];
    std::size_t length = 0;
    while (length < SAMI_LINE_CAP - 1 && text[length] != '\0') ++length;
    buffer[decode_span(text, length, buffer)] = '\0';
    return buffer;
}

void write_cue(TextSink* output, std::int32_t cue_number, std::int32_t start_ms, std::int32_t end_ms,
               CueLines* lines) {
    char text[CUE_TEXT_CAP];
    std::size_t n = put_int(text, cue_number);
    text[n++] = '\n';
    n += put_srt_time(text + n, start_ms);
    std::memcpy(text + n, " --> ", 5);
    n += 5;
    n += put_srt_time(text + n, end_ms);
    text[n++] = '\n';
    for (char* slot : lines->slot) {
        if (slot[0] == '\0') continue;
        const void* nul = std::memchr(slot, '\0', SAMI_LINE_CAP);
        std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - slot) : SAMI_LINE_CAP - 1;
        n += decode_span(slot, length, text + n);
        text[n++] = '\n';
        slot[0] = '\0';
    }
    text[n++] = '\n';
    output->write(output->context, text, n);
}
