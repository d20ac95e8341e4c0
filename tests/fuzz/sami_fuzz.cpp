// convert_sami from arbitrary SAMI bytes, through memory and through files.
//
// Properties:
//  - the SRT output is well formed: CR LF line ends only; cues numbered 1, 2,
//    3 ... without gaps, each a number line, a time line of two valid times
//    ("H...H:MM:SS,mmm --> H...H:MM:SS,mmm"), non-empty text lines and a
//    blank line;
//  - the output is exactly what a plain model of the reader rules and the
//    SRT layout gives;
//  - the progress calls count every line (1, 2, 3 ...) and the end of the
//    input is reported once, after the last line;
//  - the same bytes read from a file through a TextReader (whole, and in
//    pieces that end the reader's buffer anywhere) and written through a
//    TextWriter give the same output bytes as the memory forms.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cue.h"
#include "fuzz_common.h"
#include "line_io.h"
#include "sami_reader.h"
#include "text_file.h"

namespace {

// ---- the model -------------------------------------------------------------

std::string srt_time(std::int32_t ms) {
    std::uint32_t c = static_cast<std::uint32_t>(ms);
    char text[64];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", static_cast<unsigned>(c / 3600000u),
                  static_cast<unsigned>(c / 60000u % 60u), static_cast<unsigned>(c / 1000u % 60u),
                  static_cast<unsigned>(c % 1000u));
    return text;
}

std::string decoded(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "&quot;") == 0) {
            out += '"';
            i += 6;
        } else if (text.compare(i, 4, "&gt;") == 0) {
            out += '>';
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::int32_t sync_value(const std::string& s, std::size_t at) {
    while (at < s.size() && (s[at] == ' ' || (s[at] >= '\t' && s[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
    std::uint32_t v = 0;
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) v = v * 10u + static_cast<std::uint32_t>(s[at] - '0');
    return static_cast<std::int32_t>(negative ? 0u - v : v);
}

struct Model {
    std::string out;
    int number = 1;
    int count = -1;  // -1 before the first sync line
    std::int32_t start = 0;
    std::int32_t last_sync = 0;
    std::vector<std::string> lines;

    void write(std::int32_t end) {
        out += std::to_string(number++) + "\n" + srt_time(start) + " --> " + srt_time(end) + "\n";
        for (const std::string& l : lines) {
            if (!l.empty()) out += decoded(l) + "\n";
        }
        out += "\n";
        lines.clear();
        count = 0;
    }

    void text_line(std::string line) {
        if (line.back() == '>') {
            std::size_t lt = line.rfind('<');
            line.resize(lt == std::string::npos ? 0 : lt);
        }
        std::string text;
        std::size_t gt = line.find('>');
        if (gt != std::string::npos) {
            text = line.substr(gt + 1);
        } else {
            if (line.find_first_not_of(" \t") == std::string::npos) return;
            text = line;
        }
        if (text == "&nbsp;") {
            if (count > 0) write(last_sync);
            return;
        }
        start = last_sync;
        if (count < CUE_MAX_LINES) {
            lines.push_back(text);
            ++count;
        }
    }

    void line(std::string line) {
        line = fuzz::c_text(line);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty()) return;
        for (const char* closing : {"</TABLE>", "</BODY>", "</SAMI>"}) {
            if (line.find(closing) != std::string::npos) return;
        }
        std::size_t sync = lower_ascii(line).find("<sync start=");
        if (sync != std::string::npos) {
            last_sync = sync_value(line, sync + 12);
            if (count > 0) write(last_sync);
            count = 0;
        } else if (count >= 0) {
            text_line(line);
        }
    }
};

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
    if (t.size() != colon + 10) return false;
    return is_digits(t, colon + 1, 2) && t[colon + 1] < '6' && t[colon + 3] == ':' && is_digits(t, colon + 4, 2) &&
           t[colon + 4] < '6' && t[colon + 6] == ',' && is_digits(t, colon + 7, 3);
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

    Model model;
    const std::vector<std::string> lines = fuzz::text_lines(bytes, SAMI_LINE_CAP);
    for (const std::string& l : lines) model.line(l);
    if (model.count > 0) {
        model.write(static_cast<std::int32_t>(static_cast<std::uint32_t>(model.start) + FINAL_CUE_MS));
    }
    const std::string expected = fuzz::crlf(model.out);

    // Memory in, memory out.  The output never outgrows this bound: each
    // input line gives at most one text line, and a cue needs a sync line.
    static std::vector<char> buffer;
    buffer.assign(8 * size + 4096, '\0');
    MemoryInput in;
    memory_input_open(&in, reinterpret_cast<const char*>(data), size);
    MemoryOutput out;
    memory_output_open(&out, buffer.data(), buffer.size());
    LineSource source = line_source_from_memory(&in);
    TextSink sink = text_sink_from_memory(&out);
    const ConvertProgress progress = {on_line, on_done};
    g_lines_seen = 0;
    g_done_calls = 0;
    g_line_after_done = false;
    convert_sami(&source, &sink, &progress);
    FUZZ_CHECK(!out.overflow);
    const std::string got(out.data, out.length);

    FUZZ_CHECK(g_lines_seen == static_cast<int>(lines.size()));
    FUZZ_CHECK(g_done_calls == 1 && !g_line_after_done);
    check_well_formed(got);
    FUZZ_CHECK(got == expected);

    // Files in and out.
    static fuzz::MemFile input_file("sami");
    static fuzz::MemFile output_file("srt");
    static plat::TextReader reader;
    static plat::TextWriter writer;
    input_file.load(data, size);
    output_file.clear();
    plat::text_attach_read(&reader, input_file.handle());
    plat::text_attach_write(&writer, output_file.handle());
    LineSource file_source = line_source_from_reader(&reader);
    TextSink file_sink = text_sink_from_writer(&writer);
    convert_sami(&file_source, &file_sink, nullptr);
    FUZZ_CHECK(plat::text_flush(&writer));
    FUZZ_CHECK(output_file.contents() == got);

    if (size > 0 && size <= fuzz::ChunkedSource::MAX_BYTES) {
        fuzz::ChunkedSource pieces(data, size, fuzz::ChunkedSource::piece_for(size, data[size - 1]));
        output_file.clear();
        plat::text_attach_read(&reader, pieces.handle());
        plat::text_attach_write(&writer, output_file.handle());
        convert_sami(&file_source, &file_sink, nullptr);
        FUZZ_CHECK(plat::text_flush(&writer));
        FUZZ_CHECK(output_file.contents() == got);
    }
    return 0;
}
