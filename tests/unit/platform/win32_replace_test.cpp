// Files written anew on Windows: the new file takes the place of the old one
// whole, or not at all.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

std::string read_all(const char* path) {
    plat::FileHandle f = plat::file_open_read(path);
    if (f == plat::NO_FILE) return "<none>";
    std::string text;
    char buf[256];
    std::int64_t n;
    while ((n = plat::file_read(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    plat::file_close(f);
    return text;
}

// A failed ASSERT returns from this helper alone; the calling test is marked failed but runs on.
void put(const char* path, const char* text) {
    plat::FileHandle f = plat::file_create(path);
    ASSERT_NE(f, plat::NO_FILE);
    ASSERT_TRUE(plat::file_write(f, text, std::strlen(text)));
    plat::file_close(f);
}

// The number of files that match `pattern`.
int count_files(const char* pattern) {
    // The find call already delivers the first match, hence the count before the next search step.
    // A failed search of any kind counts as 0.
    WIN32_FIND_DATAA data;
    HANDLE h = ::FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do {
        ++n;
    } while (::FindNextFileA(h, &data));
    ::FindClose(h);
    return n;
}

TEST(Win32Replace, CommitMovesTheNewFileOverTheOldAbandonKeepsTheOld) {
    ::CreateDirectoryA("lumo-replace", nullptr);
    put("lumo-replace\\CHECK.MD5", "old");
    // Preset to the opposite of the expected value, so the check below proves that the call writes
    // it.
    bool same = true;
    plat::FileHandle f =
        plat::file_replace_begin("lumo-replace\\CHECK.MD5", plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    EXPECT_FALSE(same);
    ASSERT_TRUE(plat::file_write(f, "new", 3));
    EXPECT_EQ(read_all("lumo-replace\\CHECK.MD5"), "old");
    // Until the commit the new content sits in a second file of the same folder, whose name also
    // matches the pattern. The old name still reads "old".
    EXPECT_EQ(count_files("lumo-replace\\*.MD5"), 2);
    ASSERT_TRUE(plat::file_replace_commit(f));
    EXPECT_EQ(read_all("lumo-replace\\CHECK.MD5"), "new");
    EXPECT_EQ(count_files("lumo-replace\\*.MD5"), 1);

    f = plat::file_replace_begin("lumo-replace\\CHECK.MD5", plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    ASSERT_TRUE(plat::file_write(f, "half", 4));
    plat::file_replace_abandon(f);
    EXPECT_EQ(read_all("lumo-replace\\CHECK.MD5"), "new");
    // A count of 1 shows that abandoning also removes the half-written file, not just that the old
    // text survived.
    EXPECT_EQ(count_files("lumo-replace\\*.MD5"), 1);
    ::DeleteFileA("lumo-replace\\CHECK.MD5");
    ::RemoveDirectoryA("lumo-replace");
}

TEST(Win32Replace, NeverTheFileItMustNotBeAndNothingAPlainCreateRefuses) {
    put("lumo-in.smi", "subtitles");
    plat::FileHandle in = plat::file_open_read("lumo-in.smi");
    ASSERT_NE(in, plat::NO_FILE);
    // Three spellings of one file: as opened, with a leading ".\" and in capitals. Comparing the
    // names as text would miss the last two.
    for (const char* name : {"lumo-in.smi", ".\\lumo-in.smi", "LUMO-IN.SMI"}) {
        // Reset on every round, so a true left by the previous spelling can't pass for this one.
        bool same = false;
        EXPECT_EQ(plat::file_replace_begin(name, plat::REPLACE_DROP_ON_SIGNAL, in, &same), plat::NO_FILE) << name;
        EXPECT_TRUE(same) << name;
    }
    plat::file_close(in);
    EXPECT_EQ(read_all("lumo-in.smi"), "subtitles");
    ::DeleteFileA("lumo-in.smi");

    ::CreateDirectoryA("lumo-dir.md5", nullptr);
    bool same;
    // A folder holds this name, and in the next call the parent folder doesn't exist; both must
    // fail at the beginning, before anything is written.
    EXPECT_EQ(plat::file_replace_begin("lumo-dir.md5", plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same),
              plat::NO_FILE);
    EXPECT_EQ(plat::file_replace_begin("lumo-missing\\x.md5", plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same),
              plat::NO_FILE);
    ::RemoveDirectoryA("lumo-dir.md5");
}

}  // namespace
