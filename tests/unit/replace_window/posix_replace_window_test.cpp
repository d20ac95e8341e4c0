// A fatal signal while the replacing writer makes its temporary file: this
// build holds the writer for a moment after the file is made and before it
// is named for the signal handler, and the test sends the signal then.  No
// temporary file is ever left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
    }
    ::closedir(d);
    return found;
}

bool has_temporary(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        if (name[0] == '.') return true;
    }
    return false;
}

std::string contents(const std::string& p) {
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return "<none>";
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

TEST(ReplaceWindow, ASignalWhileTheTemporaryFileIsMadeLeavesNone) {
    struct Case {
        plat::ReplaceOnSignal on_signal;
        bool earlier;
        const char* expected;  // the target afterwards
    };
    const Case cases[] = {{plat::REPLACE_KEEP_ON_SIGNAL, true, "old"},
                          {plat::REPLACE_KEEP_ON_SIGNAL, false, ""},
                          {plat::REPLACE_DROP_ON_SIGNAL, false, "<none>"}};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Case& c : cases) {
            char pattern[] = "/tmp/lumo-window-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern), nullptr);
            const std::string dir = pattern;
            const std::string target = dir + "/x.md5";
            if (c.earlier) {
                int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, "old", 3), 3);
                ::close(fd);
            }
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::signal(sig, SIG_DFL);
                bool same;
                plat::file_replace_begin(target.c_str(), c.on_signal, plat::NO_FILE, &same);
                ::_exit(2);
            }
            // The temporary file stands for a moment before it is named.
            for (int tries = 0; tries < 5000 && !has_temporary(dir); ++tries) {
                const timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
            EXPECT_TRUE(has_temporary(dir));
            ::kill(child, sig);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
            EXPECT_FALSE(has_temporary(dir)) << sig << " " << c.on_signal << c.earlier;
            EXPECT_EQ(contents(target), c.expected) << sig << " " << c.on_signal << c.earlier;
            std::string command = "rm -rf '" + dir + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }
}

}  // namespace
