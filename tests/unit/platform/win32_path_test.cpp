// On Windows a folder part ends at the last '/' or '\', or is a drive alone.
#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(PathFolderLength, WindowsSeparatorsAndDrives) {
    // The length counts the separator too: "sub\" gives 4, so the file name starts at that offset.
    EXPECT_EQ(plat::path_folder_length("sub\\x.bin"), 4u);
    EXPECT_EQ(plat::path_folder_length("a/b\\x.bin"), 4u);
    EXPECT_EQ(plat::path_folder_length("a\\b/x.bin"), 4u);
    EXPECT_EQ(plat::path_folder_length("C:x.bin"), 2u);
    EXPECT_EQ(plat::path_folder_length("z:*.*"), 2u);
    EXPECT_EQ(plat::path_folder_length("C:\\dir\\*.txt"), 7u);
    EXPECT_EQ(plat::path_folder_length("\\\\server\\share\\x"), 15u);
    // A digit is no drive letter, so this colon ends no folder part.
    EXPECT_EQ(plat::path_folder_length("1:x"), 0u);
    EXPECT_EQ(plat::path_folder_length("x:"), 2u);
}

TEST(PathOtherSpelling, NoneWhereBackslashSeparatesFolders) {
    // The preset text shows that a false return leaves the caller's buffer as it was.
    char out[64] = "untouched";
    EXPECT_FALSE(plat::path_other_spelling("dir5\\missing", out, sizeof out));
    EXPECT_STREQ(out, "untouched");
}

}  // namespace
