// Whether a read may wait, on Windows handles.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform.h"

namespace {

plat::FileHandle handle_of(HANDLE h) { return reinterpret_cast<plat::FileHandle>(h); }

TEST(FileReadWouldWait, PipeWithoutDataWaitsUntilDataOrTheWritersEnd) {
    HANDLE reader, writer;
    ASSERT_TRUE(::CreatePipe(&reader, &writer, nullptr, 0));
    // The pipe is empty but its write end is still open, so a read now would block.
    EXPECT_TRUE(plat::file_read_would_wait(handle_of(reader)));
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(writer, "x", 1, &put, nullptr));
    EXPECT_FALSE(plat::file_read_would_wait(handle_of(reader)));
    char c;
    // Taking the single byte empties the pipe again while the writer is open, so the answer must
    // go back to true and not stick at the earlier one.
    ASSERT_EQ(plat::file_read(handle_of(reader), &c, 1), 1);
    EXPECT_TRUE(plat::file_read_would_wait(handle_of(reader)));
    ::CloseHandle(writer);
    // A read at the end of a pipe returns at once.
    EXPECT_FALSE(plat::file_read_would_wait(handle_of(reader)));  // at its end
    ::CloseHandle(reader);
}

TEST(FileReadWouldWait, DiskFileNeverWaits) {
    // The process id keeps test runs at the same time from sharing a file.
    std::string path = std::string(::testing::TempDir()) + "read_wait_" + std::to_string(::GetCurrentProcessId()) +
                       ".bin";
    // Created and closed with no bytes, so the file is already at its end when asked.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    plat::FileHandle file = plat::file_open_read(path.c_str());
    ASSERT_NE(file, plat::NO_FILE);
    EXPECT_FALSE(plat::file_read_would_wait(file));
    plat::file_close(file);
    std::remove(path.c_str());
}

}  // namespace
