// Whether a read may wait, on POSIX descriptors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "platform.h"

namespace {

TEST(FileReadWouldWait, PipeWithoutDataWaitsUntilDataOrTheWritersEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The write end is still open, so a read of this empty pipe would block until a byte arrives.
    EXPECT_TRUE(plat::file_read_would_wait(ends[0]));
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_FALSE(plat::file_read_would_wait(ends[0]));
    char c;
    ASSERT_EQ(plat::file_read(ends[0], &c, 1), 1);
    // file_read took the only byte and ends[1] is still open, so the answer turns back to true.
    EXPECT_TRUE(plat::file_read_would_wait(ends[0]));
    ::close(ends[1]);
    EXPECT_FALSE(plat::file_read_would_wait(ends[0]));  // at its end
    ::close(ends[0]);
}

TEST(FileReadWouldWait, RegularFileNeverWaits) {
    std::string path = std::string(::testing::TempDir()) + "read_wait_" + std::to_string(::getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    plat::FileHandle file = plat::file_open_read(path.c_str());
    ASSERT_NE(file, plat::NO_FILE);
    // The file has zero bytes, so the false answer cannot come from data being ready; a read here
    // returns 0 at once.
    EXPECT_FALSE(plat::file_read_would_wait(file));  // empty: at its end
    plat::file_close(file);
    std::remove(path.c_str());
}

}  // namespace
