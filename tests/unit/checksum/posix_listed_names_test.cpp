// Which spelling of a listed name a row takes, by what the folder holds: a
// name padded with blanks (SFV) or one after md5sum's two blanks that begins
// with '*' is taken as written where that names a file, otherwise in its
// other spelling.  POSIX file systems hold names that end in blanks or begin
// with '*'.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "checksum.h"
#include "text_file.h"

namespace {

class ListedNames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::getcwd(saved_, sizeof saved_), nullptr);
        char pattern[] = "/tmp/listed-names-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        for (const std::string& f : made_) std::remove(f.c_str());
        ASSERT_EQ(::chdir(saved_), 0);
        ::rmdir(dir_.c_str());
    }
    void make(const std::string& name) {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
        made_.insert(made_.begin(), name);  // removed before its folder
    }
    void make_folder(const std::string& name) {
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        made_.push_back(name);
    }
    std::vector<std::string> read_names(const ListingVariant& v, const std::string& listing) {
        make("l.txt");
        FILE* f = std::fopen("l.txt", "wb");
        std::fwrite(listing.data(), 1, listing.size(), f);
        std::fclose(f);
        static plat::TextReader reader;
        EXPECT_TRUE(plat::text_open_read(&reader, "l.txt"));
        static FileTable table;
        read_listing(&reader, v, &table);
        plat::text_close_read(&reader);
        std::vector<std::string> names;
        for (int i = 0; i < table.count; ++i) names.push_back(table.rows[i].name);
        return names;
    }

  private:
    char saved_[4096];
    std::string dir_;
    std::vector<std::string> made_;
};

const std::string D = "d41d8cd98f00b204e9800998ecf8427e";

TEST_F(ListedNames, PaddedSfvNameIsTakenWithoutItsBlanksWhereItNamesNothing) {
    make("file1.mp3");
    make("kept  ");
    make("both");
    make("both ");
    make_folder("dir5");
    make("dir5/a");
    const std::string listing =
        "file1.mp3      00000000\r\n"  // only the name without blanks is there
        "kept   00000000\r\n"          // the name with its blanks is there
        "both  00000000\r\n"           // both are: the name as written
        "gone    00000000\r\n"         // neither: without the blanks
        "dir5\\a   00000000\r\n";      // another system's separator, then no blanks
    EXPECT_EQ(read_names(LUMO_SFV_VARIANT, listing),
              (std::vector<std::string>{"file1.mp3", "kept  ", "both ", "gone", "dir5\\a"}));
}

TEST_F(ListedNames, StarAfterTwoBlanksIsPartOfTheNameWhereThatNamesAFile) {
    make("*c");
    make("d");
    const std::string listing = D + "  *c\n"   // md5sum's text layout for "*c"
                                + D + "  *d\n"   // "*d" names nothing: "d"
                                + D + "  *e\n"   // neither is there: "e"
                                + D + " **c\n";  // binary layout: "*c", as written
    EXPECT_EQ(read_names(LUMO_MD5_VARIANT, listing), (std::vector<std::string>{"*c", "d", "e", "*c"}));
}

}  // namespace
