// convert_sami from arbitrary SAMI bytes, through memory and through files.
//
// Properties:
//  - the SRT output is well formed: CR LF line ends only; cues numbered 1, 2,
//    3 ... without gaps, each a number line, a time line of two valid times
//    ("H...H:MM:SS,mmm --> H...H:MM:SS,mmm", the end never before the
//    start), non-empty text lines and a blank line;
//  - the output is exactly what a plain model of the reader rules, the
//    UTF-16 decoding and the SRT layout gives;
//  - the progress calls count every line (1, 2, 3 ...) and the end of the
//    input is reported once, after the last line;
//  - the same bytes read from a file (whole, and in pieces that end the
//    reader's buffer anywhere) and written through a TextWriter give the
//    same output bytes as the memory forms;
//  - a read that fails makes the conversion fail, without its end report.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cue.h"
#include "fuzz_common.h"
#include "line_io.h"
#include "sami_input.h"
#include "sami_reader.h"
#include "text_file.h"

namespace {

// ---- the model -------------------------------------------------------------

std::string srt_time(std::int32_t ms) {
    // The cast to unsigned makes a negative time print as a large hour count instead of a minus
    // sign: -1 becomes 4294967295 ms and prints as 1193:02:47,295. Two digits is the least width
    // of the hours, not a limit.
    std::uint32_t c = static_cast<std::uint32_t>(ms);
    char text[64];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", static_cast<unsigned>(c / 3600000u),
                  static_cast<unsigned>(c / 60000u % 60u), static_cast<unsigned>(c / 1000u % 60u),
                  static_cast<unsigned>(c % 1000u));
    return text;
}

// The compared part is clipped at the end of `s`, so a tail shorter than `with` is simply unequal.
// `at` must not lie beyond the end of `s`, or compare throws.
bool starts(const std::string& s, std::size_t at, const char* with) { return s.compare(at, std::strlen(with), with) == 0; }

// A numeric reference to a printable ASCII character at `at`: its length
// and the character, or 0.
std::size_t numeric_reference(const std::string& s, std::size_t at, char* out) {
    // Skips the "&#" that the caller has already matched. "&#x41;" then gathers 4 and 65, gives
    // 'A' and returns 6, the length with the semicolon.
    std::size_t i = at + 2;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    std::size_t first = i;
    std::uint64_t value = 0;
    while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i])) : std::isdigit(static_cast<unsigned char>(s[i])))) {
        int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10);
        // Once the value reaches 1000 further digits are passed over without being added, so a
        // long run of digits cannot overflow and wrap back into the accepted range. Leading zeros
        // do no harm: "&#0065;" is still 65.
        if (value < 1000) value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
        ++i;
    }
    if (i == first || i >= s.size() || s[i] != ';' || value < 32 || value > 126) return 0;
    *out = static_cast<char>(value);
    return i + 1 - at;
}

std::string decoded(const std::string& text) {
    static const char* const NAMED[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}};
    std::string out;
    // One pass from left to right, and what has been put out is not looked at again: "&amp;lt;"
    // becomes "&lt;", not "<". Names match in small letters with their semicolon; any other
    // ampersand is copied as it stands.
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        if (text[i] == '&') {
            for (const auto& e : NAMED) {
                if (starts(text, i, e[0])) {
                    out += e[1];
                    i += std::strlen(e[0]);
                    done = true;
                    break;
                }
            }
            char c;
            std::size_t n;
            if (!done && starts(text, i, "&#") && (n = numeric_reference(text, i, &c)) > 0) {
                out += c;
                i += n;
                done = true;
            }
        }
        if (!done) out += text[i++];
    }
    return out;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Tab to carriage return are the codes 9 to 13. Attributes inside a sync tag are separated by this
// wider set, while subtitle text and line-break tags count just the space and tab of is_blank as
// blank.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::int32_t sync_value(const std::string& s) {
    std::size_t at = 0;
    while (at < s.size() && is_space(s[at])) ++at;
    if (at < s.size() && s[at] == '-') return 0;  // a start before 0 is 0
    if (at < s.size() && s[at] == '+') ++at;
    std::uint32_t v = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) v = v * 10u + static_cast<std::uint32_t>(s[at] - '0');
    return static_cast<std::int32_t>(v);
}

// The sync tag at `at` ("<sync" and white space): true with its start value
// and the position after it when one of its attributes is start.
bool sync_tag(const std::string& s, std::size_t at, std::int32_t* ms, std::size_t* end) {
    // The first start attribute wins, but the scan goes on to the end of the tag because the
    // caller needs the position where the text begins. A tag that is never closed ends at the end
    // of the line.
    bool found = false;
    std::size_t i = at + 5;
    for (;;) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') {
            ++i;
            break;
        }
        std::size_t name = i;
        while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>') ++i;
        std::string attribute = lower_ascii(s.substr(name, i - name));
        std::size_t j = i;
        while (j < s.size() && is_space(s[j])) ++j;
        // A word without an equals sign is an attribute without a value. The scan resumes at the
        // next word, and it moves forward each time because a name can be empty only in front of
        // '=', which takes the other path.
        if (j >= s.size() || s[j] != '=') {
            i = j;
            continue;
        }
        i = j + 1;
        while (i < s.size() && is_space(s[i])) ++i;
        char quote = i < s.size() && (s[i] == '"' || s[i] == '\'') ? s[i] : '\0';
        if (quote != '\0') ++i;
        // A quoted value ends at its quote or at '>', whichever comes first. An unquoted one is
        // taken up to '>', other attributes included, which is harmless because sync_value stops
        // at the first character after the digits.
        std::size_t value_end = quote != '\0' ? s.find_first_of(std::string(1, quote) + ">", i) : s.find('>', i);
        if (value_end == std::string::npos) value_end = s.size();
        if (!found && attribute == "start") {
            *ms = sync_value(s.substr(i, value_end - i));
            found = true;
        }
        // Skipping follows a different rule from the value: a quoted value is passed up to its
        // closing quote even across a '>', and to the end of the line when the quote is missing.
        // With start="100>Hi and no second quote the time is 100 and no text remains.
        if (quote != '\0') {
            std::size_t q = s.find(quote, i);
            i = q == std::string::npos ? s.size() : q + 1;
        } else {
            while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
        }
    }
    *end = i;
    return found;
}

// A tag that begins a cue line at `at` (a line break, or a paragraph tag
// up to its ">"): its length, or 0.
std::size_t line_break(const std::string& s, std::size_t at) {
    if (at + 3 <= s.size() && s[at] == '<' && std::tolower(s[at + 1]) == 'p') {
        if (s[at + 2] == '>') return 3;
        if (!is_space(s[at + 2])) return 0;
        std::size_t gt = s.find('>', at + 3);
        return gt == std::string::npos ? 0 : gt + 1 - at;
    }
    if (at + 3 > s.size() || s[at] != '<' || std::tolower(s[at + 1]) != 'b' || std::tolower(s[at + 2]) != 'r') return 0;
    std::size_t i = at + 3;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i < s.size() && s[i] == '/') {
        ++i;
        while (i < s.size() && is_blank(s[i])) ++i;
    }
    return i < s.size() && s[i] == '>' ? i + 1 - at : 0;
}

// One "&nbsp;" or more and nothing else but blanks.
bool is_clear(const std::string& text) {
    int spaces = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (is_blank(text[i])) {
            ++i;
        } else if (starts(text, i, "&nbsp;")) {
            ++spaces;
            i += 6;
        } else {
            return false;
        }
    }
    return spaces > 0;
}

bool is_blank_or_cr(char c) { return is_blank(c) || c == '\r'; }

// The length of a closing tag at `at`, any letter case, or 0.
std::size_t closing_tag(const std::string& s, std::size_t at) {
    const std::string lower = lower_ascii(s.substr(at, 8));
    if (lower == "</table>") return 8;
    if (lower.compare(0, 7, "</body>") == 0 || lower.compare(0, 7, "</sami>") == 0) return 7;
    return 0;
}

std::int32_t final_end(std::int32_t start) {
    std::uint32_t u = static_cast<std::uint32_t>(start);
    return static_cast<std::int32_t>(u <= 0xFFFFFFFFu - 3000u ? u + 3000u : 0xFFFFFFFFu);
}

// The flag belongs to the caller and carries an open comment over to the next line. "a<!--b-->c"
// gives "ac"; with no "-->" the rest of the line is dropped and the flag stays set.
std::string without_comments(const std::string& s, bool* in_comment) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (*in_comment) {
            std::size_t k = s.find("-->", i);
            if (k == std::string::npos) break;
            i = k + 3;
            *in_comment = false;
        } else {
            std::size_t k = s.find("<!--", i);
            out += s.substr(i, k == std::string::npos ? std::string::npos : k - i);
            if (k == std::string::npos) break;
            i = k + 4;
            *in_comment = true;
        }
    }
    return out;
}

bool ends_folded(const std::string& s, const char* tag) {
    std::size_t n = std::strlen(tag);
    return s.size() >= n && lower_ascii(s.substr(s.size() - n)) == tag;
}

struct Model {
    std::string out;
    bool bom = false;  // the SRT begins with a UTF-8 byte order mark
    int number = 1;
    int count = -1;  // -1 before the first sync tag
    bool in_comment = false;
    std::int32_t start = 0;
    std::int32_t last_sync = 0;
    std::vector<std::string> lines;
    std::string carry;          // the last part of a line that goes on
    bool carry_closed = false;  // it follows a closing tag

    void write(std::int32_t end) {
        if (bom && number == 1) out += "\xEF\xBB\xBF";
        out += std::to_string(number++) + "\n" + srt_time(start) + " --> " + srt_time(end) + "\n";
        for (const std::string& l : lines) {
            if (!l.empty()) out += decoded(l) + "\n";
        }
        out += "\n";
        lines.clear();
        count = 0;
    }

    void hold(const std::string& text) {
        start = last_sync;
        if (count < CUE_MAX_LINES) {
            lines.push_back(text.substr(0, SAMI_LINE_CAP - 1));
            ++count;
        }
    }

    void text_part(std::string line) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return;
        if (line.back() == '>') {
            std::size_t lt = line.rfind('<');
            if (lt != std::string::npos) line.resize(lt);
            for (;;) {
                if (ends_folded(line, "</p>")) {
                    line.resize(line.size() - 4);
                } else if (ends_folded(line, "</sync>")) {
                    line.resize(line.size() - 7);
                } else {
                    break;
                }
            }
        }
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) return;
        std::string text = line.substr(first);
        if (line[first] == '<') {
            std::size_t gt = line.find('>');
            text = gt != std::string::npos ? line.substr(gt + 1) : line;
        }
        std::vector<std::pair<std::size_t, std::size_t>> breaks;  // position, length
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t n = line_break(text, i);
            if (n > 0) {
                breaks.emplace_back(i, n);
                i += n - 1;
            }
        }
        if (breaks.empty()) {
            if (!is_clear(text)) hold(text);
            return;
        }
        std::size_t from = 0;
        for (std::size_t k = 0; k <= breaks.size(); ++k) {
            std::size_t end = k < breaks.size() ? breaks[k].first : text.size();
            std::size_t begin = from;
            if (k > 0) {
                while (begin < end && is_blank_or_cr(text[begin])) ++begin;
            }
            if (k < breaks.size()) {
                while (end > begin && is_blank_or_cr(text[end - 1])) --end;
            }
            if (end > begin && !is_clear(text.substr(begin, end - begin))) hold(text.substr(begin, end - begin));
            if (k < breaks.size()) from = breaks[k].first + breaks[k].second;
        }
    }

    void sync(std::int32_t ms) {
        if (count > 0 && ms != start) {
            write(static_cast<std::uint32_t>(ms) < static_cast<std::uint32_t>(start) ? final_end(start) : ms);
        } else if (count < 0) {
            count = 0;
        }
        last_sync = ms;
    }

    enum Kind { NONE, SYNC, CLOSING, COMMENT };

    // The first tag from `look` on that cuts the line.
    Kind next_cut(const std::string& line, std::size_t look, std::size_t* at, std::size_t* end, std::int32_t* ms) {
        const std::string lower = lower_ascii(line);
        for (std::size_t i = line.find('<', look); i != std::string::npos; i = line.find('<', i + 1)) {
            std::size_t n;
            if ((n = closing_tag(line, i)) > 0) {
                *at = i;
                *end = i + n;
                return CLOSING;
            }
            if (count >= 0 && starts(line, i, "<!--")) {
                *at = i;
                *end = i + 4;
                return COMMENT;
            }
            if (lower.compare(i, 5, "<sync") == 0 && i + 5 < line.size() && is_space(line[i + 5]) &&
                sync_tag(line, i, ms, end)) {
                *at = i;
                return SYNC;
            }
        }
        *at = *end = line.size();
        return NONE;
    }

    // A line (what was carried, then the new piece from `fresh` on).
    void take_line(std::string line, std::size_t fresh, bool continues) {
        if (in_comment) line = line.substr(0, fresh) + without_comments(line.substr(fresh), &in_comment);
        std::size_t from = 0, look = 0;
        bool closed = carry_closed;
        carry_closed = false;
        for (;;) {
            std::size_t at, end;
            std::int32_t ms = 0;
            Kind kind = next_cut(line, look, &at, &end, &ms);
            if (kind == COMMENT) {
                line = line.substr(0, at) + without_comments(line.substr(at), &in_comment);
                look = at;
                continue;
            }
            if (continues && kind == SYNC && end == line.size() && line.back() != '>') {
                kind = NONE;
                at = end = line.size();
            }
            if (kind == NONE && continues) {
                std::size_t rest = line.size() - from;
                bool header = count < 0;
                if (header && rest > SAMI_LINE_CAP - 1) {
                    from = line.size() - (SAMI_LINE_CAP - 1);
                    rest = SAMI_LINE_CAP - 1;
                }
                if (header || (from > 0 && rest <= SAMI_LINE_CAP - 1)) {
                    carry = line.substr(from);
                    carry_closed = closed;
                    return;
                }
            }
            if (!closed && count >= 0) text_part(line.substr(from, at - from));
            if (kind == NONE) return;
            closed = kind == CLOSING;
            if (kind == SYNC) sync(ms);
            from = look = end;
        }
    }

    void piece(const std::string& raw) {
        bool continues = raw.size() == SAMI_LINE_CAP - 1 && raw.back() != '\n';
        std::string p = raw;
        if (!p.empty() && p.back() == '\n') p.pop_back();
        p = fuzz::c_text(p);
        std::size_t fresh = carry.size();
        std::string line = carry + p;
        carry.clear();
        if (!line.empty()) take_line(line, fresh, continues);
    }

    void finish() {
        if (!carry.empty()) {
            std::string line = carry;
            carry.clear();
            take_line(line, line.size(), false);
        }
        if (count > 0) write(final_end(start));
    }
};

// The text a reader hands out for a file that begins with a UTF-16 byte
// order mark: the UTF-8 of the rest, with U+FFFD for every unpaired
// surrogate and for an odd last byte.
std::string utf8_of_utf16(const std::string& bytes, bool big_endian) {
    std::string out;
    auto put = [&out](unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    std::vector<unsigned> units;
    // Starts after the two bytes of the mark and stops before an odd last byte, which is answered
    // for after the loop.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(big_endian ? (a << 8 | b) : (b << 8 | a));
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
        unsigned u = units[k];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The second unit is then skipped, or it would be seen again as unpaired.
            put(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
            ++k;
        } else {
            put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    }
    if (bytes.size() % 2 != 0) put(0xFFFD);
    return out;
}

// ---- the properties ----------------------------------------------------------

bool is_digits(const std::string& s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// "H...H:MM:SS,mmm" with at least two hour digits.
bool is_srt_time(const std::string& t) {
    std::size_t colon = t.find(':');
    if (colon == std::string::npos || colon < 2 || !is_digits(t, 0, colon)) return false;
    // ":MM:SS,mmm" is 10 characters. Fixing the length here keeps the indexes below inside the
    // text and refuses anything after the milliseconds.
    if (t.size() != colon + 10) return false;
    return is_digits(t, colon + 1, 2) && t[colon + 1] < '6' && t[colon + 3] == ':' && is_digits(t, colon + 4, 2) &&
           t[colon + 4] < '6' && t[colon + 6] == ',' && is_digits(t, colon + 7, 3);
}

// The milliseconds of a valid SRT time.
std::uint64_t srt_time_ms(const std::string& t) {
    std::size_t colon = t.find(':');
    std::uint64_t hours = std::stoull(t.substr(0, colon));
    return ((hours * 60 + std::stoull(t.substr(colon + 1, 2))) * 60 + std::stoull(t.substr(colon + 4, 2))) * 1000 +
           std::stoull(t.substr(colon + 7, 3));
}

void check_well_formed(const std::string& srt) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < srt.size()) {
        std::size_t nl = srt.find('\n', at);
        FUZZ_CHECK(nl != std::string::npos);        // every line ends
        FUZZ_CHECK(nl > at && srt[nl - 1] == '\r');  // with CR LF
        lines.push_back(srt.substr(at, nl - 1 - at));
        at = nl + 1;
    }
    std::size_t i = 0;
    for (int number = 1; i < lines.size(); ++number) {
        FUZZ_CHECK(lines[i] == std::to_string(number));
        FUZZ_CHECK(i + 2 < lines.size());
        const std::string& times = lines[i + 1];
        std::size_t arrow = times.find(" --> ");
        FUZZ_CHECK(arrow != std::string::npos);
        FUZZ_CHECK(is_srt_time(times.substr(0, arrow)));
        FUZZ_CHECK(is_srt_time(times.substr(arrow + 5)));
        FUZZ_CHECK(srt_time_ms(times.substr(arrow + 5)) >= srt_time_ms(times.substr(0, arrow)));  // never ends before it starts
        i += 2;
        int texts = 0;
        while (i < lines.size() && !lines[i].empty()) {
            ++i;
            ++texts;
        }
        FUZZ_CHECK(texts <= CUE_MAX_LINES);
        FUZZ_CHECK(i < lines.size());  // the blank line
        ++i;
    }
}

// The progress calls carry no context pointer, so what they saw is kept in globals, which must be
// reset before each conversion that reports progress.
int g_lines_seen;
int g_done_calls;
bool g_line_after_done;

void on_line(int lines_read) {
    FUZZ_CHECK(lines_read == g_lines_seen + 1);
    g_lines_seen = lines_read;
    if (g_done_calls > 0) g_line_after_done = true;
}

void on_done() { ++g_done_calls; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));

    Model model;
    model.bom = utf16;
    const std::vector<std::string> lines = utf16 ? fuzz::text_lines(utf8_of_utf16(bytes, data[0] == 0xFE), SAMI_LINE_CAP, true)
                                                 : fuzz::text_lines(bytes, SAMI_LINE_CAP);
    for (const std::string& l : lines) model.piece(l);
    model.finish();
    const std::string expected = fuzz::crlf(model.out);

    // Memory in, memory out, the bytes handed out in pieces whose size the
    // last byte picks.  The output never outgrows this bound: each input
    // line gives at most one text line per two bytes, and a cue needs a
    // sync line.
    static std::vector<char> buffer;
    buffer.assign(8 * size + 4096, '\0');
    static SamiInput input;
    MemoryBytes memory;
    memory_bytes_open(&memory, data, size, size > 0 ? 1 + data[size - 1] % 64 : 0, -1);
    sami_input_open(&input, byte_reader_from_memory(&memory));
    MemoryOutput out;
    memory_output_open(&out, buffer.data(), buffer.size());
    LineSource source = line_source_from_sami_input(&input);
    TextSink sink = text_sink_from_memory(&out);
    const ConvertProgress progress = {on_line, on_done};
    g_lines_seen = 0;
    g_done_calls = 0;
    g_line_after_done = false;
    FUZZ_CHECK(convert_sami(&source, &sink, &progress));
    FUZZ_CHECK(!out.overflow);
    const std::string got(out.data, out.length);

    FUZZ_CHECK(g_lines_seen == static_cast<int>(lines.size()));
    FUZZ_CHECK(g_done_calls == 1 && !g_line_after_done);
    check_well_formed(utf16 && got.compare(0, 3, "\xEF\xBB\xBF") == 0 ? got.substr(3) : got);
    // SAMI_FUZZ_SHOW=1: a mismatch prints both SRT texts.
    if (got != expected && std::getenv("SAMI_FUZZ_SHOW") != nullptr) {
        std::fwrite(got.data(), 1, got.size(), stdout);
        std::printf("\n====\n");
        std::fwrite(expected.data(), 1, expected.size(), stdout);
        std::fflush(stdout);
    }
    FUZZ_CHECK(got == expected);

    // A plain memory input gives the same for bytes without a UTF-16 mark.
    if (!utf16) {
        MemoryInput in;
        memory_input_open(&in, reinterpret_cast<const char*>(data), size);
        LineSource plain = line_source_from_memory(&in);
        memory_output_open(&out, buffer.data(), buffer.size());
        FUZZ_CHECK(convert_sami(&plain, &sink, nullptr));
        FUZZ_CHECK(std::string(out.data, out.length) == got);
    }

    // Files in and out.
    static fuzz::MemFile input_file("sami");
    static fuzz::MemFile output_file("srt");
    static plat::TextWriter writer;
    input_file.load(data, size);
    output_file.clear();
    sami_input_open_file(&input, input_file.handle());
    plat::text_attach_write(&writer, output_file.handle());
    LineSource file_source = line_source_from_sami_input(&input);
    TextSink file_sink = text_sink_from_writer(&writer);
    FUZZ_CHECK(convert_sami(&file_source, &file_sink, nullptr));
    FUZZ_CHECK(plat::text_flush(&writer));
    FUZZ_CHECK(output_file.contents() == got);

    if (size > 0 && size <= fuzz::ChunkedSource::MAX_BYTES) {
        fuzz::ChunkedSource pieces(data, size, fuzz::ChunkedSource::piece_for(size, data[size - 1]));
        output_file.clear();
        sami_input_open_file(&input, pieces.handle());
        plat::text_attach_write(&writer, output_file.handle());
        FUZZ_CHECK(convert_sami(&file_source, &file_sink, nullptr));
        FUZZ_CHECK(plat::text_flush(&writer));
        FUZZ_CHECK(output_file.contents() == got);
    }

    // A read that fails ends the conversion as a failure, with no "OK!"
    // (unless a Ctrl-Z has ended the data before it).
    if (size > 0 && bytes.find('\x1a') == std::string::npos) {
        memory_bytes_open(&memory, data, size, 0, static_cast<std::int64_t>(data[0]) % static_cast<std::int64_t>(size + 1));
        sami_input_open(&input, byte_reader_from_memory(&memory));
        memory_output_open(&out, buffer.data(), buffer.size());
        g_lines_seen = 0;
        g_done_calls = 0;
        FUZZ_CHECK(!convert_sami(&source, &sink, &progress));
        FUZZ_CHECK(g_done_calls == 0);
        FUZZ_CHECK(g_lines_seen <= static_cast<int>(lines.size()));
    }
    return 0;
}
