#include "sami_reader.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "byte_blocks.h"
#include "cue.h"
#include "srt_writer.h"

namespace {

constexpr char CLEAR_TEXT[] = "&nbsp;";
constexpr std::size_t CLEAR_TEXT_LENGTH = sizeof CLEAR_TEXT - 1;

// The UTF-8 byte order mark that begins the SRT of a UTF-16 input.
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

struct SamiReader {
    Cue cue;
    std::int32_t last_sync_ms;  // value of the latest sync line
    std::int32_t cue_number;    // number of the next cue written
    std::uint32_t lines_read;
    bool joined;      // a later sync line of the pending cue's own time joined its text
    bool in_comment;  // between "<!--" and "-->" (looked for from the first sync line on)
    bool bom_due;     // the SRT begins with UTF8_BOM, not yet written
    TextSink* output;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when the `n` bytes at p are `lower` (in lower case) with the ASCII
// letters of p taken in either case.
bool equal_folded(const char* p, const char* lower, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii::to_lower(p[i]) != lower[i]) return false;
    }
    return true;
}

// The start time of a start value: white space, an optional sign, decimal
// digits up to the first other character.  No digits give 0; a longer
// number wraps modulo 2 to the 32nd.
std::int32_t read_sync_value(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && is_space(p[i])) ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < n && ascii::is_digit(p[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(p[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

constexpr std::size_t NO_SYNC = static_cast<std::size_t>(-1);

// What one look over a line finds.
struct LineScan {
    bool closing;            // a closing tag: the line is skipped
    bool comment;            // holds "<!" (perhaps a comment opening)
    std::size_t tag_opens;   // the number of "<" in the line, or more
    std::size_t sync_at;     // the first sync tag with a start value, or NO_SYNC
    std::size_t sync_end;    // one past its ">" (or the end of the line)
    std::int32_t sync_ms;    // its start value
};

// Reads the attributes of a sync tag from just after "<sync": names, each
// with an optional value after "=" (blanks around it allowed), quoted with
// '"' or "'" or not.  True when one of them is "start" (any letter case),
// whose value is then `ms`; `length` is the length of the tag up to and
// including its ">" (or all `rest` bytes when the line ends first).  A NUL
// ends the tag like the end of the line.
bool read_sync_tag(const char* lt, std::size_t rest, std::int32_t* ms, std::size_t* length) {
    bool found = false;
    std::size_t i = 5;
    for (;;) {
        while (i < rest && is_space(lt[i])) ++i;
        if (i >= rest || lt[i] == '\0') break;
        if (lt[i] == '>') {
            ++i;
            break;
        }
        std::size_t name = i;
        while (i < rest && lt[i] != '\0' && !is_space(lt[i]) && lt[i] != '=' && lt[i] != '>') ++i;
        std::size_t name_length = i - name;
        std::size_t j = i;
        while (j < rest && is_space(lt[j])) ++j;
        if (j >= rest || lt[j] != '=') {
            i = j;
            continue;
        }
        i = j + 1;
        while (i < rest && is_space(lt[i])) ++i;
        char quote = i < rest && (lt[i] == '"' || lt[i] == '\'') ? lt[i] : '\0';
        if (quote != '\0') ++i;
        if (!found && name_length == 5 && equal_folded(lt + name, "start", 5)) {
            std::size_t v = i;
            std::size_t end = v;
            while (end < rest && lt[end] != '\0' && lt[end] != quote && lt[end] != '>') ++end;
            *ms = read_sync_value(lt + v, end - v);
            found = true;
        }
        if (quote != '\0') {
            while (i < rest && lt[i] != '\0' && lt[i] != quote) ++i;
            if (i < rest && lt[i] == quote) ++i;
        } else {
            while (i < rest && lt[i] != '\0' && !is_space(lt[i]) && lt[i] != '>') ++i;
        }
    }
    *length = i;
    return found;
}

// True when the 12 bytes at p are "<sync start=" in any letter case (the
// usual form of a sync tag).  Each letter is compared with its bit 0x20
// set, which makes only the capital of that letter equal to it; the other
// bytes are compared exactly.
bool at_plain_sync_tag(const char* p) {
    static constexpr char TAG[] = "<sync start=";
    static constexpr char FOLD[12] = {0, 0x20, 0x20, 0x20, 0x20, 0, 0x20, 0x20, 0x20, 0x20, 0x20, 0};
    std::uint64_t head, tail, fold_head, fold_tail, tag_head, tag_tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + 4, 8);
    std::memcpy(&fold_head, FOLD, 8);
    std::memcpy(&fold_tail, FOLD + 4, 8);
    std::memcpy(&tag_head, TAG, 8);
    std::memcpy(&tag_tail, TAG + 4, 8);
    return (((head | fold_head) ^ tag_head) | ((tail | fold_tail) ^ tag_tail)) == 0;
}

// "<sync" in any letter case and a blank: the start of a sync tag.
bool at_sync_tag(const char* lt, std::size_t rest) {
    return rest >= 6 && (lt[1] | 0x20) == 's' && (lt[2] | 0x20) == 'y' && (lt[3] | 0x20) == 'n' &&
           (lt[4] | 0x20) == 'c' && is_space(lt[5]);
}

// Reads the sync tag at lt (`rest` bytes from its "<" on) into `scan`
// when it has a start value.  The usual "<SYNC Start=1234>" is read at
// once; every other form attribute by attribute, with the same result for
// this one.
void take_sync_tag(const char* lt, std::size_t at, std::size_t rest, LineScan* scan) {
    if (rest >= 12 && at_plain_sync_tag(lt)) {
        std::size_t k = 12;
        std::uint32_t value = 0;
        // The line holds a NUL after its stored length: the digits end there
        // at the latest.
        while (ascii::is_digit(lt[k])) value = value * 10u + static_cast<std::uint32_t>(lt[k++] - '0');
        if (k > 12 && k < rest && lt[k] == '>') {
            scan->sync_ms = static_cast<std::int32_t>(value);
            scan->sync_at = at;
            scan->sync_end = at + k + 1;
            return;
        }
    }
    std::size_t length;
    if (read_sync_tag(lt, rest, &scan->sync_ms, &length)) {
        scan->sync_at = at;
        scan->sync_end = at + length;
    }
}

// Looks at the "<" at `at` of the line: a closing tag ("</TABLE>",
// "</BODY>" or "</SAMI>", exact letter case) makes the line a closing line
// (true); "<!" is noted; the first sync tag ("<sync" in any letter case and
// a blank) with a start value is taken.  `rest` counts the bytes from the
// "<" on.
inline bool look_at_tag(const char* line, std::size_t at, std::size_t rest, LineScan* scan) {
    const char* lt = line + at;
    if (lt[1] == '/') {
        return rest >= 7 && ((rest >= 8 && std::memcmp(lt, "</TABLE>", 8) == 0) || std::memcmp(lt, "</BODY>", 7) == 0 ||
                             std::memcmp(lt, "</SAMI>", 7) == 0);
    }
    if (lt[1] == '!') {
        scan->comment = true;
    } else if (scan->sync_at == NO_SYNC && at_sync_tag(lt, rest)) {
        take_sync_tag(lt, at, rest, scan);
    }
    return false;
}

// Looks at every "<" of the line once, in one sweep that also finds the
// first NUL: the line is a C text and `length` is cut there.  True when the
// line holds a closing tag.  A tag is read against the bytes up to the
// stored length: a NUL inside it ends it as the end of the line would, so
// the result is that of the line cut at the NUL.  The sweep reads whole
// 16-byte blocks of `line`, which has `capacity` bytes, all of them set, and
// holds a NUL after the stored length.
bool scan_line(const char* line, std::size_t capacity, std::size_t* length, LineScan* scan) {
    scan->closing = false;
    scan->comment = false;
    scan->sync_at = NO_SYNC;
    std::size_t opens = 0;  // kept here, and in scan on the way out
    std::size_t n = *length;
    std::size_t i = 0;
    if (bytes::BYTE_BLOCKS_FAST) {
        // Only a "<" before "/" (a closing tag), "s", "S" (a sync tag) or
        // "!" (a comment) is looked at: the block after the one in hand
        // gives the next bytes.  Every "<" is counted: a text that holds none
        // needs no look for line breaks.
        for (; i < n && capacity - i > bytes::BLOCK; i += bytes::BLOCK) {
            std::size_t left = n - i;
            unsigned valid = left >= bytes::BLOCK ? 0xFFFFu : bytes::low_bits(left);
            unsigned nul = bytes::block_mask(line + i, '\0') & valid;
            unsigned tags = bytes::block_mask(line + i, '<') & valid;
            if (tags != 0) {
                // Those after a NUL are counted too: the count may be high.
                for (unsigned m = tags; m != 0; m &= m - 1) ++opens;
                tags &= bytes::block_mask(line + i + 1, '/', 's', 'S') | bytes::block_mask(line + i + 1, '!');
            }
            if ((nul | tags) == 0) continue;
            if (nul != 0) {
                n = i + bytes::lowest_bit(nul);
                *length = n;
                tags &= bytes::low_bits(n - i);
            }
            while (tags != 0) {
                std::size_t at = i + bytes::lowest_bit(tags);
                tags &= tags - 1;
                if (look_at_tag(line, at, n - at, scan)) return scan->closing = true;
            }
            if (nul != 0) {
                scan->tag_opens = opens;
                return false;
            }
        }
    }
    for (; i < n; ++i) {
        if (line[i] == '\0') {
            *length = i;
            break;
        }
        if (line[i] != '<') continue;
        ++opens;
        if (i + 1 < n && look_at_tag(line, i, n - i, scan)) return scan->closing = true;
    }
    scan->tag_opens = opens;
    return false;
}

// Takes out of p[0..n) every part that lies in a comment ("<!--" to "-->",
// also across lines: `in_comment` carries the state from line to line),
// moving what stays to the front.  Returns the length left.
std::size_t strip_comments(char* p, std::size_t n, bool* in_comment) {
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < n) {
        if (*in_comment) {
            std::size_t k = i;
            while (k + 3 <= n && std::memcmp(p + k, "-->", 3) != 0) ++k;
            if (k + 3 > n) break;
            i = k + 3;
            *in_comment = false;
        } else {
            std::size_t k = i;
            while (k + 4 <= n && std::memcmp(p + k, "<!--", 4) != 0) ++k;
            if (k + 4 > n) k = n;
            std::memmove(p + out, p + i, k - i);
            out += k - i;
            if (k == n) break;
            i = k + 4;
            *in_comment = true;
        }
    }
    p[out] = '\0';
    return out;
}

// The length of a line-break tag ("<br>", "<br/>", "<br />", any letter
// case, blanks before the "/" and the ">") at p, within n bytes; 0 when
// there is none.
std::size_t line_break_at(const char* p, std::size_t n) {
    if (n < 4 || p[0] != '<' || ascii::to_lower(p[1]) != 'b' || ascii::to_lower(p[2]) != 'r') return 0;
    std::size_t i = 3;
    while (i < n && is_blank(p[i])) ++i;
    if (i < n && p[i] == '/') {
        ++i;
        while (i < n && is_blank(p[i])) ++i;
    }
    return i < n && p[i] == '>' ? i + 1 : 0;
}

// The next line-break tag in p[from..n): its position (n when none) and
// length.
std::size_t find_line_break(const char* p, std::size_t from, std::size_t n, std::size_t* length) {
    for (std::size_t i = from; i < n; ++i) {
        const void* lt = std::memchr(p + i, '<', n - i);
        if (lt == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - p);
        *length = line_break_at(p + i, n - i);
        if (*length > 0) return i;
    }
    *length = 0;
    return n;
}

// A clear line: its text holds one "&nbsp;" or more and, besides them,
// nothing but blanks and line-break tags.  The text "&nbsp;" alone is the
// usual one.
bool is_clear_text(const char* text, std::size_t n) {
    if (n == CLEAR_TEXT_LENGTH) return std::memcmp(text, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0;
    if (n == 0 || (text[0] != '&' && text[0] != '<' && !is_blank(text[0]))) return false;
    int spaces = 0;
    for (std::size_t i = 0; i < n;) {
        if (is_blank(text[i])) {
            ++i;
        } else if (n - i >= CLEAR_TEXT_LENGTH && std::memcmp(text + i, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0) {
            ++spaces;
            i += CLEAR_TEXT_LENGTH;
        } else {
            std::size_t br = line_break_at(text + i, n - i);
            if (br == 0) return false;
            i += br;
        }
    }
    return spaces > 0;
}

void finish_cue(SamiReader* r, std::int32_t end_ms) {
    if (r->bom_due) {
        // On the way the cues take.
        if (r->output->stored != nullptr) {
            r->output->stored(r->output->context, UTF8_BOM, sizeof UTF8_BOM - 1);
        } else {
            r->output->write(r->output->context, UTF8_BOM, sizeof UTF8_BOM - 1);
        }
        r->bom_due = false;
    }
    write_cue(r->output, r->cue_number, r->cue.start_ms, end_ms, &r->cue.lines);
    r->cue_number = static_cast<std::int32_t>(static_cast<std::uint32_t>(r->cue_number) + 1u);
    r->cue.line_count = 0;
    r->joined = false;
}

// A sync line of the pending cue's own start time (another language class
// of the same subtitle) adds its text to that cue; any other ends it.
void take_sync(SamiReader* r, std::int32_t ms) {
    if (r->cue.line_count > 0 && ms == r->cue.start_ms) {
        r->joined = true;
    } else {
        if (r->cue.line_count > 0) finish_cue(r, ms);
        r->cue.line_count = 0;
        r->joined = false;
    }
    r->last_sync_ms = ms;
}

void hold_text(SamiReader* r, const char* text, std::size_t n) {
    if (r->cue.line_count < CUE_MAX_LINES) {
        char* slot = r->cue.lines.slot[r->cue.line_count];
        std::memcpy(slot, text, n);
        slot[n] = '\0';
        r->cue.line_count += 1;
    }
}

// Ends with `tag` (lower case, compared in either case).
bool ends_with_folded(const char* p, std::size_t n, const char* tag, std::size_t tag_length) {
    return n >= tag_length && equal_folded(p + n - tag_length, tag, tag_length);
}

// A text line (or what follows the sync tag on a sync line): line[0..length),
// which holds at most `tag_opens` "<" (a count that is too high only costs a
// look for line breaks).
void take_text_line(SamiReader* r, const char* line, std::size_t length, std::size_t tag_opens) {
    // A trailing tag goes: everything from the last "<" on; then any "</P>"
    // and "</SYNC>" left at the end.
    if (line[length - 1] == '>') {
        std::size_t lt = length;
        while (lt > 0 && line[lt - 1] != '<') --lt;
        if (lt > 0) {
            length = lt - 1;
            tag_opens -= tag_opens > 0 ? 1 : 0;
        }
        while (length > 0 && line[length - 1] == '>') {
            if (ends_with_folded(line, length, "</p>", 4)) {
                length -= 4;
                tag_opens -= tag_opens > 0 ? 1 : 0;
            } else if (ends_with_folded(line, length, "</sync>", 7)) {
                length -= 7;
                tag_opens -= tag_opens > 0 ? 1 : 0;
            } else {
                break;
            }
        }
    }
    std::size_t first = 0;
    while (first < length && is_blank(line[first])) ++first;
    if (first == length) return;  // nothing but blanks
    // After a leading tag the text begins after the first ">"; a line that
    // begins with anything else is text from its first character on.
    const char* text = line + first;
    std::size_t text_length = length - first;
    if (line[first] == '<') {
        const char* gt = static_cast<const char*>(std::memchr(line, '>', length));
        if (gt != nullptr) {
            tag_opens -= tag_opens > 0 ? 1 : 0;  // the leading tag's "<" is not in the text
            text = gt + 1;
            text_length = length - static_cast<std::size_t>(text - line);
        } else {
            text = line;
            text_length = length;
        }
    }
    if (is_clear_text(text, text_length)) {
        if (r->cue.line_count > 0 && !r->joined) finish_cue(r, r->last_sync_ms);
        return;
    }
    r->cue.start_ms = r->last_sync_ms;
    std::size_t br_length = 0;
    std::size_t br = tag_opens > 0 ? find_line_break(text, 0, text_length, &br_length) : text_length;
    if (br == text_length) {
        hold_text(r, text, text_length);
        return;
    }
    // Line-break tags split the text into cue lines; blanks next to them
    // go, and so do empty pieces (a text of line breaks alone is an empty
    // text).
    int held = 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t end = br;
        std::size_t begin = from;
        if (from > 0) {
            while (begin < end && is_blank(text[begin])) ++begin;
        }
        if (end < text_length) {
            while (end > begin && is_blank(text[end - 1])) --end;
        }
        if (end > begin) {
            hold_text(r, text + begin, end - begin);
            ++held;
        }
        if (br == text_length) break;
        from = br + br_length;
        br = find_line_break(text, from, text_length, &br_length);
    }
    if (held == 0) hold_text(r, text, 0);
}

// What follows the sync tag on its line, read as a text line; the usual
// forms, a lone paragraph tag or one before "&nbsp;", at once.  `tag_opens`
// as for take_text_line.
void take_sync_text(SamiReader* r, const char* p, std::size_t n, std::size_t tag_opens) {
    if (p[0] == '<') {
        const char* gt = static_cast<const char*>(std::memchr(p, '>', n));
        if (gt != nullptr) {
            std::size_t after = n - static_cast<std::size_t>(gt + 1 - p);
            if (after == 0 && std::memchr(p + 1, '<', n - 2) == nullptr) return;  // a lone tag: no text
            if (after == CLEAR_TEXT_LENGTH && std::memcmp(gt + 1, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0) {
                if (r->cue.line_count > 0 && !r->joined) finish_cue(r, r->last_sync_ms);
                return;
            }
        }
    }
    take_text_line(r, p, n, tag_opens);
}

// A line of the body (from the first sync line on), or the part of the
// first sync line after its tag: the line without what lies in comments.
// Returns its new length.
std::size_t without_comments(SamiReader* r, char* p, std::size_t n, bool has_bang) {
    if (!r->in_comment && !has_bang) return n;
    return strip_comments(p, n, &r->in_comment);
}

}  // namespace

bool convert_sami(LineSource* input, TextSink* output, const ConvertProgress* progress) {
    // The cue's ten slots and the line stay off the stack, which may be
    // small (ulimit -s); one conversion at a time.
    static SamiReader r;
    r.cue.start_ms = 0;
    r.cue.line_count = -1;
    // Every slot set as a whole: the writer reads whole blocks of them.
    std::memset(&r.cue.lines, 0, sizeof r.cue.lines);
    r.last_sync_ms = 0;
    r.cue_number = 1;
    r.lines_read = 0;
    r.joined = false;
    r.in_comment = false;
    r.bom_due = false;
    r.output = output;

    // Set once as a whole: the line scan reads whole blocks of it.
    static char line[SAMI_LINE_CAP];
    std::memset(line, 0, sizeof line);
    bool form_asked = false;
    int got;
    for (;;) {
        got = input->read_line(input->context, line, SAMI_LINE_CAP);
        if (got < 0) break;
        if (!form_asked) {
            form_asked = true;
            r.bom_due = input->form != nullptr && input->form(input->context) == TextForm::UTF16;
        }
        std::size_t length = static_cast<std::size_t>(got < SAMI_LINE_CAP ? got : SAMI_LINE_CAP - 1);
        line[length] = '\0';
        r.lines_read += 1;
        if (progress != nullptr && progress->line_read != nullptr) progress->line_read(static_cast<int>(r.lines_read));

        // The line is a C text: it ends at its first NUL byte.
        LineScan scan;
        bool closing = scan_line(line, sizeof line, &length, &scan);
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length == 0 || closing) continue;
        bool in_body = r.cue.line_count >= 0;
        if (in_body && (r.in_comment || scan.comment)) {
            std::size_t kept = without_comments(&r, line, length, scan.comment);
            if (kept != length) {
                length = kept;
                if (length == 0) continue;
                scan_line(line, sizeof line, &length, &scan);
            }
        }
        if (scan.sync_at != NO_SYNC) {
            take_sync(&r, scan.sync_ms);
            std::size_t from = scan.sync_end < length ? scan.sync_end : length;
            std::size_t rest = length - from;
            if (!in_body) {
                std::size_t kept = without_comments(&r, line + from, rest, scan.comment);
                if (kept != rest) scan.tag_opens = NO_SYNC;  // not counted: look for line breaks
                rest = kept;
            }
            if (rest > 0) take_sync_text(&r, line + from, rest, scan.tag_opens > 0 ? scan.tag_opens - 1 : 0);
        } else if (in_body) {
            take_text_line(&r, line, length, scan.tag_opens);
        }
    }
    if (got == LINE_FAILED) return false;

    if (progress != nullptr && progress->input_done != nullptr) progress->input_done();
    if (r.cue.line_count > 0) {
        std::int32_t end_ms = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.cue.start_ms) +
                                                        static_cast<std::uint32_t>(FINAL_CUE_MS));
        finish_cue(&r, end_ms);
    }
    return true;
}
