#include "sami_reader.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "cue.h"
#include "srt_writer.h"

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

bool at_sync_tag(const char* p) {
    for (std::size_t i = 0; i < SYNC_TAG_LENGTH; ++i) {
        if (ascii::to_lower(p[i]) != SYNC_TAG[i]) return false;
    }
    return true;
}

// Looks at every "<" of the line once.  True when the line holds a closing
// tag ("</TABLE>", "</BODY>" or "</SAMI>", exact letter case); otherwise
// `sync` is the first sync tag, or null.
bool scan_tags(const char* line, std::size_t length, const char** sync) {
    *sync = nullptr;
    const char* end = line + length;
    const char* p = line;
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (lt == nullptr) break;
        std::size_t rest = static_cast<std::size_t>(end - lt);
        if (rest >= 7 && lt[1] == '/') {
            if ((rest >= 8 && std::memcmp(lt, "</TABLE>", 8) == 0) || std::memcmp(lt, "</BODY>", 7) == 0 ||
                std::memcmp(lt, "</SAMI>", 7) == 0)
                return true;
        } else if (*sync == nullptr && rest >= SYNC_TAG_LENGTH && at_sync_tag(lt)) {
            *sync = lt;
        }
        p = lt + 1;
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
    write_cue(r->output, r->cue_number, r->cue.start_ms, end_ms, &r->cue.lines);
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
    if (text_length == CLEAR_TEXT_LENGTH && std::memcmp(text, CLEAR_TEXT, CLEAR_TEXT_LENGTH) == 0) {
        if (r->cue.line_count > 0) finish_cue(r, r->last_sync_ms);
        return;
    }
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
    for (char* slot : r.cue.lines.slot) slot[0] = '\0';
    r.last_sync_ms = 0;
    r.cue_number = 1;
    r.lines_read = 0;
    r.output = output;

    char line[SAMI_LINE_CAP];
    for (;;) {
        int got = input->read_line(input->context, line, SAMI_LINE_CAP);
        if (got < 0) break;
        std::size_t length = static_cast<std::size_t>(got < SAMI_LINE_CAP ? got : SAMI_LINE_CAP - 1);
        line[length] = '\0';
        // The line is a C text: it ends at its first NUL byte.
        const void* nul = std::memchr(line, '\0', length);
        if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';

        r.lines_read += 1;
        if (progress != nullptr && progress->line_read != nullptr) progress->line_read(static_cast<int>(r.lines_read));
        if (length == 0) continue;

        const char* sync;
        if (scan_tags(line, length, &sync)) continue;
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
