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

// The most of a line that waits for the line's next piece: a part that
// began after a tag of the line and was cut by the end of its piece.
constexpr std::size_t SAMI_CARRY_CAP = SAMI_LINE_CAP - 1;

// The latest time an SRT line can show: a 32-bit count of milliseconds.
constexpr std::uint32_t LAST_TIME_MS = 0xFFFFFFFFu;

struct SamiReader {
    Cue cue;
    std::int32_t last_sync_ms;  // value of the latest sync tag
    std::int32_t cue_number;    // number of the next cue written
    std::uint32_t lines_read;
    bool in_comment;  // between "<!--" and "-->" (looked for from the first sync tag on)
    bool part_closed; // the carried part follows a closing tag
    bool bom_due;     // the SRT begins with UTF8_BOM, not yet written
    TextSink* output;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_blank_or_cr(char c) { return is_blank(c) || c == '\r'; }

// True when the `n` bytes at p are `lower` (in lower case) with the ASCII
// letters of p taken in either case.
bool equal_folded(const char* p, const char* lower, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii::to_lower(p[i]) != lower[i]) return false;
    }
    return true;
}

// The start time of a start value: white space, an optional sign, decimal
// digits up to the first other character.  No digits give 0, and so does a
// "-" (a start before the film's start is its start); a longer number wraps
// modulo 2 to the 32nd.
std::int32_t read_sync_value(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && is_space(p[i])) ++i;
    if (i < n && p[i] == '-') return 0;
    if (i < n && p[i] == '+') ++i;
    std::uint32_t value = 0;
    for (; i < n && ascii::is_digit(p[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(p[i] - '0');
    return static_cast<std::int32_t>(value);
}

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

// The sync tag at lt (`rest` bytes from its "<" on): true when it has a
// start value, with that value and the tag's length.  The usual
// "<SYNC Start=1234>" is read at once; every other form attribute by
// attribute, with the same result for this one.
bool take_sync_tag(const char* lt, std::size_t rest, std::int32_t* ms, std::size_t* length) {
    if (rest >= 12 && at_plain_sync_tag(lt)) {
        std::size_t k = 12;
        std::uint32_t value = 0;
        // The line holds a NUL after its stored length: the digits end there
        // at the latest.
        while (ascii::is_digit(lt[k])) value = value * 10u + static_cast<std::uint32_t>(lt[k++] - '0');
        if (k > 12 && k < rest && lt[k] == '>') {
            *ms = static_cast<std::int32_t>(value);
            *length = k + 1;
            return true;
        }
    }
    return read_sync_tag(lt, rest, ms, length);
}

// The length of a closing tag ("</TABLE>", "</BODY>" or "</SAMI>", any
// letter case) at lt, within `rest` bytes; 0 when there is none.
std::size_t closing_tag_at(const char* lt, std::size_t rest) {
    if (rest >= 8 && equal_folded(lt, "</table>", 8)) return 8;
    if (rest >= 7 && (equal_folded(lt, "</body>", 7) || equal_folded(lt, "</sami>", 7))) return 7;
    return 0;
}

// The tags that cut a line into parts: a sync tag with a start value
// begins a part of its own, a closing tag ends the body's text up to the
// next sync tag, and a comment ("<!--", looked for in the body only) is no
// part of the line.
enum class CutKind { NONE, SYNC, CLOSING, COMMENT };

struct Cut {
    CutKind kind;
    std::size_t at;        // the tag's "<" (the end of the line for NONE)
    std::size_t end;       // one past the tag
    std::int32_t sync_ms;  // a sync tag's start value
    std::size_t opens;     // the number of "<" from where the look began up to `at`
    std::size_t last_open; // the last of them, or NO_OPEN
};

constexpr std::size_t NO_OPEN = static_cast<std::size_t>(-1);

// Looks at the "<" at `at` of the line (`rest` bytes from it on): true
// when it begins a tag that cuts the line, which is then in `cut`.
inline bool look_at_tag(const char* line, std::size_t at, std::size_t rest, bool comments, Cut* cut) {
    const char* lt = line + at;
    std::size_t length = 0;
    if (lt[1] == '/') {
        length = closing_tag_at(lt, rest);
        if (length == 0) return false;
        cut->kind = CutKind::CLOSING;
    } else if (lt[1] == '!') {
        if (!comments || rest < 4 || std::memcmp(lt, "<!--", 4) != 0) return false;
        length = 4;
        cut->kind = CutKind::COMMENT;
    } else {
        if (!at_sync_tag(lt, rest) || !take_sync_tag(lt, rest, &cut->sync_ms, &length)) return false;
        cut->kind = CutKind::SYNC;
    }
    cut->at = at;
    cut->end = at + length;
    return true;
}

unsigned count_bits(unsigned mask) {
    unsigned n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// The highest set bit of a mask that is not 0.
unsigned highest_bit(unsigned mask) {
#if defined(__GNUC__)
    return 31u - static_cast<unsigned>(__builtin_clz(mask));
#else
    unsigned k = 0;
    while ((mask >> 1) >> k != 0) ++k;
    return k;
#endif
}

// Finds the first tag that cuts line[from..*length), in one sweep that
// also finds the first NUL: the line is a C text and `length` is cut there.
// A tag is read against the bytes up to the stored length: a NUL inside it
// ends it as the end of the line would, so the result is that of the line
// cut at the NUL.  The sweep reads whole 16-byte blocks of `line`, which
// has `capacity` bytes, all of them set, and holds a NUL after the stored
// length.
void find_cut(const char* line, std::size_t capacity, std::size_t from, std::size_t* length, bool comments,
              Cut* cut) {
    std::size_t n = *length;
    std::size_t i = from;
    std::size_t opens = 0;
    cut->last_open = NO_OPEN;
    if (bytes::BYTE_BLOCKS_FAST) {
        // Only a "<" before "/" (a closing tag), "s", "S" (a sync tag) or
        // "!" (a comment) is looked at: the block after the one in hand
        // gives the next bytes.  Every "<" is counted: a text that holds
        // none needs no look for line breaks.
        for (; i < n && capacity - i > bytes::BLOCK; i += bytes::BLOCK) {
            std::size_t left = n - i;
            unsigned valid = left >= bytes::BLOCK ? 0xFFFFu : bytes::low_bits(left);
            unsigned nul = bytes::block_mask(line + i, '\0') & valid;
            if (nul != 0) {
                n = i + bytes::lowest_bit(nul);
                *length = n;
                valid = bytes::low_bits(n - i);
            }
            unsigned opening = bytes::block_mask(line + i, '<') & valid;
            if (opening != 0) {
                unsigned tags = opening &
                                (bytes::block_mask(line + i + 1, '/', 's', 'S') | bytes::block_mask(line + i + 1, '!'));
                while (tags != 0) {
                    unsigned k = bytes::lowest_bit(tags);
                    tags &= tags - 1;
                    if (look_at_tag(line, i + k, n - i - k, comments, cut)) {
                        unsigned before = opening & bytes::low_bits(k);
                        cut->opens = opens + count_bits(before);
                        if (before != 0) cut->last_open = i + highest_bit(before);
                        return;
                    }
                }
                opens += count_bits(opening);
                cut->last_open = i + highest_bit(opening);
            }
            if (nul != 0) {
                i = n;
                break;
            }
        }
    }
    for (; i < n; ++i) {
        if (line[i] == '\0') {
            n = i;
            *length = n;
            break;
        }
        if (line[i] != '<') continue;
        if (look_at_tag(line, i, n - i, comments, cut)) {
            cut->opens = opens;
            return;
        }
        ++opens;
        cut->last_open = i;
    }
    cut->kind = CutKind::NONE;
    cut->at = n;
    cut->end = n;
    cut->opens = opens;
}

// Takes out of p[0..n) every part that lies in a comment ("<!--" to "-->",
// also across lines: `in_comment` carries the state from line to line),
// moving what stays to the front.  Returns the length left; a NUL follows.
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

// The length of a tag that begins a new cue line at p, within n bytes: a
// line-break tag ("<br>", "<br/>", "<br />", any letter case, blanks before
// the "/" and the ">") or a paragraph tag ("<p>" or "<p" and white space,
// any attributes, up to its ">"); 0 when there is none.
std::size_t line_break_at(const char* p, std::size_t n) {
    if (n < 3 || p[0] != '<') return 0;
    char c = ascii::to_lower(p[1]);
    if (c == 'p') {
        if (p[2] == '>') return 3;
        if (!is_space(p[2])) return 0;
        const void* gt = std::memchr(p + 3, '>', n - 3);
        return gt != nullptr ? static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1 : 0;
    }
    if (n < 4 || c != 'b' || ascii::to_lower(p[2]) != 'r') return 0;
    std::size_t i = 3;
    while (i < n && is_blank(p[i])) ++i;
    if (i < n && p[i] == '/') {
        ++i;
        while (i < n && is_blank(p[i])) ++i;
    }
    return i < n && p[i] == '>' ? i + 1 : 0;
}

// The next tag that begins a new cue line in p[from..n): its position (n
// when none) and length.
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

// A clear text: one "&nbsp;" or more and, besides them, nothing but blanks.
// The text "&nbsp;" alone is the usual one.
bool is_clear_text(const char* text, std::size_t n) {
    if (n == CLEAR_TEXT_LENGTH) return std::memcmp(text, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0;
    if (n < CLEAR_TEXT_LENGTH || (text[0] != '&' && !is_blank(text[0]))) return false;
    bool space = false;
    for (std::size_t i = 0; i < n;) {
        if (is_blank(text[i])) {
            ++i;
        } else if (n - i >= CLEAR_TEXT_LENGTH && std::memcmp(text + i, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0) {
            space = true;
            i += CLEAR_TEXT_LENGTH;
        } else {
            return false;
        }
    }
    return space;
}

// The end of the final cue, and of a cue whose next sync time lies before
// its start: FINAL_CUE_MS after the start, at most the latest time.
std::int32_t final_end(std::int32_t start_ms) {
    std::uint32_t start = static_cast<std::uint32_t>(start_ms);
    std::uint32_t end = start <= LAST_TIME_MS - static_cast<std::uint32_t>(FINAL_CUE_MS)
                            ? start + static_cast<std::uint32_t>(FINAL_CUE_MS)
                            : LAST_TIME_MS;
    return static_cast<std::int32_t>(end);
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
}

// A sync tag of the pending cue's own start time (another language class
// of the same subtitle) adds its text to that cue; any other ends it, at
// its time, or where that time lies before the cue's start (a file that
// begins again from 0, a section per language) as the final cue ends.
// Times are compared as the SRT shows them: unsigned.
void take_sync(SamiReader* r, std::int32_t ms) {
    if (r->cue.line_count > 0 && ms != r->cue.start_ms) {
        bool back = static_cast<std::uint32_t>(ms) < static_cast<std::uint32_t>(r->cue.start_ms);
        finish_cue(r, back ? final_end(r->cue.start_ms) : ms);
    } else if (r->cue.line_count < 0) {
        r->cue.line_count = 0;
    }
    r->last_sync_ms = ms;
}

// Holds a cue line: at most SAMI_LINE_CAP - 1 bytes of the text.
void hold_text(SamiReader* r, const char* text, std::size_t n) {
    if (n > SAMI_LINE_CAP - 1) n = SAMI_LINE_CAP - 1;
    r->cue.start_ms = r->last_sync_ms;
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

// A text part of the body: line[0..length), which holds at most `opens`
// "<" (a count that is too high only costs a look for line breaks), the
// last of them at `last_open` (NO_OPEN: none).
void take_text(SamiReader* r, const char* line, std::size_t length, std::size_t opens, std::size_t last_open) {
    // CRs at the ends of a part go: a lone CR is no line end, but a file
    // with CRs alone between its lines reads as one with line ends.
    while (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0) return;
    // A trailing tag goes: everything from the last "<" on; then any "</P>"
    // and "</SYNC>" left at the end.
    if (line[length - 1] == '>') {
        if (last_open != NO_OPEN) {
            length = last_open;
            opens -= opens > 0 ? 1 : 0;
        }
        while (length > 0 && line[length - 1] == '>') {
            if (ends_with_folded(line, length, "</p>", 4)) {
                length -= 4;
            } else if (ends_with_folded(line, length, "</sync>", 7)) {
                length -= 7;
            } else {
                break;
            }
            opens -= opens > 0 ? 1 : 0;
        }
    }
    std::size_t first = 0;
    while (first < length && is_blank_or_cr(line[first])) ++first;
    if (first == length) return;  // nothing but blanks
    // After a leading tag the text begins after the first ">"; a part that
    // begins with anything else is text from its first character on.
    const char* text = line + first;
    std::size_t text_length = length - first;
    if (line[first] == '<') {
        const char* gt = static_cast<const char*>(std::memchr(line, '>', length));
        if (gt != nullptr) {
            opens -= opens > 0 ? 1 : 0;  // the leading tag's "<" is not in the text
            text = gt + 1;
            text_length = length - static_cast<std::size_t>(text - line);
        } else {
            text = line;
            text_length = length;
        }
    }
    std::size_t br_length = 0;
    std::size_t br = opens > 0 ? find_line_break(text, 0, text_length, &br_length) : text_length;
    if (br == text_length) {
        // One piece, held as it is (an empty text too), unless it is clear.
        if (!is_clear_text(text, text_length)) hold_text(r, text, text_length);
        return;
    }
    // Line-break and paragraph tags split the text into cue lines; blanks
    // (and lone CRs) next to them go, and so do pieces that are empty or
    // clear.  A text of such pieces alone is clear: it adds nothing.
    std::size_t from = 0;
    for (;;) {
        std::size_t end = br;
        std::size_t begin = from;
        if (from > 0) {
            while (begin < end && is_blank_or_cr(text[begin])) ++begin;
        }
        if (end < text_length) {
            while (end > begin && is_blank_or_cr(text[end - 1])) --end;
        }
        if (end > begin && !is_clear_text(text + begin, end - begin)) hold_text(r, text + begin, end - begin);
        if (br == text_length) break;
        from = br + br_length;
        br = find_line_break(text, from, text_length, &br_length);
    }
}

// The text of `line` (`length` bytes before its NUL, in a buffer of
// `capacity` bytes, all of them set) from `fresh` on is a new piece of
// input; what lies before it is the part carried from the piece before.
// Each sync tag begins a part as a new line would: the text before it is
// the end of the text before, the text after it the beginning of its own.
// A closing tag ends the text before it; what follows it, up to the next
// sync tag, is no text.  Before the first sync tag everything is header.
// When the line `continues` in the next piece, its last part (up to
// SAMI_CARRY_CAP bytes of it) is not taken yet but moved to the front of
// the line, so that a tag or text cut by the end of the piece is read
// whole; returns its length (0 when nothing is carried).
std::size_t take_line(SamiReader* r, char* line, std::size_t capacity, std::size_t length, std::size_t fresh,
                      bool continues) {
    if (r->in_comment) {
        // A comment that began before: the new piece as a C text first.
        const void* nul = std::memchr(line + fresh, '\0', length - fresh);
        if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
        length = fresh + strip_comments(line + fresh, length - fresh, &r->in_comment);
    }
    std::size_t from = 0;         // where the part begins
    std::size_t look = 0;         // where the look for the next cut begins
    std::size_t opens = 0;        // "<" of the part so far, before a comment taken out
    std::size_t last_open = NO_OPEN;  // the last of them
    bool closed = r->part_closed;  // after a closing tag
    r->part_closed = false;
    for (;;) {
        Cut cut;
        find_cut(line, capacity, look, &length, r->cue.line_count >= 0, &cut);
        opens += cut.opens;
        if (cut.last_open != NO_OPEN) last_open = cut.last_open;
        if (cut.kind == CutKind::COMMENT) {
            // Out with it and every later one on the line (the line as a C
            // text: up to its first NUL); the part goes on with what follows
            // the comment.
            const void* nul = std::memchr(line + cut.at, '\0', length - cut.at);
            if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
            length = cut.at + strip_comments(line + cut.at, length - cut.at, &r->in_comment);
            look = cut.at;
            continue;
        }
        if (continues && cut.kind == CutKind::SYNC && (cut.end == length || line[cut.end] == '\0') &&
            line[cut.end - 1] != '>') {
            // A sync tag cut by the end of the piece (or of the text: a NUL
            // that the sweep has not reached yet): it is read with the rest
            // of the line.
            length = cut.end;
            cut.kind = CutKind::NONE;
            last_open = cut.at;
            cut.at = cut.end = length;
            opens = length;  // not counted: too many only costs a look for line breaks
        }
        if (cut.kind == CutKind::NONE && continues) {
            // The header's last bytes, or a part that began after a tag of
            // this line, wait for the rest of the line.
            std::size_t rest = length - from;
            bool header = r->cue.line_count < 0;
            if (header && rest > SAMI_CARRY_CAP) {
                from = length - SAMI_CARRY_CAP;
                rest = SAMI_CARRY_CAP;
            }
            if (header || (from > 0 && rest <= SAMI_CARRY_CAP)) {
                std::memmove(line, line + from, rest);
                line[rest] = '\0';
                r->part_closed = closed;
                return rest;
            }
        }
        if (!closed && r->cue.line_count >= 0) {
            take_text(r, line + from, cut.at - from, opens, last_open != NO_OPEN ? last_open - from : NO_OPEN);
        }
        if (cut.kind == CutKind::NONE) return 0;
        if (cut.kind == CutKind::SYNC) {
            take_sync(r, cut.sync_ms);
            closed = false;
        } else {
            closed = true;
        }
        from = look = cut.end;
        opens = 0;
        last_open = NO_OPEN;
    }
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
    r.in_comment = false;
    r.part_closed = false;
    r.bom_due = false;
    r.output = output;

    // Set once as a whole: the line scan reads whole blocks of it.  Room
    // for a carried part and a new piece after it.
    static char line[SAMI_CARRY_CAP + SAMI_LINE_CAP];
    std::memset(line, 0, sizeof line);
    std::size_t carried = 0;
    bool form_asked = false;
    int got;
    for (;;) {
        got = input->read_line(input->context, line + carried, SAMI_LINE_CAP);
        // The input ended within a line: its last part is taken as the end
        // of that line.
        bool last_part = got == LINE_END && carried > 0;
        if (got < 0 && !last_part) break;
        if (!form_asked) {
            form_asked = true;
            r.bom_due = input->form != nullptr && input->form(input->context) == TextForm::UTF16;
        }
        std::size_t piece = last_part ? 0 : static_cast<std::size_t>(got < SAMI_LINE_CAP ? got : SAMI_LINE_CAP - 1);
        std::size_t length = carried + piece;
        line[length] = '\0';
        if (!last_part) {
            r.lines_read += 1;
            if (progress != nullptr && progress->line_read != nullptr) {
                progress->line_read(static_cast<int>(r.lines_read));
            }
        }
        // A piece that fills the line buffer without its line end: the line
        // goes on in the next one.
        bool continues = piece == SAMI_LINE_CAP - 1 && line[length - 1] != '\n';
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        carried = length > 0 ? take_line(&r, line, sizeof line, length, carried, continues) : 0;
    }
    if (got == LINE_FAILED) return false;

    if (progress != nullptr && progress->input_done != nullptr) progress->input_done();
    if (r.cue.line_count > 0) finish_cue(&r, final_end(r.cue.start_ms));
    return true;
}
