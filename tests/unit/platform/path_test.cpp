// The folder part of a path, as every system splits it.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(PathFolderLength, UpToTheLastSlash) {
    EXPECT_EQ(plat::path_folder_length("x.bin"), 0u);
    EXPECT_EQ(plat::path_folder_length("*.*"), 0u);
    EXPECT_EQ(plat::path_folder_length(""), 0u);
    EXPECT_EQ(plat::path_folder_length("sub/x.bin"), 4u);
    EXPECT_EQ(plat::path_folder_length("a/b/*.txt"), 4u);
    EXPECT_EQ(plat::path_folder_length("/x"), 1u);
    EXPECT_EQ(plat::path_folder_length("sub/"), 4u);
    EXPECT_EQ(plat::path_folder_length("./a.smi"), 2u);
}

}  // namespace
