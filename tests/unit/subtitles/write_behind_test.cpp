/*
 * Compares two text writers fed the same pieces: one stores directly, the other hands its text to
 * the write-behind store. Both files are read back and must match byte for byte. The writers are
 * reused for each length, so the store must also start again after a finish.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform.h"
#include "text_file.h"
#include "write_behind.h"

namespace {

std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text of every length around the piece size, written through a text
// writer in pieces of random sizes, reaches the file exactly as a text
// writer without the thread stores it.
TEST(WriteBehind, StoresTheBytesOfADirectWriterInOrder) {
    std::mt19937 random(7);
    static plat::TextWriter direct;
    static plat::TextWriter behind;
    const std::size_t lengths[] = {0, 1, WRITE_BEHIND_PIECE_CAP - 1, WRITE_BEHIND_PIECE_CAP,
                                   3 * WRITE_BEHIND_PIECE_CAP + 17};
    for (std::size_t length : lengths) {
        std::string text(length, ' ');
        // The modulus leaves out the literal's NUL; both line-end characters are in the mix, so a
        // conversion on one path alone would show.
        for (char& c : text) c = "ab\nc\r"[random() % 5];
        ASSERT_TRUE(plat::text_create(&direct, "lumo-direct.tmp"));
        ASSERT_TRUE(plat::text_create(&behind, "lumo-behind.tmp"));
        write_behind_start(behind.file);
        plat::text_store_through(&behind, write_behind_store());
        for (std::size_t at = 0; at < length;) {
            // A piece may be empty, which must add nothing; otherwise sizes run up to 69999 bytes.
            std::size_t piece = std::min<std::size_t>(length - at, random() % 70000);
            plat::text_write(&direct, text.data() + at, piece);
            plat::text_write(&behind, text.data() + at, piece);
            at += piece;
        }
        // The order matters: the flush passes on text still held by the writer, the finish
        // completes the store's work, and only then may the file be closed.
        EXPECT_TRUE(plat::text_flush(&behind));
        EXPECT_TRUE(write_behind_finish());
        EXPECT_TRUE(plat::text_close_write(&behind));
        EXPECT_TRUE(plat::text_close_write(&direct));
        EXPECT_EQ(file_bytes("lumo-behind.tmp"), file_bytes("lumo-direct.tmp")) << length;
    }
    std::remove("lumo-direct.tmp");
    std::remove("lumo-behind.tmp");
}

}  // namespace
