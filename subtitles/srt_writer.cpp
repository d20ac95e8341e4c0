#include "srt_writer.h"

#include <cstring>

#include "ascii.h"
#include "byte_blocks.h"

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

// The text of the cue number written last, counted up in place when the
// next one is one more (as it is from cue to cue).
struct NumberText {
    char digits[16];
    std::size_t length;  // 0: none written yet
    std::int32_t value;
};

NumberText g_number;

std::size_t put_cue_number(char* out, std::int32_t value) {
    NumberText* t = &g_number;
    bool next = t->length > 0 && value > 0 && t->value == value - 1;
    std::size_t i = t->length;
    if (next) {
        while (i > 0 && t->digits[i - 1] == '9') t->digits[--i] = '0';
        next = i > 0;  // all nines: one digit more, made anew
    }
    if (next) {
        t->digits[i - 1] += 1;
    } else {
        t->length = put_int(t->digits, value);
    }
    t->value = value;
    std::memcpy(out, t->digits, t->length);
    return t->length;
}

// Two decimal digits of a value below 100.
struct DigitPairs {
    char text[200];  // "00", "01" ... "99"
};

constexpr DigitPairs make_digit_pairs() {
    DigitPairs pairs{};
    for (int v = 0; v < 100; ++v) {
        pairs.text[2 * v] = static_cast<char>('0' + v / 10);
        pairs.text[2 * v + 1] = static_cast<char>('0' + v % 10);
    }
    return pairs;
}

constexpr DigitPairs DIGIT_PAIRS = make_digit_pairs();

void put_two_digits(char* out, std::uint32_t value) { std::memcpy(out, DIGIT_PAIRS.text + 2 * value, 2); }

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

// A numeric character reference "&#NN;" or "&#xHH;" at p (rest bytes) of
// a printable ASCII character: its length, with the character in *out; 0
// for any other.
std::size_t numeric_reference(const char* p, std::size_t rest, char* out) {
    std::size_t i = 2;
    bool hex = rest > 2 && (p[2] == 'x' || p[2] == 'X');
    if (hex) ++i;
    std::size_t digits = i;
    unsigned value = 0;
    for (; i < rest; ++i) {
        int d = hex ? ascii::hex_digit_value(p[i]) : (ascii::is_digit(p[i]) ? p[i] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16u : 10u) + static_cast<unsigned>(d);
        if (value > 0x7E) return 0;
    }
    if (i == digits || i >= rest || p[i] != ';' || value < 0x20) return 0;
    *out = static_cast<char>(value);
    return i + 1;
}

// At an '&' of `rest` bytes of text: writes the character of the entity that
// starts there ("&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;" as a blank, or
// a numeric reference to a printable ASCII character), or the '&' itself
// where none does, and returns the number of bytes it stands for.
std::size_t decode_at_ampersand(const char* p, std::size_t rest, char* out) {
    if (rest >= 4) {
        switch (p[1]) {
        case 'q':
            if (rest >= 6 && std::memcmp(p, "&quot;", 6) == 0) {
                *out = '"';
                return 6;
            }
            break;
        case 'g':
            if (std::memcmp(p, "&gt;", 4) == 0) {
                *out = '>';
                return 4;
            }
            break;
        case 'l':
            if (std::memcmp(p, "&lt;", 4) == 0) {
                *out = '<';
                return 4;
            }
            break;
        case 'a':
            if (rest >= 5 && std::memcmp(p, "&amp;", 5) == 0) {
                *out = '&';
                return 5;
            }
            break;
        case 'n':
            if (rest >= 6 && std::memcmp(p, "&nbsp;", 6) == 0) {
                *out = ' ';
                return 6;
            }
            break;
        case '#': {
            std::size_t n = numeric_reference(p, rest, out);
            if (n > 0) return n;
            break;
        }
        default:
            break;
        }
    }
    *out = '&';
    return 1;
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
        i += decode_at_ampersand(text + i, length - i, out + n++);
    }
    return n;
}

// The text of a slot: up to its first NUL, at most SAMI_LINE_CAP - 1 bytes.
constexpr std::size_t SLOT_TEXT_CAP = SAMI_LINE_CAP - 1;

// Decodes the text of a slot into `out`, which has room for SLOT_TEXT_CAP
// bytes; returns the decoded length.  The slot is read in whole 16-byte
// blocks within its text capacity, and whole blocks may be copied to `out`
// beyond the decoded text.  An entity is compared against the bytes up to
// the end of that capacity: the NUL differs from every letter of it.
std::size_t decode_slot(const char* slot, char* out) {
    std::size_t n = 0;
    std::size_t i = 0;
    if (bytes::BYTE_BLOCKS_FAST) {
        // n never passes i, so a block copied at n ends within the room.
        while (SLOT_TEXT_CAP - i >= bytes::BLOCK) {
            std::memcpy(out + n, slot + i, bytes::BLOCK);
            unsigned mask = bytes::block_mask(slot + i, '\0', '&');
            if (mask == 0) {
                n += bytes::BLOCK;
                i += bytes::BLOCK;
                continue;
            }
            std::size_t k = bytes::lowest_bit(mask);
            n += k;
            i += k;
            if (slot[i] == '\0') return n;
            i += decode_at_ampersand(slot + i, SLOT_TEXT_CAP - i, out + n++);
        }
    }
    std::size_t length = i;
    while (length < SLOT_TEXT_CAP && slot[length] != '\0') ++length;
    return n + decode_span(slot + i, length - i, out + n);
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
    // Room for a CR before every line end where the sink takes stored bytes;
    // off the stack, which may be small (ulimit -s).
    static char text[CUE_TEXT_CAP + CUE_MAX_LINES + 3];
    const bool crlf = output->stored != nullptr;
    std::size_t n = put_cue_number(text, cue_number);
    if (crlf) text[n++] = '\r';
    text[n++] = '\n';
    n += put_srt_time(text + n, start_ms);
    std::memcpy(text + n, " --> ", 5);
    n += 5;
    n += put_srt_time(text + n, end_ms);
    if (crlf) text[n++] = '\r';
    text[n++] = '\n';
    for (char* slot : lines->slot) {
        if (slot[0] == '\0') continue;
        n += decode_slot(slot, text + n);
        if (crlf) text[n++] = '\r';
        text[n++] = '\n';
        slot[0] = '\0';
    }
    if (crlf) text[n++] = '\r';
    text[n++] = '\n';
    if (crlf) {
        output->stored(output->context, text, n);
    } else {
        output->write(output->context, text, n);
    }
}
