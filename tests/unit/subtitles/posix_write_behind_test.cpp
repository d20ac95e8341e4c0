#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "text_file.h"
#include "write_behind.h"

namespace {

// A write that fails in the thread is reported when the output is finished.
TEST(WriteBehind, AFailedWriteIsReportedAtTheEnd) {
    static plat::TextWriter writer;
    ASSERT_TRUE(plat::text_create(&writer, "/dev/full"));
    write_behind_start(writer.file);
    plat::text_store_through(&writer, write_behind_store());
    const std::string text(3 * WRITE_BEHIND_PIECE_CAP, 'x');
    plat::text_write(&writer, text.data(), text.size());
    plat::text_flush(&writer);
    EXPECT_FALSE(write_behind_finish());
    plat::text_close_write(&writer);
}

}  // namespace
