/*
 * Runs small SAMI texts held in memory through convert_sami and compares the SRT bytes, and in
 * some tests the progress calls, with values written out by hand or built beside the input. Most
 * tests go through convert(), which wraps the text as a LineSource, a fixed buffer as a TextSink,
 * and returns what came out. The progress callbacks get no context argument, so they reach the
 * current run through two globals that convert() must set before the conversion starts. Expected
 * texts are written with "\n" and pass through crlf() before the comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_io.h"
#include "sami_reader.h"

namespace {

// SRT text with "\n" line ends, as the file holds it: CR LF.
std::string crlf(const std::string& text) {
    // Puts a CR before each LF without looking at what stands before it, so the argument must not
    // hold CR LF already: "a\r\n" would become "a\r\r\n". A lone CR passes unchanged, which the
    // "a\rb" case relies on.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What one convert() call produced. The callbacks fill the counters while the conversion runs; srt
// is copied from the buffer afterwards.
struct Conversion {
    std::string srt;
    int lines_seen;         // line_read calls
    int last_line_number;   // the last number reported
    // Stays 0 when input_done is not called, so a test should check done_calls along with it.
    size_t srt_at_done;     // output length when input_done came
    int done_calls;
};

// Both point at local variables of convert() and are valid only while that call runs. A callback
// must not run outside it, and two conversions must not overlap.
Conversion* g_run = nullptr;
MemoryOutput* g_out = nullptr;

// Counting the calls and keeping the reported number are separate on purpose of comparison: a
// number that is skipped or given twice makes lines_seen and last_line_number differ.
void on_line(int lines_read) {
    g_run->lines_seen += 1;
    g_run->last_line_number = lines_read;
}

// Takes the output length at the moment of the call, so a test can tell which cues were written
// before input_done and which came after it.
void on_done() {
    g_run->done_calls += 1;
    g_run->srt_at_done = g_out->length;
}

Conversion convert(const std::string& sami) {
    // One buffer of 1 MiB serves every call and is not cleared in between, so bytes past
    // out.length may come from an earlier run.
    static std::vector<char> buffer(1 << 20);
    // The braces set the counters to 0, which matters because the callbacks add to them.
    Conversion run{};
    MemoryInput in;
    // The length is passed along with the pointer, so a NUL byte inside sami is part of the input
    // and does not end it here.
    memory_input_open(&in, sami.data(), sami.size());
    MemoryOutput out;
    memory_output_open(&out, buffer.data(), buffer.size());
    LineSource source = line_source_from_memory(&in);
    TextSink sink = text_sink_from_memory(&out);
    // Both globals must be set before convert_sami runs, since on_line and on_done dereference
    // them without a check.
    g_run = &run;
    g_out = &out;
    const ConvertProgress progress = {on_line, on_done};
    convert_sami(&source, &sink, &progress);
    EXPECT_FALSE(out.overflow);
    // Copies by length, so a NUL in the output would show up in the comparison instead of ending
    // it.
    run.srt.assign(buffer.data(), out.length);
    return run;
}

// Eight lines that stand before the first sync line and must give no cue. They would add to
// lines_seen, so the tests that check line counts leave this header out.
const char HEADER[] =
    "<SAMI>\n<HEAD>\n<TITLE>Test</TITLE>\n<STYLE TYPE=\"text/css\">\n"
    "<!-- .ENCC { Name: English; lang: en-US; SAMIType: CC; } -->\n</STYLE>\n</HEAD>\n<BODY>\n";

// The name is printed when the case fails. The SAMI text is a std::string because one case holds a
// NUL byte, at which a plain string literal would be cut.
struct Case {
    const char* name;
    std::string sami;  // after HEADER
    std::string srt;   // "\n" line ends
};

// Each entry isolates one rule. A cue ends at the next sync time; where there is none, or it lies
// before the start, the cue lasts 3000 ms, as in 7000 to 10000.
TEST(ConvertSami, FragmentsGiveTheseCues) {
    // Times are read modulo 2 to the 32nd: 4294968296 - 4294967296 = 1000, hence the cue "w" at
    // 00:00:01,000. That lies before 1500, so the cue "p" before it ends at 1500 + 3000 = 4500.
    // The latest time is 4294967295 ms, or 1193:02:47,295; a start at 4294967290 plus 3000 would
    // pass it, so that cue ends at the latest time instead, and a start at the latest time gives a
    // cue of no length.
    const Case cases[] = {
        {"no sync line: no cue", "<P Class=ENCC>Hello\n</BODY>\n</SAMI>\n", ""},
        {"sync line then clear block ends the cue",
         "<SYNC Start=1000><P Class=ENCC>\n<P>Hello\n<SYNC Start=3000><P Class=ENCC>\n<P>&nbsp;\n",
         "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n"},
        {"two text lines, trailing tags cut, tags inside kept",
         "<SYNC Start=1000>\n<P Class=ENCC><i>Hello</i><br>\n<P Class=ENCC>World &gt; all<br>\n<SYNC Start=2500>\n",
         "1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i>\nWorld > all\n\n"},
        {"sync lines in a row: the last one times the text",
         "<SYNC Start=1000>\n<SYNC Start=2000>\n<P>Text\n<SYNC Start=4000>\n",
         "1\n00:00:02,000 --> 00:00:04,000\nText\n\n"},
        {"a clear line in a block with text ends nothing",
         "<SYNC Start=5000>\n<P>Text\n<P>&nbsp;\n<P>Later\n",
         "1\n00:00:05,000 --> 00:00:08,000\nText\nLater\n\n"},
        {"last cue runs FINAL_CUE_MS", "<SYNC Start=7000>\n<P>End\n</BODY>\n</SAMI>\n",
         "1\n00:00:07,000 --> 00:00:10,000\nEnd\n\n"},
        {"a next time before the start: the cue ends as the final cue does",
         "<SYNC Start=5000>\n<P>Back\n<SYNC Start=4000>\n", "1\n00:00:05,000 --> 00:00:08,000\nBack\n\n"},
        {"text on the sync line is taken, what stands before the tag ends the text before",
         "<SYNC Start=1000><P>First\n<P>Kept\nlost<SYNC Start=2000><P Class=KRCC>\xEC\xA0\x84\n",
         "1\n00:00:01,000 --> 00:00:02,000\nFirst\nKept\nlost\n\n2\n00:00:02,000 --> 00:00:05,000\n\xEC\xA0\x84\n\n"},
        {"letter case of the tag does not matter",
         "<sync start=1000>\n<P>a\n<Sync START=2000>\n<P>b\n<SYNC Start=3000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:03,000\nb\n\n"},
        {"blanks between the words and around = still make a sync line",
         "<SYNC Start=1000>\n<SYNC  Start=2000><P>x\n<SYNC\tStart =3000><P>y\n<SYNC Start = 4000>\n",
         "1\n00:00:02,000 --> 00:00:03,000\nx\n\n2\n00:00:03,000 --> 00:00:04,000\ny\n\n"},
        {"blanks after = are skipped", "<SYNC Start= \t1000>\n<P>a\n", "1\n00:00:01,000 --> 00:00:04,000\na\n\n"},
        {"quoted values read, a missing one reads 0, + taken, - reads 0, overlong wraps, times going back",
         "<SYNC Start=\"1000\">\n<P>q\n<SYNC Start=+1500>\n<P>p\n<SYNC Start=4294968296>\n<P>w\n<SYNC Start=-1>\n"
         "<P>m\n<SYNC Start=>\n",
         "1\n00:00:01,000 --> 00:00:01,500\nq\n\n2\n00:00:01,500 --> 00:00:04,500\np\n\n"
         "3\n00:00:01,000 --> 00:00:04,000\nw\n\n4\n00:00:00,000 --> 00:00:03,000\nm\n\n"},
        {"a wrapped start keeps its reading; the final cue ends at the latest time at most",
         "<SYNC Start=4294967295>\n<P>w\n<SYNC Start=+4294967290>\n<P>v\n",
         "1\n1193:02:47,295 --> 1193:02:47,295\nw\n\n2\n1193:02:47,290 --> 1193:02:47,295\nv\n\n"},
        {"a negative start is 0", "<SYNC Start=-1000>\n<P>n\n", "1\n00:00:00,000 --> 00:00:03,000\nn\n\n"},
        {"&nbsp; in capitals is text; inside a text it is a blank",
         "<SYNC Start=1000>\n<P>&NBSP;\n<P>a&nbsp;b\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\n&NBSP;\na b\n\n"},
        {"&nbsp; with blanks or line breaks around it is a clear line, which ends nothing",
         "<SYNC Start=1000>\n<P>a\n<SYNC Start=2000>\n<P>b\n<P> &nbsp;\n<SYNC Start=3000>\n<P>c\n"
         "<P>&nbsp;&nbsp;<br>\n<SYNC Start=4000>\n<P>d\n<P>&nbsp;</P>\n",
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:03,000\nb\n\n"
         "3\n00:00:03,000 --> 00:00:04,000\nc\n\n4\n00:00:04,000 --> 00:00:07,000\nd\n\n"},
        {"a bare &nbsp; line is a clear line", "<SYNC Start=1000>\n<P>a\n<SYNC Start=2000>\n<P>b\n&nbsp;\n",
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:05,000\nb\n\n"},
        {"a closing tag (any case) ends the text before it; what follows it on its line is no text",
         "<SYNC Start=1000>\n<P>x</BODY>\n<P>y</TABLE> z\n<P>in</SAMI>\n<P>kept</body>\n</body>\n",
         "1\n00:00:01,000 --> 00:00:04,000\nx\ny\nin\nkept\n\n"},
        {"a line with no > after the cut is text as a whole",
         "<SYNC Start=1000><P Class=ENCC>\nHello there<br>\nplain text\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\nHello there\nplain text\n\n"},
        {"blank lines and lone tags take no slot",
         "<SYNC Start=1000>\n<P>a\n<SYNC Start=2000>\n<P Class=ENCC>\n</P>\n \t \n<SYNC Start=3000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\na\n\n"},
        {"empty text after a tag takes a slot and writes no line",
         "<SYNC Start=1000>\n<P><br>\n<P></P>\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\n\n"},
        {"eleventh line of a block dropped",
         "<SYNC Start=1000>\n<P>1\n<P>2\n<P>3\n<P>4\n<P>5\n<P>6\n<P>7\n<P>8\n<P>9\n<P>10\n<P>11\n<P>12\n"
         "<SYNC Start=2000>\n<P>next\n",
         "1\n00:00:01,000 --> 00:00:02,000\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n\n"
         "2\n00:00:02,000 --> 00:00:05,000\nnext\n\n"},
        {"CR LF and LF read alike, a lone CR stays, Ctrl-Z ends",
         "<SYNC Start=1000>\r\n<P>a\rb\r\n<P>c\n<SYNC Start=2000>\n<P>d\x1A<P>unseen\n",
         "1\n00:00:01,000 --> 00:00:02,000\na\rb\nc\n\n2\n00:00:02,000 --> 00:00:05,000\nd\n\n"},
        {"1251 bytes pass unchanged and are not lowered",
         "<SYNC Start=1000>\n<P>\xCF\xF0\xE8\xE2\xE5\xF2 \xC0\xC1\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\n\xCF\xF0\xE8\xE2\xE5\xF2 \xC0\xC1\n\n"},
        {"a NUL byte ends the line", std::string("<SYNC Start=1000>\n<P>ab") + '\0' + "cd\n<P>e\n",
         "1\n00:00:01,000 --> 00:00:04,000\nab\ne\n\n"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing cases by
    // name.
    for (const Case& c : cases) {
        Conversion run = convert(HEADER + c.sami);
        EXPECT_EQ(run.srt, crlf(c.srt)) << c.name;
    }
}

// Covers the tag and text variants of real files: quoted attributes, closing tags, line breaks,
// entities, repeated times and comments.
TEST(ConvertSami, LayoutsThatToolsAndPeopleWrite) {
    // Some results follow from two rules at once. Start=1 inside the quoted ID is not the time, so
    // "d" starts at 5000; SYNCHRO and a SYNC without Start open no block, so "e" joins "d" in one
    // cue to 8000. Entities are decoded once: "&amp;quot;" gives "&quot;", not a quote mark. The
    // limit of ten lines counts the pieces between line-break tags, so one text line with twelve
    // pieces loses two.
    const Case cases[] = {
        {"one-line blocks with the text on the sync line and &nbsp; clears",
         "<SYNC Start=5400><P Class=KRCC>\xEC\xA0\x84\xEC\x9F\x81?\n<SYNC Start=8900><P Class=KRCC>&nbsp;\n"
         "<SYNC Start=9100><P Class=KRCC>\xEB\x84\xA4<br>\xEC\x95\x84\xEB\x8B\x88\n<SYNC Start=9900><P Class=KRCC>&nbsp;\n",
         "1\n00:00:05,400 --> 00:00:08,900\n\xEC\xA0\x84\xEC\x9F\x81?\n\n"
         "2\n00:00:09,100 --> 00:00:09,900\n\xEB\x84\xA4\n\xEC\x95\x84\xEB\x8B\x88\n\n"},
        {"</P> and </SYNC> at the end are cut; a line of them alone adds nothing",
         "<SYNC Start=\"1000\"><P Class=\"ENCC\">Hello</P></SYNC>\n<SYNC Start=\"3000\"><P Class=\"ENCC\">&nbsp;\n"
         "</P></SYNC>\n<SYNC Start=\"4000\">\n<P Class=\"ENCC\">\nWorld</p></P>\n</P>\n</SYNC>\n"
         "<SYNC Start=\"6000\"><P Class=\"ENCC\">&nbsp;</P></SYNC>\n",
         "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:04,000 --> 00:00:06,000\nWorld\n\n"},
        {"Start anywhere among the attributes, quoted either way, any case",
         "<SYNC ID=3 Start=2000>\n<P>a\n<sync end=9 start='3000' class=x>\n<P>b\n<SYNC START = \"4000\" >\n<P>c\n"
         "<SYNC ID=\"Start=1\" Start=5000>\n<P>d\n<SYNCHRO Start=6000>\n<SYNC>\n<SYNC ID=7>\n<P>e\n",
         "1\n00:00:02,000 --> 00:00:03,000\na\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n\n"
         "3\n00:00:04,000 --> 00:00:05,000\nc\n\n4\n00:00:05,000 --> 00:00:08,000\nd\ne\n\n"},
        {"a text line that does not begin with a tag keeps all its text",
         "<SYNC Start=1000><P Class=KRCC>\n  2 > 1<br>\n\xEB\x82\xA8\xEC\x9E\x90<br>\xEA\xB7\xB8 \xEB\x82\xA8\xEC\x9E\x90\n"
         "Wow >\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\n2 > 1\n\xEB\x82\xA8\xEC\x9E\x90\n\xEA\xB7\xB8 \xEB\x82\xA8\xEC\x9E\x90\nWow >\n\n"},
        {"line-break tags split the text; blanks next to them and empty pieces go",
         "<SYNC Start=1000>\n<P>one<br>two<BR/>three <Br /> four<br>\n<P>five <br><br> six<br> \n<P><br><br>\n"
         "<P>- a<br>- b</P>\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\none\ntwo\nthree\nfour\nfive\nsix\n- a\n- b\n\n"},
        {"line breaks give at most ten cue lines",
         "<SYNC Start=1000>\n<P>1<br>2<br>3<br>4<br>5<br>6<br>7<br>8<br>9<br>10<br>11<br>12\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n\n"},
        {"entities inside a text",
         "<SYNC Start=1000>\n<P>Tom &amp; Jerry &lt;3 &#65;&#x62;&#X43; &#10;&#128;&AMP;&amp;quot;\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\nTom & Jerry <3 AbC &#10;&#128;&AMP;&quot;\n\n"},
        {"sync lines of one time form one cue, in input order",
         "<SYNC Start=1000><P Class=KRCC>\xEC\x95\x88\xEB\x85\x95\n<SYNC Start=1000><P Class=ENCC>Hello\n"
         "<SYNC Start=3000><P Class=KRCC>&nbsp;\n<SYNC Start=3000><P Class=ENCC>&nbsp;\n"
         "<SYNC Start=4000><P Class=KRCC>\xEB\x84\xA4\n<SYNC Start=4000><P Class=ENCC>&nbsp;\n"
         "<SYNC Start=5000><P Class=KRCC>&nbsp;\n",
         "1\n00:00:01,000 --> 00:00:03,000\n\xEC\x95\x88\xEB\x85\x95\nHello\n\n"
         "2\n00:00:04,000 --> 00:00:05,000\n\xEB\x84\xA4\n\n"},
        {"comments in the body are no text, also across lines",
         "<SYNC Start=1000><!-- a note --><P>Hi\n<!-- <SYNC Start=1500><P>hidden\n<P>still hidden -->\n"
         "<P>a <!-- x --> b<!-- y\n--> c\n<!---->\n<SYNC Start=2000>\n",
         "1\n00:00:01,000 --> 00:00:02,000\nHi\na  b\nc\n\n"},
    };
    for (const Case& c : cases) {
        Conversion run = convert(HEADER + c.sami);
        EXPECT_EQ(run.srt, crlf(c.srt)) << c.name;
    }
}

// Covers cues whose text or times depend on several paragraphs or sync tags together, including
// more than one of them on a single line.
TEST(ConvertSami, TwoLanguagesSectionsAndShiftedTimes) {
    // Starts below 0 become 0 before they are compared: -1500, -300 and -100 are all one time, so
    // "Before" and "Opening" share the cue from 0 to 900, and the clear line between them ends
    // nothing. In the section case the time falls from 4000 to 1000, so the last cue of the first
    // section ends at 4000 + 3000 = 7000.
    const Case cases[] = {
        {"an empty English line leaves the Korean text on screen to the next sync time",
         "<SYNC Start=1000><P Class=KRCC>\xEC\x95\x88\xEB\x85\x95\n<P Class=ENCC>&nbsp;\n"
         "<SYNC Start=3000><P Class=KRCC>&nbsp;\n<P Class=ENCC>&nbsp;\n"
         "<SYNC Start=3500><P Class=KRCC>\xEB\x84\xA4\n<P Class=ENCC>Yes\n<SYNC Start=5000><P Class=KRCC>&nbsp;\n",
         "1\n00:00:01,000 --> 00:00:03,000\n\xEC\x95\x88\xEB\x85\x95\n\n"
         "2\n00:00:03,500 --> 00:00:05,000\n\xEB\x84\xA4\nYes\n\n"},
        {"two languages on one line: each paragraph a cue line, empty ones dropped",
         "<SYNC Start=1000><P Class=KRCC>\xEC\x95\x88<P Class=ENCC>Hi\n"
         "<SYNC Start=2000><P Class=KRCC>&nbsp;<P Class=ENCC>&nbsp;\n"
         "<SYNC Start=3000><P Class=KRCC>\xEB\x84\xA4<p class=\"ENCC\">&nbsp;</p>\n"
         "<SYNC Start=4000><P Class=KRCC>&nbsp;<P Class=ENCC>No<br>way<P>\n<SYNC Start=5000><P>&nbsp;\n",
         "1\n00:00:01,000 --> 00:00:02,000\n\xEC\x95\x88\nHi\n\n2\n00:00:03,000 --> 00:00:04,000\n\xEB\x84\xA4\n\n"
         "3\n00:00:04,000 --> 00:00:05,000\nNo\nway\n\n"},
        {"a tag of a name that begins with p is no paragraph",
         "<SYNC Start=1000><P>a<pre>b<param x>c<P\n",
         "1\n00:00:01,000 --> 00:00:04,000\na<pre>b<param x>c<P\n\n"},
        {"several sync tags on one line, text before a tag and before </BODY>",
         "<SYNC Start=1000><P>Hi<SYNC Start=2000><P>&nbsp;<SYNC Start=2500><P>Bye\nagain<SYNC Start=4000><P>&nbsp;"
         "<SYNC Start=4500><P>End</P></BODY></SAMI>\n",
         "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n2\n00:00:02,500 --> 00:00:04,000\nBye\nagain\n\n"
         "3\n00:00:04,500 --> 00:00:07,500\nEnd\n\n"},
        {"a section per language, each from 0 again: the last cue of a section ends as the final cue",
         "<SYNC Start=1000><P Class=KRCC>\xED\x95\x98\xEB\x82\x98\n<SYNC Start=2500><P Class=KRCC>&nbsp;\n"
         "<SYNC Start=4000><P Class=KRCC>\xEB\x91\x98\n"
         "<SYNC Start=1000><P Class=ENCC>One\n<SYNC Start=2500><P Class=ENCC>&nbsp;\n<SYNC Start=4000><P Class=ENCC>Two\n",
         "1\n00:00:01,000 --> 00:00:02,500\n\xED\x95\x98\xEB\x82\x98\n\n2\n00:00:04,000 --> 00:00:07,000\n\xEB\x91\x98\n\n"
         "3\n00:00:01,000 --> 00:00:02,500\nOne\n\n4\n00:00:04,000 --> 00:00:07,000\nTwo\n\n"},
        {"a file shifted earlier: starts before 0 are 0",
         "<SYNC Start=-1500><P>Before<SYNC Start=-300><P>&nbsp;\n<SYNC Start=-100><P>Opening\n"
         "<SYNC Start=900><P>&nbsp;\n<SYNC Start=1400><P>Later\n<SYNC Start=2000><P>&nbsp;\n",
         "1\n00:00:00,000 --> 00:00:00,900\nBefore\nOpening\n\n2\n00:00:01,400 --> 00:00:02,000\nLater\n\n"},
    };
    for (const Case& c : cases) {
        Conversion run = convert(HEADER + c.sami);
        EXPECT_EQ(run.srt, crlf(c.srt)) << c.name;
    }
}

TEST(ConvertSami, AFileWithoutLineBreaksConvertsAsWithThem) {
    // Cues of every length, so that the ends of the 1023-byte pieces cut
    // sync tags, closing tags and texts at every place; the header is long
    // enough to fill pieces of its own.  Each piece is counted as a line.
    std::string head = "<SAMI><HEAD><STYLE TYPE=\"text/css\"><!-- P { margin-left: 8pt; }";
    // The 40 rules take 10 * 34 + 30 * 35 = 1390 bytes, more than one piece, so the end of a piece
    // falls inside the header comment.
    for (int i = 0; i < 40; ++i) head += " .C" + std::to_string(i) + " { Name: Class; lang: xx-XX; }";
    head += " --></STYLE></HEAD><BODY>";
    std::vector<std::string> lines;
    std::string text = "x";
    for (int i = 0; i < 150; ++i) {
        text += i % 7 == 0 ? " &quot;w&quot;" : "y";
        lines.push_back("<SYNC Start=" + std::to_string(1000 + i * 1000) + "><P Class=KRCC>" + text +
                        "<br>\xEC\x95\x88</P>");
        // Clears each cue 700 ms after its start, so every cue has an end of its own and a lost
        // sync tag changes the expected times.
        lines.push_back("<sync start=" + std::to_string(1700 + i * 1000) + "><p class=KRCC>&nbsp;");
    }
    std::string with_breaks = head + "\n";
    std::string one_line = head;
    for (const std::string& l : lines) {
        with_breaks += l + "\n";
        one_line += l;
    }
    with_breaks += "</BODY></SAMI>\n";
    one_line += "</BODY></SAMI>";
    Conversion want = convert(with_breaks);
    Conversion got = convert(one_line);
    // Without this check, two empty results would count as equal and the test would prove nothing.
    EXPECT_NE(want.srt, "");
    EXPECT_EQ(got.srt, want.srt);
    // The division rounds up: 2046 bytes are 2 pieces, 2047 are 3. It holds because one_line has
    // no line break that could end a piece early.
    EXPECT_EQ(got.lines_seen, static_cast<int>((one_line.size() + 1022) / 1023));

    // The same with a lone CR between the lines.
    std::string cr_only = head + "\r";
    // A lone CR ends no line, so this input too arrives in pieces cut by length. Here the CR
    // stands between a closing tag or clear text and the next sync tag, and must leave no trace in
    // the SRT.
    for (const std::string& l : lines) cr_only += l + "\r";
    cr_only += "</BODY></SAMI>\r";
    EXPECT_EQ(convert(cr_only).srt, want.srt);
}

// Brings its own header because the comment in HEADER is closed and would not show this rule.
TEST(ConvertSami, HeaderCommentsHideNothingAfterThem) {
    // A comment left open in the header (a style block cut short) does not
    // swallow the body: comments are looked for from the first sync line on.
    Conversion run = convert("<SAMI><HEAD><STYLE><!--\n.KRCC {}\n</STYLE></HEAD><BODY>\n<SYNC Start=1000><P>Hi\n");
    EXPECT_EQ(run.srt, crlf("1\n00:00:01,000 --> 00:00:04,000\nHi\n\n"));
}

TEST(ConvertSami, CueNumbersRunOnWithoutGaps) {
    std::string sami = HEADER;
    std::string srt;
    // Twelve cues take the number past 9 into two digits. The clear blocks between them must use
    // up no number; otherwise the second cue would be 3.
    for (int i = 0; i < 12; ++i) {
        sami += "<SYNC Start=" + std::to_string(i * 1000) + ">\n<P>t" + std::to_string(i) + "\n";
        sami += "<SYNC Start=" + std::to_string(i * 1000 + 500) + ">\n<P>&nbsp;\n";
    }
    for (int i = 0; i < 12; ++i) {
        char times[64];
        // The index is printed as the seconds, so the loop must stay below 60 rounds. The text is
        // 29 characters long and fits the array.
        std::snprintf(times, sizeof times, "00:00:%02d,000 --> 00:00:%02d,500", i, i);
        srt += std::to_string(i + 1) + "\n" + times + "\nt" + std::to_string(i) + "\n\n";
    }
    EXPECT_EQ(convert(sami).srt, crlf(srt));
}

TEST(ConvertSami, EveryLineIsCountedAndDoneComesBeforeTheLastCue) {
    // Seven lines, two of them blank: blank lines and the closing tag are counted although they
    // give no text.
    Conversion run = convert("\n<SYNC Start=1000>\n\n<P>a\n<SYNC Start=2000>\n<P>b\n</SAMI>\n");
    EXPECT_EQ(run.lines_seen, 7);
    EXPECT_EQ(run.last_line_number, 7);
    EXPECT_EQ(run.done_calls, 1);
    // Cue 1 was written at the sync line; cue 2 only after input_done.
    EXPECT_EQ(run.srt_at_done, crlf("1\n00:00:01,000 --> 00:00:02,000\na\n\n").size());
    // The cue "b" has no following sync time, so its end is known only once the input is over.
    EXPECT_GT(run.srt.size(), run.srt_at_done);

    // Empty input reports no line, yet input_done still comes once.
    Conversion empty = convert("");
    EXPECT_EQ(empty.lines_seen, 0);
    EXPECT_EQ(empty.done_calls, 1);
    EXPECT_EQ(empty.srt, "");
}

TEST(ConvertSami, LongLinesArriveInPiecesOf1023) {
    // 1023 characters and a newline: the line, then a piece holding only
    // the newline, counted and skipped.
    std::string exact = "<P>" + std::string(1020, 'x');
    // Four reads: the sync line, the 1023 bytes of "<P>" and 1020 x, the newline alone, and the
    // second sync line. The lone newline must not add an empty line to the cue.
    Conversion run = convert("<SYNC Start=1000>\n" + exact + "\n<SYNC Start=2000>\n");
    EXPECT_EQ(run.lines_seen, 4);
    EXPECT_EQ(run.srt, crlf("1\n00:00:01,000 --> 00:00:02,000\n" + std::string(1020, 'x') + "\n\n"));

    // A longer line: each piece is a line of its own.
    std::string longer = "<P>" + std::string(1020, 'y') + "tail<br>";
    // The cut falls right after the last y, so "tail" becomes a cue line of its own, and its
    // closing line-break tag is still removed.
    run = convert("<SYNC Start=1000>\n" + longer + "\n<SYNC Start=2000>\n");
    EXPECT_EQ(run.lines_seen, 4);
    EXPECT_EQ(run.srt, crlf("1\n00:00:01,000 --> 00:00:02,000\n" + std::string(1020, 'y') + "\ntail\n\n"));
}

TEST(ConvertSami, TagsNulAndEntitiesAtEveryPlaceOfTheScanBlocks) {
    // The line scan looks at 16 bytes at a time, the last block of a long
    // line byte by byte: each line puts its tag, NUL or entity behind a
    // different number of plain bytes.
    std::vector<std::size_t> pads;
    // Pads 0 to 39 put the tag at each offset within a 16-byte block at least twice, in the first
    // blocks of the line.
    for (std::size_t pad = 0; pad < 40; ++pad) pads.push_back(pad);
    // Sixteen lengths in a row again cover each offset once, near the end of a full piece. 1005 is
    // the largest that fits: 1005 + 17 for the sync tag + 1 for the newline = 1023.
    for (std::size_t pad = 990; pad <= 1005; ++pad) pads.push_back(pad);
    for (std::size_t pad : pads) {
        const std::string x(pad, 'x');
        std::string sami = "<SYNC Start=1000>\n<P>a\n";
        sami += x + "<sYnC sTaRt=2000>\n";                    // a sync tag anywhere in the line
        sami += "<P>" + x + "&quot;b&gt;\n";
        sami += "<P>" + x + "</BODY>\n";                      // skipped
        sami += "<P>" + x + '\0' + "</BODY>\n";               // cut at the NUL: text "x..."
        // The literal is split because a hex escape takes all hex digits that follow, so
        // "\x1d3000" would be a single escape. The byte 0x1D differs from "=" (0x3D) only in bit
        // 0x20, the bit that also separates capital from small letters; a scan that ignores this
        // bit for every byte would wrongly find a sync tag here.
        sami += x + "<SYNC Start\x1d" + "3000>\n";            // no sync tag: text "x..."
        sami += "<SYNC Start=4000>\n";
        // The x before the sync tag ends cue 1; those before "</BODY>", before
        // the NUL and of the line without a sync tag are lines of cue 2.
        const std::string xl = pad > 0 ? x + "\n" : "";
        // With pad 2, cue 1 is "a" and "xx", and cue 2 is xx"b> followed by three lines "xx". With
        // pad 0 the extra lines are empty texts or lone tags that write nothing, which leaves "a"
        // and "b> alone.
        std::string srt = "1\n00:00:01,000 --> 00:00:02,000\na\n" + xl + "\n2\n00:00:02,000 --> 00:00:04,000\n" + x +
                          "\"b>\n" + xl + xl + xl + "\n";
        // ASSERT_EQ stops at the first pad that differs, so one broken rule does not print long
        // texts for all 56 pads.
        ASSERT_EQ(convert(sami).srt, crlf(srt)) << "pad " << pad;
    }
}

// Calls convert_sami directly, since convert() passes both callbacks each time. The start at 0
// also shows that time 0 opens a cue like any other.
TEST(ConvertSami, NullProgressIsAllowed) {
    std::string sami = "<SYNC Start=0>\n<P>x\n";
    static char buffer[256];
    MemoryInput in;
    memory_input_open(&in, sami.data(), sami.size());
    MemoryOutput out;
    memory_output_open(&out, buffer, sizeof buffer);
    LineSource source = line_source_from_memory(&in);
    TextSink sink = text_sink_from_memory(&out);
    convert_sami(&source, &sink, nullptr);
    EXPECT_EQ(std::string(buffer, out.length), crlf("1\n00:00:00,000 --> 00:00:03,000\nx\n\n"));
}

}  // namespace
