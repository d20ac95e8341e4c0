// Inputs in the plain SAMI layout, made at random, convert exactly as the
// plain layout's fixed reference rules convert them: the same SRT bytes and
// the same progress calls.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "line_io.h"
#include "plain_layout_oracle.h"
#include "sami_reader.h"

namespace {

struct Outcome {
    std::string srt;
    std::vector<int> calls;  // line numbers reported, then -1 for input_done
};

Outcome* g_run = nullptr;
void on_line(int n) { g_run->calls.push_back(n); }
void on_done() { g_run->calls.push_back(-1); }

using Converter = void (*)(LineSource*, TextSink*, const ConvertProgress*);

void convert_now(LineSource* in, TextSink* out, const ConvertProgress* progress) {
    EXPECT_TRUE(convert_sami(in, out, progress));
}

Outcome run_with(Converter convert, const std::string& sami) {
    static std::vector<char> buffer(4 << 20);
    Outcome run;
    MemoryInput in;
    memory_input_open(&in, sami.data(), sami.size());
    MemoryOutput out;
    memory_output_open(&out, buffer.data(), buffer.size());
    LineSource source = line_source_from_memory(&in);
    TextSink sink = text_sink_from_memory(&out);
    const ConvertProgress progress = {on_line, on_done};
    g_run = &run;
    convert(&source, &sink, &progress);
    EXPECT_FALSE(out.overflow);
    run.srt.assign(buffer.data(), out.length);
    return run;
}

// Makes files in the plain layout: a header (comments allowed there), then
// blocks of a sync line alone on its line with an unquoted number and text
// lines that begin with a tag and end with at most one more; no inner line
// break, no comment in the body, no "&" but "&quot;", "&gt;" and a
// whole-text "&nbsp;"; no two sync lines of one time with text between;
// times from 0 on that never go back.
class PlainLayout {
public:
    explicit PlainLayout(unsigned seed) : rng_(seed) {}

    std::string file() {
        out_.clear();
        const char* const header[] = {"<SAMI>", "<HEAD>", "<TITLE>Night train</TITLE>", "<SAMIParam>",
                                      "  Metrics {time:ms;}", "</SAMIParam>", "<STYLE TYPE=\"text/css\">",
                                      "<!--", "P { margin-left: 8pt; font-size: 18pt; }",
                                      ".ENCC { Name: English; lang: en-US; SAMIType: CC; }", "-->", "</STYLE>",
                                      "</HEAD>", "<BODY>", "", "<P>before any sync line", "text & more"};
        int header_lines = pick(0, 12);
        for (int i = 0; i < header_lines; ++i) line(header[pick(0, 16)]);
        // Times of the layout never go back and are never negative (a start
        // before 0 and times that go back have rules of their own); a value
        // beyond the 32-bit range is read modulo 2 to the 32nd.
        std::int64_t ms = pick(0, 90000);
        bool had_text = false;
        int blocks = pick(0, 30);
        for (int b = 0; b < blocks; ++b) {
            std::int64_t next = ms;
            bool wrapped = false;
            switch (pick(0, 9)) {
            case 0: next = ms; break;  // the same time again
            case 1: wrapped = true; next = ms + pick(1, 3000); break;
            default: next = ms + pick(1, 6000); break;
            }
            if (had_text && next == ms) next = ms + 1;
            ms = next;
            sync_line(wrapped ? ms + 4294967296LL : ms);
            had_text = false;
            int texts = pick(0, 4) == 0 ? pick(0, 12) : pick(0, 3);
            for (int t = 0; t < texts; ++t) had_text = text_line() || had_text;
        }
        const char* const tail[] = {"</BODY>", "</SAMI>", "</body>", "</TABLE>", ""};
        int tails = pick(0, 3);
        for (int i = 0; i < tails; ++i) line(tail[pick(0, 4)]);
        if (pick(0, 20) == 0) out_ += '\x1a' + std::string("<SYNC Start=1><P>after the end\n");
        return out_;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    void line(const std::string& text) {
        out_ += text;
        out_ += pick(0, 1) ? "\r\n" : "\n";
    }

    void sync_line(std::int64_t ms) {
        const char* const tags[] = {"<SYNC Start=", "<sync start=", "<Sync START=", "<SyNc sTaRt="};
        std::string value = std::to_string(ms);
        if (ms >= 0 && pick(0, 8) == 0) value = "+" + value;
        if (pick(0, 8) == 0) value = " " + value;
        std::string lead = pick(0, 6) == 0 ? "  " : "";
        std::string end = pick(0, 6) == 0 ? " ID=" + std::to_string(pick(0, 99)) + ">" : ">";
        line(lead + tags[pick(0, 3)] + value + end);
    }

    std::string words() {
        const char* const word[] = {"Hello", "night", "train", "\xCF\xF0\xE8\xE2\xE5\xF2",  // 1251
                                    "\xD0\x9F\xD1\x80\xD0\xB8",                            // UTF-8
                                    "&quot;", "&gt;", "a > b", "x < y", "<i>", "</i>", "<font color=red>",
                                    "</font>", "<b>", "1 + 1", "?", "\xA0", "\t"};
        std::string text;
        int n = pick(0, 6);
        for (int i = 0; i < n; ++i) {
            if (i > 0 || pick(0, 5) == 0) text += pick(0, 4) ? " " : "  ";
            text += word[pick(0, 17)];
        }
        if (pick(0, 6) == 0) text += " ";
        return text;
    }

    // True when the line holds a text (empty or not) that takes a slot.
    bool text_line() {
        const char* const leads[] = {"<P>", "<P Class=ENCC>", "<p class=\"KRCC\">", "<i>", "<font face=Arial>",
                                     "<P Class=ENCC ID=x>", "  <P>"};
        const char* const trails[] = {"<br>", "</P>", "<BR>", "</i>", "</SYNC>", "</font>", "<br/>"};
        switch (pick(0, 11)) {
        case 0: line(""); return false;
        case 1: line(pick(0, 1) ? " \t " : "\t"); return false;
        case 2: line(leads[pick(0, 6)]); return false;  // a lone tag
        case 3: line(std::string(leads[pick(0, 6)]) + "&nbsp;"); return false;
        case 4: line(std::string(leads[pick(0, 6)]) + "&nbsp;" + trails[pick(0, 6)]); return false;
        default: break;
        }
        std::string text = words();
        std::string l = leads[pick(0, 6)] + text;
        if (pick(0, 2) > 0) l += trails[pick(0, 6)];
        line(l);
        return true;
    }

    std::mt19937 rng_;
    std::string out_;
};

TEST(PlainLayoutFiles, ConvertAsTheFixedReferenceRules) {
    PlainLayout maker(20031219);
    for (int i = 0; i < 4000; ++i) {
        std::string sami = maker.file();
        Outcome want = run_with(plain_layout::convert_sami, sami);
        Outcome got = run_with(convert_now, sami);
        ASSERT_EQ(got.srt, want.srt) << "file " << i << ":\n" << sami;
        ASSERT_EQ(got.calls, want.calls) << "file " << i;
    }
}

TEST(PlainLayoutFiles, TheBenchmarkLayoutConvertsAsTheReferenceRules) {
    // Text on the sync line that is nothing but a paragraph tag, or the
    // clear text after it, as the benchmark file and many others hold it.
    std::string sami = "<SAMI>\r\n<BODY>\r\n";
    for (int i = 0; i < 200; ++i) {
        sami += "<SYNC Start=" + std::to_string(i * 2000) + "><P Class=RUCC>\r\n";
        sami += "<P Class=RUCC>Line " + std::to_string(i) + " &quot;q&quot; &gt; <i>it</i>.<br>\r\n";
        sami += "<SYNC Start=" + std::to_string(i * 2000 + 1500) + "><P Class=RUCC>&nbsp;\r\n";
    }
    sami += "</BODY>\r\n</SAMI>\r\n";
    Outcome want = run_with(plain_layout::convert_sami, sami);
    Outcome got = run_with(convert_now, sami);
    EXPECT_EQ(got.srt, want.srt);
    EXPECT_EQ(got.calls, want.calls);
    EXPECT_NE(want.srt, "");
}

}  // namespace
