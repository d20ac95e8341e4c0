// Files written anew on POSIX systems: a new file of a temporary name in the
// same folder, renamed over the old name once it is whole.
//
// The temporary name is made by replace_temporary_name.  It is created
// exclusively (O_EXCL): it is always a new file, never one that another
// process made or linked there.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "../platform.h"
#include "open_retrying.h"
#include "../replace_name.h"
#include "signals.h"

namespace plat {

namespace {

// A path of the longest length the system opens, and the temporary name.
constexpr std::size_t REPLACE_PATH_CAP = 4096 + 64;
constexpr int NAME_TRIES = 100;

// The one replacement under way.  Written by the main flow with the fatal
// signals blocked; read by the fatal-signal handler, which renames or removes
// the temporary file when `g_pending` is set.
char g_final[REPLACE_PATH_CAP];
char g_temp[REPLACE_PATH_CAP];
int g_fd = -1;
bool g_in_place = false;
volatile sig_atomic_t g_pending = 0;  // g_temp names a file of ours not yet moved
volatile sig_atomic_t g_keep = 0;     // on a fatal signal: rename it into place

// Text held for the file (file_replace_hold): written by the main flow, read
// by the fatal-signal handler, which runs on the main thread alone.  The
// bytes of the buffer are stored before the counts that cover them.
std::atomic<const char*> g_held{nullptr};
std::atomic<std::uint64_t> g_written{0};  // the file's bytes written so far
std::atomic<std::uint64_t> g_whole{0};    // the file's whole text ends here
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the signal handler reads these");


bool same_file(int a, int b) {
    struct stat sa;
    struct stat sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Makes and creates the temporary file for `path`; -1 when the folder takes
// no new file (or the names do not fit).
int create_temporary(const char* path, mode_t mode) {
    if (std::strlen(path) + 1 > sizeof g_final) return -1;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        if (!replace_temporary_name(path, path_folder_length(path), static_cast<std::uint32_t>(::getpid()), attempt,
                                    g_temp, sizeof g_temp))
            return -1;
        int fd = open_retrying(g_temp, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Opens the path itself, without emptying it, checks it against `not_this`
// and only then empties it.
int open_in_place(const char* path, int not_this, bool* same) {
    int fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return -1;
    if (not_this >= 0 && same_file(fd, not_this)) {
        ::close(fd);
        *same = true;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void block_fatal(sigset_t* old) {
    sigset_t fatal;
    fatal_signal_set(&fatal);
    ::sigprocmask(SIG_BLOCK, &fatal, old);
}

void restore_mask(const sigset_t* old) { ::sigprocmask(SIG_SETMASK, old, nullptr); }

// In the fatal-signal handler: writes the held whole text at its place and
// cuts the file after it (a piece written beyond it is no whole text).  When
// the held text cannot all be written, the file is cut where its written
// part ends.
void put_held_text() {
    const char* buffer = g_held.load();
    if (!buffer) return;
    const std::uint64_t written = g_written.load();
    const std::uint64_t whole = g_whole.load();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::uint64_t end = whole;
    if (whole > written) {
        const std::uint64_t length = whole - written;
        std::uint64_t done = 0;
        while (done < length) {
            ssize_t put = ::pwrite(g_fd, buffer + done, static_cast<std::size_t>(length - done),
                                   static_cast<off_t>(written + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::uint64_t>(put);
        }
        if (done < length) end = written;
    }
    if (::ftruncate(g_fd, static_cast<off_t>(end)) != 0) {
        // The cut failed: the file is put in place as it is.
    }
}

}  // namespace

void replace_on_fatal_signal() {
    if (!g_pending) return;
    if (g_keep) {
        put_held_text();
        ::rename(g_temp, g_final);
    } else {
        ::unlink(g_temp);
    }
    g_pending = 0;
}

FileHandle file_replace_begin(const char* path, ReplaceOnSignal on_signal, FileHandle not_this, bool* same) {
    *same = false;
    const int other = not_this == NO_FILE ? -1 : static_cast<int>(not_this);
    struct stat st;
    bool renameable = false;
    mode_t mode = 0666;
    bool exists = false;
    if (::lstat(path, &st) == 0) {
        exists = true;
        renameable = S_ISREG(st.st_mode) && st.st_nlink == 1;
    } else {
        // A missing file can be made anew; any other failure (a missing
        // folder, no search right) is met again by the plain open below.
        renameable = errno == ENOENT;
    }

    int fd = -1;
    if (renameable && exists) {
        // Whatever refuses today's open for writing refuses this one too.
        int probe = open_retrying(path, O_WRONLY);
        if (probe < 0) return NO_FILE;
        if (other >= 0 && same_file(probe, other)) {
            ::close(probe);
            *same = true;
            return NO_FILE;
        }
        ::close(probe);
        mode = st.st_mode & 07777;
    }
    if (renameable) {
        // The handler is in place before the temporary file can exist, so
        // that a fatal signal at any moment from here on finds it and
        // settles it: the signals stay blocked until it is named below.
        install_fatal_signal_handlers();
        sigset_t old;
        block_fatal(&old);
        fd = create_temporary(path, mode);
#ifdef LUMO_REPLACE_TEST_PAUSE_US
        // Test builds alone: the temporary file stands unnamed for a moment.
        if (fd >= 0) ::usleep(LUMO_REPLACE_TEST_PAUSE_US);
#endif
        if (fd >= 0) {
            if (exists) {
                // The creation mode passed the umask: set the old bits exactly,
                // and the old owner where the system lets us.
                ::fchmod(fd, mode);
                if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                    // Another owner cannot be given: the file stays ours.
                }
            }
            std::size_t length = std::strlen(path);
            std::memcpy(g_final, path, length + 1);
            g_fd = fd;
            g_in_place = false;
            // An earlier file of that name is never given up for what an
            // interrupted run wrote: the new file is kept only where it is
            // the first of its name.
            g_keep = on_signal == REPLACE_KEEP_ON_SIGNAL && !exists;
            g_held.store(nullptr);
            g_pending = 1;
        }
        restore_mask(&old);
        if (fd >= 0) return fd;
    }
    fd = open_in_place(path, other, same);
    if (fd < 0) return NO_FILE;
    g_fd = fd;
    g_in_place = true;
    return fd;
}

bool file_replace_hold(FileHandle file, const char* buffer) {
    // A file that a signal drops needs nothing of the buffer: it may hold
    // its text too.
    if (static_cast<int>(file) != g_fd || g_in_place || !g_pending) return false;
    g_written.store(0);
    g_whole.store(0);
    g_held.store(buffer);
    return true;
}

void file_replace_progress(FileHandle file, std::uint64_t written, std::uint64_t whole_end) {
    if (static_cast<int>(file) != g_fd || g_in_place) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_written.store(written);
    g_whole.store(whole_end);
}

bool file_replace_commit(FileHandle file) {
    const int fd = static_cast<int>(file);
    bool closed = ::close(fd) == 0 || errno == EINTR;
    if (fd != g_fd || g_in_place) {
        g_fd = -1;
        return closed;
    }
    sigset_t old;
    block_fatal(&old);
    bool put = closed && ::rename(g_temp, g_final) == 0;
    if (!put) ::unlink(g_temp);
    g_pending = 0;
    g_held.store(nullptr);
    g_fd = -1;
    restore_mask(&old);
    return put;
}

void file_replace_abandon(FileHandle file) {
    const int fd = static_cast<int>(file);
    ::close(fd);
    if (fd != g_fd || g_in_place) {
        g_fd = -1;
        return;
    }
    sigset_t old;
    block_fatal(&old);
    ::unlink(g_temp);
    g_pending = 0;
    g_held.store(nullptr);
    g_fd = -1;
    restore_mask(&old);
}

}  // namespace plat
