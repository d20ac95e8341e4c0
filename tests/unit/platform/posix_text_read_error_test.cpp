// The text reader tells a read error from the end of the data, and stops
// where its wait says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
#include "text_file.h"

namespace {

int read_all(plat::TextReader* r) {
    char line[64];
    int lines = 0;
    while (plat::text_read_line(r, line, static_cast<int>(sizeof line)) >= 0) ++lines;
    return lines;
}

bool refuse(void* context, plat::FileHandle) {
    ++*static_cast<int*>(context);
    return false;
}

}  // namespace

TEST(TextReadError, ADescriptorThatFailsToReadIsNoEndOfData) {
    static plat::TextReader r;
    // read(2) on a directory fails (EISDIR): a read error after no data.
    int dir = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    plat::text_attach_read(&r, dir);
    EXPECT_EQ(read_all(&r), 0);
    EXPECT_TRUE(plat::text_read_failed(&r));
    plat::text_close_read(&r);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "a\nb", 3), 3);
    ::close(ends[1]);
    plat::text_attach_read(&r, ends[0]);
    EXPECT_EQ(read_all(&r), 2);
    EXPECT_FALSE(plat::text_read_failed(&r));
    plat::text_close_read(&r);
}

TEST(TextReadError, AWaitThatRefusesEndsTheDataBeforeAnyRead) {
    static plat::TextReader r;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "a\n", 2), 2);
    plat::text_attach_read(&r, ends[0]);
    int asked = 0;
    plat::text_wait_through(&r, plat::TextWait{refuse, &asked});
    EXPECT_EQ(read_all(&r), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(plat::text_read_failed(&r));
    plat::text_close_read(&r);
    ::close(ends[1]);
}
