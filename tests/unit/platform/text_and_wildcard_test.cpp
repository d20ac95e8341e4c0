// Text-file reading and writing rules, and the wildcard rules of the
// directory search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform.h"
#include "text_file.h"
#include "wildcard.h"

namespace {

// A file of this test's own: ctest runs the cases side by side.
std::string temp_path() {
    // Within one test the name stays the same from call to call, which lets the helpers write,
    // read and remove the file without passing the path around.
    return std::string(::testing::TempDir()) + "text_file_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid()) +
           ".txt";
}

// Writes the data in binary mode, so CR and Ctrl-Z reach the reader unchanged, then collects lines
// until text_read_line returns a negative number. The capacity includes the closing NUL, so a
// piece holds at most capacity - 1 characters.
std::vector<std::string> lines_of(const std::string& data, int capacity) {
    FILE* f = std::fopen(temp_path().c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    static plat::TextReader r;
    EXPECT_TRUE(plat::text_open_read(&r, temp_path().c_str()));
    std::vector<std::string> out;
    std::vector<char> line(static_cast<std::size_t>(capacity));
    int n;
    while ((n = plat::text_read_line(&r, line.data(), capacity)) >= 0) out.emplace_back(line.data(), static_cast<std::size_t>(n));
    plat::text_close_read(&r);
    std::remove(temp_path().c_str());
    return out;
}

TEST(TextRead, LineEndsCtrlZAndPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(lines_of("a\r\nb\nc", 512), (V{"a\n", "b\n", "c"}));
    // Of the two CRs before the line feed only the second belongs to the pair; the first stays in
    // the line.
    EXPECT_EQ(lines_of("lone\rcr\r\r\n", 512), (V{"lone\rcr\r\n"}));
    EXPECT_EQ(lines_of("x\r", 512), (V{"x\r"}));
    EXPECT_EQ(lines_of("one\x1atwo\n", 512), (V{"one"}));
    // Data that ends before its first character gives no line at all, not one empty line.
    EXPECT_EQ(lines_of("\x1a", 512), V{});
    EXPECT_EQ(lines_of("", 512), V{});
    EXPECT_EQ(lines_of("abcdefg\r\n", 4), (V{"abc", "def", "g\n"}));
    // The CR LF pair counts as the one "\n" it becomes.
    EXPECT_EQ(lines_of("abc\r\n", 5), (V{"abc\n"}));
    // Four letters fill the piece, so the line end comes alone as the next one.
    EXPECT_EQ(lines_of("abcd\r\n", 5), (V{"abcd", "\n"}));
    // Lines across the reader's buffer boundary.
    std::string big(plat::TEXT_READ_CAP - 1, 'z');
    // The CR is the last byte of the first full buffer and the LF the first of the next, so the
    // reader must refill before it can tell a pair from a lone CR.
    EXPECT_EQ(lines_of(big + "\r\nq", 1 << 17), (V{big + "\n", "q"}));
}

TEST(TextWrite, EveryLineFeedBecomesCrLfAndFailuresAreReported) {
    static plat::TextWriter w;
    ASSERT_TRUE(plat::text_create(&w, temp_path().c_str()));
    // Doubled to CR LF these make 2 * TEXT_WRITE_CAP + 20 bytes, so the buffer must be emptied in
    // the middle of the call.
    std::string big(plat::TEXT_WRITE_CAP + 10, '\n');
    // A CR already before the line feed is not taken as half of a pair: "b\r\n" goes out as
    // "b\r\r\n".
    plat::text_puts(&w, "a\nb\r\n");
    plat::text_write(&w, big.data(), big.size());
    plat::text_printf(&w, "%s=%d\n", "n", 5);
    ASSERT_TRUE(plat::text_close_write(&w));
    FILE* f = std::fopen(temp_path().c_str(), "rb");
    std::string got;
    int c;
    while ((c = std::fgetc(f)) != EOF) got += static_cast<char>(c);
    std::fclose(f);
    std::remove(temp_path().c_str());
    std::string want = "a\r\nb\r\r\n";
    for (std::size_t i = 0; i < big.size(); ++i) want += "\r\n";
    want += "n=5\r\n";
    EXPECT_EQ(got, want);
}

// Only ASCII letters match without regard to case: "\xe9" does not match "\xc9". Brackets are
// plain characters, and ".*" also matches a name with no dot.
TEST(Wildcard, WindowsSearchRules) {
    struct Case { const char* mask; const char* name; bool match; };
    const Case cases[] = {
        {"*.*", "a.txt", true},       {"*.*", "noext", true},        {"*.*", ".hidden", true},
        {"*", "anything.at.all", true}, {"*.txt", "A.TXT", true},     {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},         {"a?c", "ac", false},          {"readme.*", "readme", true},
        {"readme.*", "README.md", true}, {"readme.*", "readme2", false}, {"a.txt", "A.Txt", true},
        {"*a*b*c*", "xxaxxbxxcxx", true}, {"*a*b*c*", "cba", false}, {"?", "", false},
        {"*.sfv", "x.SFV", true},     {"\xe9*", "\xc9t\xe9", false}, {"[ab]", "a", false},
        // a trailing "." stands for "no extension": "*." finds the names without a dot
        {"*.", "readme", true},       {"*.", "a.txt", false},        {"*.", ".hidden", false},
        {"readme.", "README", true},  {"a*.", "abc", true},          {"a*.", "bcd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::wildcard_match(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(Wildcard, NameOrderFoldsLettersThenBreaksTiesBytewise) {
    // By bytes 'a' (0x61) would come after 'B' (0x42); folding puts it first.
    EXPECT_LT(plat::search_order("a.txt", "B.txt"), 0);
    // Equal once folded, so the bytes decide: 0x42 before 0x62.
    EXPECT_LT(plat::search_order("B", "b"), 0);
    EXPECT_GT(plat::search_order("b", "B"), 0);
    EXPECT_LT(plat::search_order("a", "ab"), 0);
    EXPECT_LT(plat::search_order("Z", "_"), 0);  // 'Z' 0x5A before '_' 0x5F, like the folded 'z'
    EXPECT_EQ(plat::search_order("same", "same"), 0);
}

}  // namespace
