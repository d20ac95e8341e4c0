// The path a run opens for a row: the folder part of the mask that found the
// file joined to its bare name, in a bounded buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checksum.h"

namespace {

FileEntry row_of(const char* name, const char* folder, std::size_t folder_length) {
    FileEntry row = {};
    std::strncpy(row.name, name, sizeof row.name - 1);
    row.folder = folder;
    row.folder_length = folder_length;
    return row;
}

struct Made {
    bool fits;
    std::string path;
};

Made made(const FileEntry& row, std::size_t capacity) {
    char out[64];
    std::memset(out, '#', sizeof out);
    bool fits = row_open_path(row, out, capacity);
    EXPECT_EQ(out[capacity], '#') << "written past the capacity";
    EXPECT_LT(std::strlen(out), capacity);
    return {fits, out};
}

TEST(RowOpenPath, FolderPartOfTheMaskThenTheBareName) {
    const char* mask = "sub/dir/*.bin";
    EXPECT_EQ(made(row_of("x.bin", mask, 8), 32).path, "sub/dir/x.bin");
    EXPECT_TRUE(made(row_of("x.bin", mask, 8), 32).fits);
    // a listed row, or a mask without a folder part: the name as it stands
    EXPECT_EQ(made(row_of("d/x.bin", nullptr, 0), 32).path, "d/x.bin");
    EXPECT_EQ(made(row_of("x.bin", "*.bin", 0), 32).path, "x.bin");
}

TEST(RowOpenPath, APathThatDoesNotFitIsCutAndNotToBeOpened) {
    const FileEntry row = row_of("x.bin", "sub/dir/*.bin", 8);  // "sub/dir/x.bin": 13 characters
    EXPECT_TRUE(made(row, 14).fits);
    EXPECT_EQ(made(row, 14).path, "sub/dir/x.bin");
    Made cut = made(row, 13);
    EXPECT_FALSE(cut.fits);
    EXPECT_EQ(cut.path, "sub/dir/x.bi");
    cut = made(row, 5);
    EXPECT_FALSE(cut.fits);
    EXPECT_EQ(cut.path, "sub/");
    cut = made(row, 1);
    EXPECT_FALSE(cut.fits);
    EXPECT_EQ(cut.path, "");
    char untouched = '#';
    EXPECT_FALSE(row_open_path(row, &untouched, 0));
    EXPECT_EQ(untouched, '#');
}

TEST(RowOpenPath, EveryCollectedRowFits) {
    // the longest folder part the systems open and the longest name
    std::string folder(4095, 'd');
    folder.back() = '/';
    std::string name(NAME_CAP - 1, 'n');
    FileEntry row = row_of(name.c_str(), folder.c_str(), folder.size());
    static char out[OPEN_PATH_CAP];
    EXPECT_TRUE(row_open_path(row, out, sizeof out));
    EXPECT_EQ(std::string(out), folder + name);
}

}  // namespace
