/*
 * Checks the in-memory line source and text sink that can stand in for files. The same bytes are
 * read once through a text file and once from memory, both through the LineSource interface, and
 * the resulting lines must match for several buffer sizes. The sink is checked for its line ends
 * and for what it keeps when its buffer is full.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "line_io.h"
#include "platform.h"
#include "text_file.h"

namespace {

std::vector<std::string> lines_of(LineSource source, int capacity) {
    std::vector<std::string> lines;
    std::vector<char> line(static_cast<size_t>(capacity));
    // The bound keeps a source that never reports its end from hanging the test. A result of 0 is
    // stored as an empty line; only a negative one ends the loop.
    for (int guard = 0; guard < 100000; ++guard) {
        int n = source.read_line(source.context, line.data(), capacity);
        if (n < 0) break;
        lines.emplace_back(line.data(), static_cast<size_t>(n));
    }
    return lines;
}

// The memory input must give the lines that a text file of the same bytes
// gives, piece boundaries included.
TEST(MemoryInput, ReadsLikeATextFile) {
    // The long runs have lengths close to 1024, the largest capacity below, so line ends fall near
    // the buffer's edge. The last input passes its length, 9, because its NUL would otherwise cut
    // it short.
    const std::string inputs[] = {
        "",
        "a\r\nb\rc\nd\r\r\ne\r",
        "no newline at the end",
        std::string(1030, 'x') + "\r\n" + std::string(1022, 'y') + "\r\n" + std::string(1023, 'z') + "\n",
        "ab\r\ncd\r\n\r\n\n\r",
        std::string("before\x1A") + "after\r\n",
        "\r\x1A\n",
        std::string("nul\0byte\n", 9),
    };
    static plat::TextReader reader;
    for (const std::string& bytes : inputs) {
        const char* path = "lumo-line-io-test.tmp";
        plat::FileHandle file = plat::file_create(path);
        ASSERT_NE(file, plat::NO_FILE);
        ASSERT_TRUE(plat::file_write(file, bytes.data(), bytes.size()));
        ASSERT_TRUE(plat::file_close(file));
        for (int capacity : {2, 3, 4, 1024}) {
            // Opened anew for each capacity, since the pass before has read the file to its end.
            ASSERT_TRUE(plat::text_open_read(&reader, path));
            std::vector<std::string> from_file = lines_of(line_source_from_reader(&reader), capacity);
            plat::text_close_read(&reader);
            MemoryInput in;
            memory_input_open(&in, bytes.data(), bytes.size());
            EXPECT_EQ(lines_of(line_source_from_memory(&in), capacity), from_file)
                << "capacity " << capacity << ", input " << bytes.substr(0, 40);
        }
        std::remove(path);
    }
}

TEST(MemoryOutput, StoresLineEndsAsCrLfAndStopsAtItsCapacity) {
    char buffer[8];
    MemoryOutput out;
    memory_output_open(&out, buffer, sizeof buffer);
    TextSink sink = text_sink_from_memory(&out);
    sink.write(sink.context, "a\nb\n", 4);
    EXPECT_EQ(std::string(buffer, out.length), "a\r\nb\r\n");
    EXPECT_FALSE(out.overflow);
    // Six of the 8 bytes are in use. The line end takes the last two as CR LF, so "c" no longer
    // fits: it is dropped and the overflow flag is set.
    sink.write(sink.context, "\ncd", 3);
    EXPECT_EQ(std::string(buffer, out.length), "a\r\nb\r\n\r\n");
    EXPECT_TRUE(out.overflow);
}

}  // namespace
