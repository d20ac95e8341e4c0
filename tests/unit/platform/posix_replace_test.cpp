// Files written anew: the new file takes the place of the old one whole, or
// not at all.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "text_file.h"

namespace {

// Runs each test in a temporary directory of its own, made before the body and removed after it. A
// test opens a replacement with plat::file_replace_begin, writes through the handle it gets, and
// ends with a commit, an abandon or a fatal signal. The outcome is read from outside the
// interface: the bytes under the target name, and the full list of names in the directory, which
// shows a leftover temporary file. The signal tests do their writing in a forked child, because
// the signal ends the process, and the parent judges by the wait status and the files.
class Replace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/lumo-replace-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // The mode counts only when the call creates the file, and the umask is taken off it.
    static void put(const std::string& p, const std::string& text, mode_t mode = 0644) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    static std::string get(const std::string& p) {
        std::string text;
        int fd = ::open(p.c_str(), O_RDONLY);
        // Keeps a file that cannot be opened apart from an empty one, which gives "".
        if (fd < 0) return "<none>";
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }
    // Hidden names are included, so a temporary file that stayed behind changes the count. The
    // order is whatever readdir gives, so callers compare whole lists only where one name is
    // expected.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
        }
        ::closedir(d);
        return found;
    }
    static void write_text(plat::FileHandle f, const char* text) {
        ASSERT_TRUE(plat::file_write(f, text, std::strlen(text)));
    }

    std::string dir_;
};

TEST_F(Replace, TheNewFileTakesThePlaceOfTheOldOnlyWhenCommitted) {
    const std::string listing = path("CHECK.MD5");
    // 0640 differs from the 0644 that put uses by default, so the mode check at the end shows that
    // the new file took over the mode of the old one.
    put(listing, "old", 0640);
    // Starts as true so that the false seen below must have been set by the call.
    bool same = true;
    plat::FileHandle f = plat::file_replace_begin(listing.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    EXPECT_FALSE(same);
    write_text(f, "new");
    // Meanwhile the old listing is whole, and the new one is a hidden file
    // of the same extension beside it.
    EXPECT_EQ(get(listing), "old");
    std::vector<std::string> during = names();
    ASSERT_EQ(during.size(), 2u);
    const std::string temp = during[0] == "CHECK.MD5" ? during[1] : during[0];
    EXPECT_EQ(temp[0], '.');
    EXPECT_EQ(temp.substr(temp.size() - 4), ".MD5");

    ASSERT_TRUE(plat::file_replace_commit(f));
    EXPECT_EQ(get(listing), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"CHECK.MD5"});
    struct stat st;
    ASSERT_EQ(::stat(listing.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Replace, AnAbandonedFileLeavesTheOldOneOrNone) {
    const std::string old_one = path("a.sfv");
    put(old_one, "old");
    bool same;
    plat::FileHandle f = plat::file_replace_begin(old_one.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    write_text(f, "half");
    plat::file_replace_abandon(f);
    EXPECT_EQ(get(old_one), "old");

    const std::string fresh = path("b.sfv");
    f = plat::file_replace_begin(fresh.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    plat::file_replace_abandon(f);
    // Neither b.sfv nor a temporary file remains: where there was no earlier file, abandoning
    // creates none.
    EXPECT_EQ(names(), std::vector<std::string>{"a.sfv"});
}

TEST_F(Replace, AFailedMoveLeavesNothingOfTheNewFile) {
    // The name became a directory meanwhile: the rename is refused.
    const std::string target = path("out.srt");
    bool same;
    plat::FileHandle f = plat::file_replace_begin(target.c_str(), plat::REPLACE_DROP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    write_text(f, "text");
    // Made only after the begin, which refuses a target that is already a directory. rename(2)
    // cannot put a regular file over a directory, so the commit has to fail.
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    EXPECT_FALSE(plat::file_replace_commit(f));
    // The one name left is the directory: the failed commit removed the temporary file itself,
    // with no abandon call.
    EXPECT_EQ(names(), std::vector<std::string>{"out.srt"});
}

TEST_F(Replace, PathsARenameCannotServeAreWrittenInPlace) {
    // A symbolic link keeps pointing where it did; the file it names is written.
    const std::string target = path("target.md5");
    const std::string link = path("link.md5");
    // Longer than the text written later: three bytes over these eleven without emptying the file
    // would leave "new old old".
    put(target, "old old old");
    ASSERT_EQ(::symlink("target.md5", link.c_str()), 0);
    bool same;
    plat::FileHandle f = plat::file_replace_begin(link.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    EXPECT_EQ(get(target), "");  // emptied at once, as a plain create does
    write_text(f, "new");
    ASSERT_TRUE(plat::file_replace_commit(f));
    EXPECT_EQ(get(target), "new");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A device.
    f = plat::file_replace_begin("/dev/null", plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same);
    ASSERT_NE(f, plat::NO_FILE);
    write_text(f, "gone");
    EXPECT_TRUE(plat::file_replace_commit(f));
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(Replace, WhatAPlainCreateRefusesIsRefused) {
    bool same;
    ASSERT_EQ(::mkdir(path("dir.md5").c_str(), 0755), 0);
    EXPECT_EQ(plat::file_replace_begin(path("dir.md5").c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE, &same),
              plat::NO_FILE);
    EXPECT_EQ(plat::file_replace_begin(path("missing/x.md5").c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE,
                                       &same),
              plat::NO_FILE);
    EXPECT_EQ(names(), std::vector<std::string>{"dir.md5"});
}

// The three names lead to one file: its own name, a symbolic link and a hard link. Comparing path
// text would miss the last two, so the check has to go by the identity of the open handle.
TEST_F(Replace, NeverTheFileItMustNotBe) {
    const std::string input = path("in.smi");
    put(input, "subtitles");
    ASSERT_EQ(::symlink("in.smi", path("soft.srt").c_str()), 0);
    ASSERT_EQ(::link(input.c_str(), path("hard.srt").c_str()), 0);
    plat::FileHandle in = plat::file_open_read(input.c_str());
    ASSERT_NE(in, plat::NO_FILE);
    for (const char* name : {"in.smi", "soft.srt", "hard.srt"}) {
        // Reset for each name, so a true left by the previous round cannot pass for this one.
        bool same = false;
        EXPECT_EQ(plat::file_replace_begin(path(name).c_str(), plat::REPLACE_DROP_ON_SIGNAL, in, &same),
                  plat::NO_FILE)
            << name;
        EXPECT_TRUE(same) << name;
    }
    plat::file_close(in);
    // Intact content shows that the refusal comes before any emptying, which a symbolic link would
    // otherwise get at once.
    EXPECT_EQ(get(input), "subtitles");
    EXPECT_EQ(names().size(), 3u);
}

// A fatal signal during the writing: an earlier file stays as it was; where
// there was none, what was written lands, or is dropped.
TEST_F(Replace, AFatalSignalSettlesTheNewFile) {
    struct Case {
        plat::ReplaceOnSignal on_signal;
        bool earlier;
        const char* expected;
    };
    const Case cases[] = {{plat::REPLACE_KEEP_ON_SIGNAL, true, "old"},
                          {plat::REPLACE_KEEP_ON_SIGNAL, false, "so far"},
                          {plat::REPLACE_DROP_ON_SIGNAL, true, "old"},
                          {plat::REPLACE_DROP_ON_SIGNAL, false, "<none>"}};
    for (const Case& c : cases) {
        const std::string target = path("x.md5");
        ::unlink(target.c_str());
        if (c.earlier) put(target, "old");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool same;
            plat::FileHandle f = plat::file_replace_begin(target.c_str(), c.on_signal, plat::NO_FILE, &same);
            // _exit skips the exit handlers and stream flushing inherited from the test process.
            // Status 1 means the setup failed and 2 that the signal did not end the child; both
            // fail the WIFSIGNALED check.
            if (f == plat::NO_FILE || !plat::file_write(f, "so far", 6)) ::_exit(1);
            ::raise(SIGTERM);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // The child must die of the signal itself, so cleaning up may not turn it into a normal
        // exit.
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(get(target), c.expected) << c.on_signal << c.earlier;
        EXPECT_EQ(names().size(), std::string(c.expected) == "<none>" ? 0u : 1u) << c.on_signal << c.earlier;
    }
}

// A text writer holds whole text in its buffer: a fatal signal leaves the
// new file with the text marked whole so far and nothing after it, whether
// the buffer was handed to the file in between or not.
TEST_F(Replace, AFatalSignalLeavesTheTextMarkedWholeAndNothingAfterIt) {
    const std::string big(plat::TEXT_WRITE_CAP + 1000, 'x');  // more than a buffer: written in between
    struct Case {
        std::vector<std::pair<std::string, bool>> pieces;  // text, then marked whole or not
        std::string expected;
    };
    // In the second case part of the big piece has already gone to the file when the signal comes,
    // so the file must be cut back to "one". The last case writes nothing and still expects an
    // empty file under the target name. No piece holds a line feed, so the lengths are not changed
    // by CR LF.
    const Case cases[] = {
        {{{"head", true}, {"one", true}, {"two", true}, {"part", false}}, "headonetwo"},
        {{{"one", true}, {big, false}}, "one"},
        {{{"one", true}, {big, true}, {"part", false}}, "one" + big},
        {{{big, true}, {big, false}}, big},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const std::string target = path("x.md5");
        ::unlink(target.c_str());
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static plat::TextWriter writer;
            bool same;
            if (!plat::text_create_replacing(&writer, target.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE,
                                             &same) ||
                !writer.held)
                ::_exit(1);
            for (const auto& piece : c.pieces) {
                plat::text_write(&writer, piece.first.data(), piece.first.size());
                // The writer is never committed or closed here, so what the parent finds was
                // settled by the signal alone.
                if (piece.second && !plat::text_mark_whole(&writer)) ::_exit(1);
            }
            ::raise(SIGTERM);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.expected.size();
        EXPECT_EQ(get(target), c.expected);
        EXPECT_EQ(names(), std::vector<std::string>{"x.md5"});
    }
}

TEST_F(Replace, TextWritersCommitOnlyWhatWasWrittenWhole) {
    const std::string target = path("list.md5");
    put(target, "old");
    static plat::TextWriter writer;
    bool same;
    ASSERT_TRUE(plat::text_create_replacing(&writer, target.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE,
                                            &same));
    // Each "\n" goes out as CR LF: these four bytes become six.
    plat::text_puts(&writer, "a\nb\n");
    ASSERT_TRUE(plat::text_commit_replacing(&writer));
    EXPECT_EQ(get(target), "a\r\nb\r\n");

    // A writer that failed drops its text.
    ASSERT_TRUE(plat::text_create_replacing(&writer, target.c_str(), plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE,
                                            &same));
    plat::text_puts(&writer, "c\n");
    // Set by hand in place of a real write error. The commit must then return false and leave the
    // text of the first commit, with no temporary file beside it.
    writer.failed = true;
    EXPECT_FALSE(plat::text_commit_replacing(&writer));
    EXPECT_EQ(get(target), "a\r\nb\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"list.md5"});
}

}  // namespace
