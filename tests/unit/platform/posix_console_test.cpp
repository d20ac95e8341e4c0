// Names and progress dots as the console module writes them when standard
// output is no terminal (a file here): control characters shown as '?' only
// where that is asked for everywhere, and one dot per moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "platform.h"

namespace {

// Standard output goes to a file of the test's own while `write` runs;
// returns what reached it.
template <typename Write>
std::string captured(Write write) {
    std::string path = std::string(::testing::TempDir()) + "console_" + std::to_string(::getpid());
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(file, 0);
    plat::console_flush();
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    write();
    plat::console_flush();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    ::lseek(file, 0, SEEK_SET);
    while ((n = ::read(file, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    std::remove(path.c_str());
    return out;
}

TEST(ConsoleName, ControlCharactersAreMarksWhereAskedEverywhere) {
    ASSERT_FALSE(plat::console_is_terminal());
    // ESC, DEL, a line feed, the C1 CSI (U+009B) and a plain e-acute
    const std::string name = "a\x1b[2Kb\x7f\n\xc2\x9bz\xc3\xa9";
    std::size_t columns = 0;
    EXPECT_EQ(captured([&] { columns = plat::console_write_name(name.data(), name.size(), true); }),
              "a?[2Kb???z\xc3\xa9");
    EXPECT_EQ(columns, 11u);
    // Off a terminal a result line keeps the name's bytes.
    EXPECT_EQ(captured([&] { plat::console_write_name(name.data(), name.size(), false); }), name);
    // A long name goes out in pieces, none cut inside a character.
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "\xd0\x96\x01";
    std::string shown = captured([&] { columns = plat::console_write_name(long_name.data(), long_name.size(), true); });
    EXPECT_EQ(columns, 400u);
    EXPECT_EQ(shown.size(), 600u);
    // So does a long run of bytes that continue no character.
    const std::string stray(1000, '\x80');
    shown = captured([&] { columns = plat::console_write_name(stray.data(), stray.size(), true); });
    EXPECT_EQ(shown, stray);
    EXPECT_EQ(columns, 1000u);
}

TEST(ConsoleDots, EveryMomentIsADotOffATerminal) {
    EXPECT_EQ(plat::console_row_columns(), plat::CONSOLE_ROW_COLUMNS);
    EXPECT_EQ(captured([] {
                  plat::console_putc('\r');
                  for (int i = 0; i < 100; ++i) plat::console_progress_dot();
              }),
              "\r" + std::string(100, '.'));
}

}  // namespace
