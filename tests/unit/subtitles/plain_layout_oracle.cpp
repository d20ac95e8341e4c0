// The converter's line rules as they stood for the plain layout (sync
// tags alone on their line with an unquoted number, text lines that begin
// with a tag and end with at most one more, no inner line break, no comment,
// only "&quot;", "&gt;" and a whole-text "&nbsp;" for entities), kept
// unchanged as a reference but for one rule: a clear line in a block that
// holds text no longer ends that text at once.  For every input of that
// layout the converter must still give the same SRT and the same progress
// calls.
#include "plain_layout_oracle.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "byte_blocks.h"
#include "cue.h"

namespace plain_layout {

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

// At an '&' of `rest` bytes of text: writes the character of the entity that
// starts there ("&quot;" or "&gt;"), or the '&' itself where none does, and
// returns the number of bytes it stands for.
std::size_t decode_at_ampersand(const char* p, std::size_t rest, char* out) {
    if (rest >= 6 && std::memcmp(p, "&quot;", 6) == 0) {
        *out = '"';
        return 6;
    }
    if (rest >= 4 && std::memcmp(p, "&gt;", 4) == 0) {
        *out = '>';
        return 4;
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

void old_write_cue(TextSink* output, std::int32_t cue_number, std::int32_t start_ms, std::int32_t end_ms,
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
        n += decode_slot(slot, text + n);
        text[n++] = '\n';
        slot[0] = '\0';
    }
    text[n++] = '\n';
    output->write(output->context, text, n);
}

namespace {

constexpr char SYNC_TAG[] = "<sync start=";  // compared with A to Z lowered
constexpr std::size_t SYNC_TAG_LENGTH = sizeof SYNC_TAG - 1;
constexpr char CLEAR_TEXT[] = "&nbsp;";
constexpr std::size_t CLEAR_TEXT_LENGTH = sizeof CLEAR_TEXT - 1;

struct SamiReader {
    Cue cue;
    std::int32_t last_sync_ms;  // value of the latest sync line
    std::int32_t cue_number;    // number of the next cue written
    std::uint32_t lines_read;
    TextSink* output;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when the 12 bytes at p are the sync tag.  Each letter is compared
// with its bit 0x20 set, which makes only the capital of that letter equal
// to it; the other bytes are compared exactly.
bool at_sync_tag(const char* p) {
    static constexpr char FOLD[SYNC_TAG_LENGTH] = {0, 0x20, 0x20, 0x20, 0x20, 0, 0x20, 0x20, 0x20, 0x20, 0x20, 0};
    std::uint64_t head, tail, fold_head, fold_tail, tag_head, tag_tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + 4, 8);
    std::memcpy(&fold_head, FOLD, 8);
    std::memcpy(&fold_tail, FOLD + 4, 8);
    std::memcpy(&tag_head, SYNC_TAG, 8);
    std::memcpy(&tag_tail, SYNC_TAG + 4, 8);
    return (((head | fold_head) ^ tag_head) | ((tail | fold_tail) ^ tag_tail)) == 0;
}

// Looks at the "<" of a tag: true for a closing tag ("</TABLE>", "</BODY>"
// or "</SAMI>", exact letter case); otherwise takes a sync tag as `sync`
// when none was found before.  `rest` counts the bytes from the "<" on.
bool look_at_tag(const char* lt, std::size_t rest, const char** sync) {
    if (rest >= 7 && lt[1] == '/') {
        return (rest >= 8 && std::memcmp(lt, "</TABLE>", 8) == 0) || std::memcmp(lt, "</BODY>", 7) == 0 ||
               std::memcmp(lt, "</SAMI>", 7) == 0;
    }
    if (*sync == nullptr && rest >= SYNC_TAG_LENGTH && at_sync_tag(lt)) *sync = lt;
    return false;
}

// Looks at every "<" of the line once, in one sweep that also finds the
// first NUL: the line is a C text and `length` is cut there.  True when the
// line holds a closing tag; otherwise `sync` is the first sync tag, or null.
// A tag is compared against the bytes up to the stored length: a NUL inside
// it differs from every letter of it, so the result is that of the line cut
// at the NUL.  The sweep reads whole 16-byte blocks of `line`, which has
// `capacity` bytes, all of them set, and holds a NUL after the stored
// length.
bool scan_line(const char* line, std::size_t capacity, std::size_t* length, const char** sync) {
    *sync = nullptr;
    std::size_t n = *length;
    std::size_t i = 0;
    if (bytes::BYTE_BLOCKS_FAST) {
        // Only a "<" before "/" (a closing tag) or "s", "S" (a sync tag) is
        // looked at: the block after the one in hand gives the next bytes.
        for (; i < n && capacity - i > bytes::BLOCK; i += bytes::BLOCK) {
            std::size_t left = n - i;
            unsigned valid = left >= bytes::BLOCK ? 0xFFFFu : bytes::low_bits(left);
            unsigned nul = bytes::block_mask(line + i, '\0') & valid;
            unsigned tags = bytes::block_mask(line + i, '<') & bytes::block_mask(line + i + 1, '/', 's', 'S') & valid;
            if ((nul | tags) == 0) continue;
            if (nul != 0) {
                n = i + bytes::lowest_bit(nul);
                *length = n;
                tags &= bytes::low_bits(n - i);
            }
            while (tags != 0) {
                std::size_t at = i + bytes::lowest_bit(tags);
                tags &= tags - 1;
                if (look_at_tag(line + at, n - at, sync)) return true;
            }
            if (nul != 0) return false;
        }
    }
    for (; i < n; ++i) {
        if (line[i] == '\0') {
            *length = i;
            return false;
        }
        if (line[i] == '<' && look_at_tag(line + i, n - i, sync)) return true;
    }
    return false;
}

// The start time after the sync tag: white space, an optional sign, decimal
// digits up to the first other character.  No digits give 0; a longer
// number wraps modulo 2 to the 32nd.
std::int32_t read_sync_value(const char* p) {
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;
    while (ascii::is_digit(*p)) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

void finish_cue(SamiReader* r, std::int32_t end_ms) {
    old_write_cue(r->output, r->cue_number, r->cue.start_ms, end_ms, &r->cue.lines);
    r->cue_number = static_cast<std::int32_t>(static_cast<std::uint32_t>(r->cue_number) + 1u);
    r->cue.line_count = 0;
}

void take_sync_line(SamiReader* r, const char* tag) {
    r->last_sync_ms = read_sync_value(tag + SYNC_TAG_LENGTH);
    if (r->cue.line_count > 0) finish_cue(r, r->last_sync_ms);
    r->cue.line_count = 0;
}

void take_text_line(SamiReader* r, const char* line, std::size_t length) {
    // A trailing tag goes: everything from the last "<" on.
    if (line[length - 1] == '>') {
        while (length > 0 && line[length - 1] != '<') --length;
        if (length > 0) --length;
    }
    // The text begins after the first ">".  A line without one is text as
    // a whole, unless it holds nothing but blanks.
    const char* text = line;
    std::size_t text_length = length;
    const char* gt = static_cast<const char*>(std::memchr(line, '>', length));
    if (gt != nullptr) {
        text = gt + 1;
        text_length = length - static_cast<std::size_t>(text - line);
    } else {
        std::size_t i = 0;
        while (i < length && is_blank(line[i])) ++i;
        if (i == length) return;
    }
    // A clear line ends nothing: in a block of its own the sync line above
    // it has ended the cue before, and in a block that holds text it is an
    // empty line of another language, which leaves that text on screen up
    // to the next sync line.
    if (text_length == CLEAR_TEXT_LENGTH && std::memcmp(text, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0) return;
    r->cue.start_ms = r->last_sync_ms;
    if (r->cue.line_count < CUE_MAX_LINES) {
        char* slot = r->cue.lines.slot[r->cue.line_count];
        std::memcpy(slot, text, text_length);
        slot[text_length] = '\0';
        r->cue.line_count += 1;
    }
}

}  // namespace

void convert_sami(LineSource* input, TextSink* output, const ConvertProgress* progress) {
    SamiReader r;
    r.cue.start_ms = 0;
    r.cue.line_count = -1;
    // Every slot set as a whole: the writer reads whole blocks of them.
    std::memset(&r.cue.lines, 0, sizeof r.cue.lines);
    r.last_sync_ms = 0;
    r.cue_number = 1;
    r.lines_read = 0;
    r.output = output;

    // Set once as a whole: the line scan reads whole blocks of it.
    char line[SAMI_LINE_CAP] = {};
    for (;;) {
        int got = input->read_line(input->context, line, SAMI_LINE_CAP);
        if (got < 0) break;
        std::size_t length = static_cast<std::size_t>(got < SAMI_LINE_CAP ? got : SAMI_LINE_CAP - 1);
        line[length] = '\0';
        r.lines_read += 1;
        if (progress != nullptr && progress->line_read != nullptr) progress->line_read(static_cast<int>(r.lines_read));

        // The line is a C text: it ends at its first NUL byte.
        const char* sync;
        bool closing = scan_line(line, sizeof line, &length, &sync);
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length == 0 || closing) continue;
        if (sync != nullptr) {
            take_sync_line(&r, sync);
        } else if (r.cue.line_count >= 0) {
            take_text_line(&r, line, length);
        }
    }

    if (progress != nullptr && progress->input_done != nullptr) progress->input_done();
    if (r.cue.line_count > 0) {
        std::int32_t end_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.cue.start_ms) +
                                                        static_cast<std::uint32_t>(FINAL_CUE_MS));
        finish_cue(&r, end_ms);
    }
}

}  // namespace plain_layout
