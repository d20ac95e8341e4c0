// The text reader and writer against plain byte-by-byte models of their
// rules, with the bytes that matter (LF, CR, CR LF, Ctrl-Z, NUL) put at every
// place of the 16-byte blocks they are scanned in and around the ends of
// their buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform.h"
#include "text_file.h"

namespace {

std::string temp_path() {
    return std::string(::testing::TempDir()) + "text_blocks_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid()) +
           ".txt";
}

void put_file(const std::string& data) {
    FILE* f = std::fopen(temp_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

std::string file_contents() {
    std::string got;
    FILE* f = std::fopen(temp_path().c_str(), "rb");
    if (f == nullptr) return got;
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) got.append(piece, n);
    std::fclose(f);
    return got;
}

// The reading rules one byte at a time: CR LF is "\n", LF ends a line, a
// lone CR stays, Ctrl-Z or the end of the bytes end the data, a line longer
// than capacity - 1 comes in pieces.
std::vector<std::string> model_lines(const std::string& data, int capacity) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    bool ended = false;
    while (!ended) {
        std::string line;
        while (static_cast<int>(line.size()) < capacity - 1) {
            if (pos >= data.size() || data[pos] == '\x1a') {
                ended = true;
                break;
            }
            char c = data[pos++];
            if (c == '\r' && pos < data.size() && data[pos] == '\n') {
                ++pos;
                c = '\n';
            }
            line += c;
            if (c == '\n') break;
        }
        if (!line.empty() || !ended) out.push_back(line);
    }
    return out;
}

// The lines text_read_line gives for the file holding `data`.
std::vector<std::string> reader_lines(const std::string& data, int capacity) {
    put_file(data);
    static plat::TextReader r;
    EXPECT_TRUE(plat::text_open_read(&r, temp_path().c_str()));
    std::vector<std::string> out;
    std::vector<char> line(static_cast<std::size_t>(capacity));
    int n;
    while ((n = plat::text_read_line(&r, line.data(), capacity)) >= 0) {
        EXPECT_EQ(line[static_cast<std::size_t>(n)], '\0');
        out.emplace_back(line.data(), static_cast<std::size_t>(n));
    }
    plat::text_close_read(&r);
    return out;
}

// Plain text bytes of every kind but the line-end and Ctrl-Z bytes.
std::string filler(std::size_t length, unsigned seed) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(seed + i * 7);
        if (c == '\n' || c == '\r' || c == 0x1a || c == 0) c = 'a';
        s += static_cast<char>(c);
    }
    return s;
}

// The bytes put into plain text; CTRL_Z_MARK ends the data.
const std::string MARKS[] = {"\n", "\r", "\r\n", "\x1a", std::string(1, '\0'), "\r\r\n", "\n\n"};
constexpr int MARK_COUNT = 7;
constexpr int CTRL_Z_MARK = 3;

const std::string& mark(int k) { return MARKS[k]; }

TEST(TextReadBlocks, EveryMarkAtEveryPlaceOfTheFirstBlocks) {
    for (int k = 0; k < MARK_COUNT; ++k) {
        for (std::size_t at = 0; at < 70; ++at) {
            std::string data = filler(at, static_cast<unsigned>(at)) + mark(k) + filler(21, 3) + "\r\n" +
                               filler(at % 17, 9) + mark(k) + "z";
            for (int capacity : {2, 16, 17, 33, 512}) {
                ASSERT_EQ(reader_lines(data, capacity), model_lines(data, capacity))
                    << "mark " << k << " at " << at << " capacity " << capacity;
            }
        }
    }
}

TEST(TextReadBlocks, EveryMarkAroundTheBufferEnd) {
    const std::size_t cap = plat::TEXT_READ_CAP;
    for (int k = 0; k < MARK_COUNT; ++k) {
        for (std::size_t at = cap - 20; at <= cap + 20; ++at) {
            std::string data = filler(at, 5) + mark(k) + filler(40, 1) + "\n";
            for (int capacity : {1 << 17, 512}) {
                ASSERT_EQ(reader_lines(data, capacity), model_lines(data, capacity))
                    << "mark " << k << " at " << at << " capacity " << capacity;
            }
        }
    }
}

TEST(TextReadBlocks, DenseMarksOverSeveralBuffers) {
    std::string data;
    unsigned state = 12345;
    while (data.size() < 3 * plat::TEXT_READ_CAP + 100) {
        state = state * 1103515245u + 12345u;
        unsigned pick = (state >> 16) % 40;
        if (pick < MARK_COUNT && pick != CTRL_Z_MARK) {
            data += mark(static_cast<int>(pick));
        } else {
            data += filler(pick % 23, state >> 8);
        }
    }
    for (int capacity : {2, 5, 16, 17, 64, 1024, 1 << 17}) {
        ASSERT_EQ(reader_lines(data, capacity), model_lines(data, capacity)) << "capacity " << capacity;
    }
}

// What is buffered after the first line of `data` was read with `capacity`.
bool buffered_after_first_line(const std::string& data, int capacity) {
    put_file(data);
    static plat::TextReader r;
    EXPECT_TRUE(plat::text_open_read(&r, temp_path().c_str()));
    std::vector<char> line(static_cast<std::size_t>(capacity));
    EXPECT_GE(plat::text_read_line(&r, line.data(), capacity), 0);
    bool buffered = plat::text_line_buffered(&r, capacity);
    plat::text_close_read(&r);
    return buffered;
}

TEST(TextLineBuffered, AWholeLineOrPieceHeldOrTheEndNeedsNoRead) {
    static plat::TextReader fresh;
    put_file("a\n");
    ASSERT_TRUE(plat::text_open_read(&fresh, temp_path().c_str()));
    EXPECT_FALSE(plat::text_line_buffered(&fresh, 512));  // nothing read yet
    plat::text_close_read(&fresh);

    struct Case {
        std::string data;
        int capacity;
        bool buffered;
    } cases[] = {
        {"first\nsecond\n", 512, true},
        {"first\nsecond\r\n", 512, true},
        {"first\nsecond", 512, false},        // the line may go on
        {"first\nsecond\r", 512, false},      // an LF may follow the CR
        {"first\nse\rcond\n", 512, true},     // a CR inside the line
        {"first\nse\rcond", 512, false},
        {"first\nsecond\x1a", 512, true},     // Ctrl-Z ends the data
        {"first\nabcdefgh", 8, true},         // a whole piece and the byte after it
        {"first\nabcdefg", 8, false},
        {"first\n", 512, false},              // the end is not known before a read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffered_after_first_line(c.data, c.capacity), c.buffered) << c.data << " " << c.capacity;
    }

    // After the end of the data was met, nothing is waited for.
    static plat::TextReader r;
    put_file("only");
    ASSERT_TRUE(plat::text_open_read(&r, temp_path().c_str()));
    char line[16];
    EXPECT_EQ(plat::text_read_line(&r, line, sizeof line), 4);
    EXPECT_TRUE(plat::text_line_buffered(&r, sizeof line));
    plat::text_close_read(&r);
}

// The file text_write makes from pieces of text: every "\n" as CR LF.
TEST(TextWriteBlocks, LineFeedsAtEveryPlaceAndAroundTheBufferEnd) {
    const std::size_t cap = plat::TEXT_WRITE_CAP;
    std::vector<std::size_t> leads;
    for (std::size_t lead = 0; lead < 40; ++lead) leads.push_back(lead);
    for (std::size_t lead = cap - 40; lead <= cap + 2; ++lead) leads.push_back(lead);
    for (std::size_t lead : leads) {
        std::vector<std::string> pieces = {filler(lead, 2)};
        std::string tail;
        for (std::size_t at = 0; at < 40; at += 3) tail += filler(at, static_cast<unsigned>(at)) + "\n";
        pieces.push_back(tail);
        pieces.push_back(std::string(33, '\n') + "end");
        pieces.push_back(filler(17, 4) + "\n\r\n");

        static plat::TextWriter w;
        ASSERT_TRUE(plat::text_create(&w, temp_path().c_str()));
        std::string want;
        for (const std::string& piece : pieces) {
            plat::text_write(&w, piece.data(), piece.size());
            for (char c : piece) {
                if (c == '\n') want += '\r';
                want += c;
            }
        }
        ASSERT_TRUE(plat::text_close_write(&w));
        ASSERT_EQ(file_contents(), want) << "lead " << lead;
    }
    std::remove(temp_path().c_str());
}

}  // namespace
