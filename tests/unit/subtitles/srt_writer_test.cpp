#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "line_io.h"
#include "srt_writer.h"

namespace {

// Negative milliseconds count as unsigned 32-bit values: -1 is 4294967295 ms, which gives
// 1193:02:47,295. Hours do not wrap at a day and grow past two digits when needed.
TEST(FormatSrtTime, WorkedValues) {
    struct Case {
        std::int32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00,000"},
        {999, "00:00:00,999"},
        {59999, "00:00:59,999"},
        {3723004, "01:02:03,004"},
        {86400000, "24:00:00,000"},
        {360000000, "100:00:00,000"},
        {-1, "1193:02:47,295"},
        {INT32_MIN, "596:31:23,648"},
    };
    for (const Case& c : cases) EXPECT_STREQ(format_srt_time(c.ms), c.text) << c.ms;
}

// An entity needs its semicolon, and a name must be in lower case. Numeric ones decode only from
// 32 to 126, so &#31; and &#127; stay as text. In &&quot;gt; the first & starts no entity and is
// kept, the quote is decoded, and the result is not searched again for the &-sequence around it.
TEST(DecodeEntities, NamedAndAsciiNumericInOnePass) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"&quot;Hi&quot; &gt; you", "\"Hi\" > you"},
        {"&amp; &lt; &gt; &quot; a&nbsp;b", "& < > \" a b"},
        {"&QUOT;&GT;&Quot;&Amp;&NBSP;", "&QUOT;&GT;&Quot;&Amp;&NBSP;"},
        {"&amp;quot; &amp;amp;", "&quot; &amp;"},  // one pass: a result is not decoded again
        {"&&quot;gt;", "&\"gt;"},
        {"&gt&quot;;", "&gt\";"},
        {"&quot &gt &amp", "&quot &gt &amp"},
        {"&#65;&#066;&#x43;&#X64;&#32;&#126;", "ABCd ~"},
        {"&#10;&#31;&#127;&#128;&#x410;&#;&#x;&#65&#6 5;&#xG;", "&#10;&#31;&#127;&#128;&#x410;&#;&#x;&#65&#6 5;&#xG;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"tail &quot;", "tail \""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(decode_entities(c.text), c.decoded) << c.text;
}

TEST(DecodeEntities, TakesAtMost1023Bytes) {
    // An entity that crosses the 1023rd byte lies outside the text taken.
    std::string text(1020, 'a');
    // Bytes 1021 to 1023 are &gt and the semicolon is byte 1024, so the first entity stays
    // undecoded and the second is dropped.
    text += "&gt;&gt;";
    EXPECT_EQ(std::string(decode_entities(text.c_str())), std::string(1020, 'a') + "&gt");

    // 170 entities of 6 bytes make 1020, the most that fit whole; the limit counts source bytes,
    // not decoded ones.
    std::string quotes;
    while (quotes.size() + 6 <= 1023) quotes += "&quot;";
    EXPECT_EQ(std::string(decode_entities(quotes.c_str())), std::string(quotes.size() / 6, '"'));
}

std::string written(const CueLines& lines, std::int32_t number, std::int32_t start, std::int32_t end,
                    CueLines* after = nullptr) {
    static char buffer[16 * 1024];
    MemoryOutput out;
    memory_output_open(&out, buffer, sizeof buffer);
    TextSink sink = text_sink_from_memory(&out);
    static CueLines copy;
    // write_cue empties the slots it is given, so it gets a copy and the caller's lines stay
    // intact; a caller that wants to see the emptied slots passes after.
    copy = lines;
    write_cue(&sink, number, start, end, &copy);
    if (after != nullptr) *after = copy;
    return std::string(buffer, out.length);
}

TEST(WriteCue, LayoutWithCrLfAndOnlyNonEmptySlots) {
    static CueLines lines;
    std::memset(&lines, 0, sizeof lines);
    std::strcpy(lines.slot[0], "<i>One</i> &quot;two&quot;");
    // The last &amp has no semicolon and must come out unchanged. The unused slots between the
    // filled ones must add no line, since a blank line ends a cue in SRT.
    std::strcpy(lines.slot[3], "a &gt; b &amp; c &amp");
    std::strcpy(lines.slot[9], "last");
    static CueLines after;
    EXPECT_EQ(written(lines, 12, 3723004, 360000000, &after),
              "12\r\n01:02:03,004 --> 100:00:00,000\r\n<i>One</i> \"two\"\r\na > b & c &amp\r\nlast\r\n\r\n");
    for (const char* slot : after.slot) EXPECT_EQ(slot[0], '\0');
}

TEST(WriteCue, AllSlotsEmptyGivesNumberTimeAndBlankLine) {
    static CueLines lines;
    std::memset(&lines, 0, sizeof lines);
    EXPECT_EQ(written(lines, 1, 5000, 5000), "1\r\n00:00:05,000 --> 00:00:05,000\r\n\r\n");
}

TEST(WriteCue, NumbersInARowAndOutOfIt) {
    // The number text is counted up from the one before: across a new digit,
    // and made anew for any number that is not the next.
    static CueLines lines;
    std::memset(&lines, 0, sizeof lines);
    const std::int32_t numbers[] = {8, 9, 10, 11, 99, 100, 101, 7, 8, 999, 1000, -5, -4, 2147483647, 1};
    for (std::int32_t n : numbers) {
        EXPECT_EQ(written(lines, n, 0, 0), std::to_string(n) + "\r\n00:00:00,000 --> 00:00:00,000\r\n\r\n");
    }
}

TEST(WriteCue, FullSlotsAreWrittenWhole) {
    static CueLines lines;
    for (char* slot : lines.slot) {
        std::memset(slot, 'x', SAMI_LINE_CAP - 1);
        slot[SAMI_LINE_CAP - 1] = '\0';
    }
    // The extreme number and a start later than the end are written as given, without reordering
    // or clamping.
    std::string expected = "2147483647\r\n1193:02:47,295 --> 00:00:00,000\r\n";
    for (int i = 0; i < CUE_MAX_LINES; ++i) expected += std::string(SAMI_LINE_CAP - 1, 'x') + "\r\n";
    expected += "\r\n";
    EXPECT_EQ(written(lines, INT32_MAX, -1, 0), expected);
}

TEST(WriteCue, EntitiesAndTheEndAtEveryPlaceOfTheSlot) {
    // The slot is decoded in blocks of 16; decode_entities is the plain
    // reference.  Offsets run over the first blocks and up to the end of
    // the slot, where an entity may be cut by the 1023-byte limit.
    const char* const tails[] = {"&quot;b&gt;", "&gt;", "&quot;", "&quo", "&g", "&", "&&quot;gt;", "&amp;", "&nbsp;",
                                 "&lt;", "&#65;", "&#x7e;", "&#1", "&#x", "&#12", ""};
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 40; ++at) offsets.push_back(at);
    for (std::size_t at = SAMI_LINE_CAP - 30; at < SAMI_LINE_CAP; ++at) offsets.push_back(at);
    static CueLines lines;
    for (const char* tail : tails) {
        for (std::size_t at : offsets) {
            std::memset(&lines, 0, sizeof lines);
            std::string text = std::string(at, 'x') + tail;
            // Cutting the text here leaves room for the NUL and gives partial entities at the end
            // of the slot, such as &quo.
            if (text.size() > SAMI_LINE_CAP - 1) text.resize(SAMI_LINE_CAP - 1);
            // Offset 0 with the empty tail would leave the slot empty; write_cue then writes no
            // line for it, while the expected text below always has one.
            if (text.empty()) continue;
            std::memcpy(lines.slot[2], text.data(), text.size());
            // Old bytes after the NUL, as a slot holds after a longer line.
            if (text.size() + 1 < SAMI_LINE_CAP) std::memset(lines.slot[2] + text.size() + 1, '&', 1);
            std::string want = std::string("1\r\n00:00:00,000 --> 00:00:01,000\r\n") + decode_entities(text.c_str()) +
                               "\r\n\r\n";
            ASSERT_EQ(written(lines, 1, 0, 1000), want) << tail << " at " << at;
        }
    }
    // A slot without a NUL is taken as its first 1023 bytes: the entity its
    // last byte would complete stays as it is.
    std::memset(&lines, 0, sizeof lines);
    std::memset(lines.slot[0], 'x', SAMI_LINE_CAP - 4);
    std::memcpy(lines.slot[0] + SAMI_LINE_CAP - 4, "&gt;", 4);
    EXPECT_EQ(written(lines, 1, 0, 1000),
              "1\r\n00:00:00,000 --> 00:00:01,000\r\n" + std::string(SAMI_LINE_CAP - 4, 'x') + "&gt\r\n\r\n");
}

}  // namespace
