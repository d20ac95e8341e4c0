// Names outside the ANSI code page on Windows: the search hands them on in
// UTF-8, the files open by that spelling, and a listed name is taken as
// UTF-8 only where it is valid UTF-8 and names nothing in the ANSI code
// page.  The cases run with the ANSI code page 1251 (the Russian locale).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform.h"

namespace {

class NamesOutsideTheCodePage : public ::testing::Test {
protected:
    void SetUp() override {
        if (::GetACP() != 1251) GTEST_SKIP() << "needs the ANSI code page 1251";
    }

    static void make_wide(const wchar_t* name) {
        HANDLE h = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ::WriteFile(h, "k", 1, &put, nullptr);
        ::CloseHandle(h);
    }
};

TEST_F(NamesOutsideTheCodePage, ListedNameTakenAsUtf8OnlyWhenValidAndNamingNothingInAnsi) {
    // "\xD0\xA4" is "Ф" in UTF-8 and "Р¤" in code page 1251: this file names
    // it in the ANSI code page.
    HANDLE h = ::CreateFileA("lumo-\xD0\xA4.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    const struct {
        const char* path;
        bool utf8;
    } cases[] = {
        {"lumo-missing-\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.jpg", true},  // Фото
        {"lumo-missing-\xF0\x9F\x98\x80.txt", true},                  // four bytes: U+1F600
        {"lumo-missing-plain.txt", false},                            // ASCII alone
        {"lumo-missing-\xD4\xEE\xF2\xEE.jpg", false},                 // Фото in code page 1251
        {"lumo-missing-\xC0\xAF", false},                             // overlong
        {"lumo-missing-\xED\xA0\x80", false},                         // a surrogate
        {"lumo-missing-\xF4\x90\x80\x80", false},                     // past U+10FFFF
        {"lumo-missing-\xD0", false},                                 // cut
        {"lumo-\xD0\xA4.txt", false},                                 // names a file in ANSI
    };
    for (const auto& c : cases) EXPECT_EQ(plat::path_is_utf8_spelling(c.path), c.utf8) << c.path;
    ::DeleteFileA("lumo-\xD0\xA4.txt");
}

TEST_F(NamesOutsideTheCodePage, AnsiTextInUtf8WholeOrNotAtAll) {
    char out[16];
    EXPECT_TRUE(plat::path_text_to_utf8("d\\\xD4\xEE\xF2\xEE\\", 7, out, sizeof out));
    EXPECT_STREQ(out, "d\\\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE\\");
    EXPECT_FALSE(plat::path_text_to_utf8("\xD4\xEE\xF2\xEE", 4, out, 8));  // 8 bytes and the NUL do not fit
    EXPECT_TRUE(plat::path_text_to_utf8("", 0, out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST_F(NamesOutsideTheCodePage, SearchHandsOnUtf8NamesThatOpenAsUtf8Alone) {
    ::CreateDirectoryW(L"lumo-names", nullptr);
    make_wide(L"lumo-names\\\xD55C.txt");      // 한: no form in code page 1251
    make_wide(L"lumo-names\\\x0424.txt");      // Ф: one there
    std::string seen;
    plat::FindMatch match;
    plat::FindSearch* search = plat::find_first("lumo-names\\*.txt", &match);
    ASSERT_NE(search, nullptr);
    do {
        EXPECT_FALSE(match.name_inexact) << match.name;
        if (match.name_utf8) {
            EXPECT_STREQ(match.name, "\xED\x95\x9C.txt");
            EXPECT_TRUE(match.identity_known);
            seen += "utf8 ";
        } else {
            EXPECT_STREQ(match.name, "\xD4.txt");
            seen += "ansi ";
        }
    } while (plat::find_next(search, &match));
    plat::find_close(search);
    EXPECT_TRUE(seen == "utf8 ansi " || seen == "ansi utf8 ") << seen;

    plat::RegularRefusal why = plat::REFUSED_NONE;
    const char* korean = "lumo-names\\\xED\x95\x9C.txt";
    plat::FileHandle file = plat::file_open_regular(korean, &why, plat::PathText::utf8);
    ASSERT_NE(file, plat::NO_FILE);
    char byte = 0;
    EXPECT_EQ(plat::file_read(file, &byte, 1), 1);
    EXPECT_EQ(byte, 'k');
    plat::file_close(file);
    EXPECT_EQ(plat::file_open_regular(korean, &why, plat::PathText::system), plat::NO_FILE);
    file = plat::file_open_data(korean, nullptr, plat::PathText::utf8);
    EXPECT_NE(file, plat::NO_FILE);
    if (file != plat::NO_FILE) plat::file_close(file);

    ::DeleteFileW(L"lumo-names\\\xD55C.txt");
    ::DeleteFileW(L"lumo-names\\\x0424.txt");
    ::RemoveDirectoryW(L"lumo-names");
}

}  // namespace
