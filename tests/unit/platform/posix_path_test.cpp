// On POSIX systems '\' and ':' are characters of a name like any other.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace {

TEST(PathFolderLength, PosixBackslashAndColonBelongToTheName) {
    EXPECT_EQ(plat::path_folder_length("a\\b.txt"), 0u);
    EXPECT_EQ(plat::path_folder_length("C:x.txt"), 0u);
    EXPECT_EQ(plat::path_folder_length("d/C:\\x"), 2u);
}

// A listed "dir5\\a" that names nothing here is tried as "dir5/a"; a name
// that holds a backslash and exists is taken as it stands.
TEST(PathOtherSpelling, BackslashesBecomeSlashesWhereThePathNamesNothing) {
    std::string dir = std::string(::testing::TempDir()) + "other_spelling_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/dir5").c_str(), 0700), 0);
    std::string literal = dir + "/x\\y";
    FILE* f = std::fopen(literal.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    char out[4096];
    EXPECT_TRUE(plat::path_other_spelling((dir + "/dir5\\a\\b").c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), dir + "/dir5/a/b");
    EXPECT_FALSE(plat::path_other_spelling(literal.c_str(), out, sizeof out));   // exists as written
    EXPECT_FALSE(plat::path_other_spelling((dir + "/plain").c_str(), out, sizeof out));  // no backslash
    std::string missing = dir + "/a\\b";
    EXPECT_FALSE(plat::path_other_spelling(missing.c_str(), out, missing.size()));  // does not fit
    EXPECT_TRUE(plat::path_other_spelling(missing.c_str(), out, missing.size() + 1));

    std::remove(literal.c_str());
    ::rmdir((dir + "/dir5").c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
