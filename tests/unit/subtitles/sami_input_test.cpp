#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_io.h"
#include "sami_input.h"
#include "sami_reader.h"

namespace {

struct Lines {
    std::vector<std::string> lines;
    int end;  // LINE_END or LINE_FAILED
    TextForm form;
};

// Every line of `bytes`, handed out `piece` bytes at a time, failing after
// `fail_at` bytes (-1: never).
Lines lines_of(const std::string& bytes, std::size_t piece, std::int64_t fail_at = -1, int capacity = 1024) {
    static SamiInput input;
    MemoryBytes source;
    memory_bytes_open(&source, bytes.data(), bytes.size(), piece, fail_at);
    sami_input_open(&input, byte_reader_from_memory(&source));
    Lines out{};
    std::vector<char> line(static_cast<std::size_t>(capacity));
    for (;;) {
        int got = sami_input_read_line(&input, line.data(), capacity);
        if (got < 0) {
            out.end = got;
            break;
        }
        EXPECT_EQ(static_cast<std::size_t>(got), std::string(line.data()).size());
        out.lines.emplace_back(line.data(), static_cast<std::size_t>(got));
    }
    out.form = input.form;
    return out;
}

std::string utf16(const std::u16string& text, bool big_endian, bool mark = true) {
    std::string out;
    if (mark) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(SamiInput, BytesFollowTheTextFileRules) {
    const std::string bytes = "a\r\nb\rc\nd\r\n\r\ne\x1Aunseen\n";
    for (std::size_t piece : {0, 1, 2, 3}) {
        Lines got = lines_of(bytes, piece);
        EXPECT_EQ(got.lines, (std::vector<std::string>{"a\n", "b\rc\n", "d\n", "\n", "e"})) << piece;
        EXPECT_EQ(got.end, LINE_END);
        EXPECT_EQ(got.form, TextForm::BYTES);
    }
    // A UTF-8 mark and lone marker bytes are bytes like any other.
    EXPECT_EQ(lines_of("\xEF\xBB\xBFx\n", 1).lines, (std::vector<std::string>{"\xEF\xBB\xBFx\n"}));
    EXPECT_EQ(lines_of("\xFF", 0).lines, (std::vector<std::string>{"\xFF"}));
    EXPECT_EQ(lines_of("\xFE\xFE\n", 1).form, TextForm::BYTES);
    EXPECT_EQ(lines_of("", 0).lines.size(), 0u);
}

TEST(SamiInput, Utf16WithItsMarkArrivesAsUtf8) {
    // Korean, a sign beyond the first plane (a surrogate pair), CR LF, a lone
    // CR, and a U+001A that ends the text.
    const std::u16string text = u"<P>\uC804\uC7C1?\r\n\U0001F600 a\rb\n\u00E9\r\n\u001Aunseen";
    const std::vector<std::string> want = {"<P>\xEC\xA0\x84\xEC\x9F\x81?\n", "\xF0\x9F\x98\x80 a\rb\n", "\xC3\xA9\n"};
    for (bool big_endian : {false, true}) {
        for (std::size_t piece : {0, 1, 2, 3, 5}) {
            Lines got = lines_of(utf16(text, big_endian), piece);
            EXPECT_EQ(got.lines, want) << big_endian << " " << piece;
            EXPECT_EQ(got.end, LINE_END);
            EXPECT_EQ(got.form, TextForm::UTF16);
        }
    }
}

TEST(SamiInput, BrokenUtf16GivesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A trailing surrogate alone, a leading one before a plain character,
    // a leading one at the end, an odd last byte.
    std::string bytes = utf16(std::u16string{u'a', char16_t(0xDC00), u'b', char16_t(0xD800), u'c', char16_t(0xD801)}, false);
    EXPECT_EQ(lines_of(bytes, 1).lines, (std::vector<std::string>{"a" + fffd + "b" + fffd + "c" + fffd}));
    EXPECT_EQ(lines_of(utf16(u"x", false) + "y", 0).lines, (std::vector<std::string>{"x" + fffd}));
    EXPECT_EQ(lines_of("\xFF\xFE", 0).lines.size(), 0u);
}

TEST(SamiInput, Utf16PiecesEndBetweenCharacters) {
    // 1023 bytes of room: "a" and 340 three-byte characters fill 1021, and
    // the next one begins the second piece.
    std::u16string text = u"a" + std::u16string(400, u'\uAC00');
    Lines got = lines_of(utf16(text, false), 7);
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_EQ(got.lines[0].size(), 1021u);
    EXPECT_EQ(got.lines[1].size(), 60u * 3);
}

TEST(SamiInput, AReadErrorIsNotTheEnd) {
    const std::string bytes = "one\ntwo\nthree\n";
    Lines got = lines_of(bytes, 0, 6);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"one\n"}));
    EXPECT_EQ(got.end, LINE_FAILED);
    EXPECT_EQ(lines_of(bytes, 0, 0).end, LINE_FAILED);
    EXPECT_EQ(lines_of(utf16(u"one\ntwo\n", true), 3, 9).end, LINE_FAILED);
    EXPECT_EQ(lines_of(bytes, 0, static_cast<std::int64_t>(bytes.size())).end, LINE_FAILED);
}

std::string converted(const std::string& bytes, std::int64_t fail_at, bool* whole, int* done_calls) {
    static SamiInput input;
    static std::vector<char> buffer(1 << 16);
    static int done;
    done = 0;
    MemoryBytes source;
    memory_bytes_open(&source, bytes.data(), bytes.size(), 5, fail_at);
    sami_input_open(&input, byte_reader_from_memory(&source));
    LineSource lines = line_source_from_sami_input(&input);
    MemoryOutput out;
    memory_output_open(&out, buffer.data(), buffer.size());
    TextSink sink = text_sink_from_memory(&out);
    const ConvertProgress progress = {nullptr, [] { ++done; }};
    *whole = convert_sami(&lines, &sink, &progress);
    *done_calls = done;
    return std::string(buffer.data(), out.length);
}

TEST(SamiInput, Utf16InputGivesUtf8SrtWithItsMark) {
    bool whole;
    int done;
    std::string srt = converted(utf16(u"<SYNC Start=1000><P>\uC804\uC7C1\r\n", false), -1, &whole, &done);
    EXPECT_TRUE(whole);
    EXPECT_EQ(srt, "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:04,000\r\n\xEC\xA0\x84\xEC\x9F\x81\r\n\r\n");
    // No cue: the file stays empty, mark and all.
    EXPECT_EQ(converted(utf16(u"<SAMI></SAMI>\r\n", true), -1, &whole, &done), "");
    // Bytes as they are: no mark.
    EXPECT_EQ(converted("\xEF\xBB\xBF<SYNC Start=0><P>x\n", -1, &whole, &done),
              "1\r\n00:00:00,000 --> 00:00:03,000\r\nx\r\n\r\n");
}

TEST(SamiInput, AConversionWhoseReadFailsStopsWithoutItsEnd) {
    const std::string sami = "<SYNC Start=1000><P>a\n<SYNC Start=2000><P>b\n<SYNC Start=3000><P>c\n";
    bool whole;
    int done;
    std::string srt = converted(sami, 30, &whole, &done);
    EXPECT_FALSE(whole);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(srt, "");  // the cue of "a" was still pending, "b" never read
    srt = converted(sami, -1, &whole, &done);
    EXPECT_TRUE(whole);
    EXPECT_EQ(done, 1);
}

}  // namespace
