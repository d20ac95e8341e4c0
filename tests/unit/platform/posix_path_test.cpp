// On POSIX systems '\' and ':' are characters of a name like any other.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(PathFolderLength, PosixBackslashAndColonBelongToTheName) {
    EXPECT_EQ(plat::path_folder_length("a\\b.txt"), 0u);
    EXPECT_EQ(plat::path_folder_length("C:x.txt"), 0u);
    EXPECT_EQ(plat::path_folder_length("d/C:\\x"), 2u);
}

}  // namespace
