// Files, clock, console and exit status on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "../platform.h"

namespace plat {

namespace {

// open(2), taken up again where a signal interrupted it.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

void process_start() {
    // A console pipe that closes early (`LumoMD5 '*.*' | head`) makes the
    // console writes fail instead of ending the process halfway through a
    // listing or a conversion; the files are still written in full.  A write
    // past the file-size limit (ulimit -f) fails with EFBIG and is reported
    // as the failed write it is.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

FileHandle file_open_read(const char* path) {
    // A FIFO blocks here until a writer opens it; a signal that ends the
    // process ends the wait too.
    int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return NO_FILE;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return NO_FILE;
    }
    return fd;
}

FileHandle file_open_regular(const char* path, bool* other_kind) {
    // The kind is looked at by path first, so that no FIFO or device is ever
    // opened here; the open itself does not wait (O_NONBLOCK), and a path
    // swapped for another kind in between is turned away by the second look.
    *other_kind = false;
    struct stat st;
    if (::stat(path, &st) != 0) return NO_FILE;
    if (!S_ISREG(st.st_mode)) {
        *other_kind = true;
        return NO_FILE;
    }
    int fd = open_retrying(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return NO_FILE;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *other_kind = true;
        return NO_FILE;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool file_is_same(FileHandle open_file, const char* path) {
    struct stat open_st;
    struct stat path_st;
    if (::fstat(static_cast<int>(open_file), &open_st) != 0) return false;
    if (::stat(path, &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

FileHandle file_create(const char* path) {
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd < 0 ? NO_FILE : fd;
}

std::int64_t file_read(FileHandle file, void* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(file), buffer, capacity);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool file_read_would_wait(FileHandle file) {
    // A regular file always polls as readable.  A failed poll is taken as a
    // possible wait: the caller then only does early what it would do anyway.
    struct pollfd ready = {static_cast<int>(file), POLLIN, 0};
    int n;
    do {
        n = ::poll(&ready, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n <= 0;
}

bool file_write(FileHandle file, const void* bytes, std::size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t put = ::write(static_cast<int>(file), p, length);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        p += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool file_length(FileHandle file, std::uint64_t* length) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return false;
    *length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
}

bool file_close(FileHandle file) {
    // A close interrupted by a signal has still released the descriptor.
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

std::size_t path_folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

std::int64_t clock_now() { return static_cast<std::int64_t>(::time(nullptr)); }

bool clock_local(std::int64_t t, LocalTime* local) {
    if (t < 0) return false;
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (::localtime_r(&tt, &tm) == nullptr) return false;
    local->year = tm.tm_year + 1900;
    local->month = tm.tm_mon + 1;
    local->day = tm.tm_mday;
    local->hour = tm.tm_hour;
    local->minute = tm.tm_min;
    local->second = tm.tm_sec;
    return true;
}

std::uint64_t clock_steady_ms() {
    // Paces console output only: the coarse clock (a few milliseconds of
    // resolution) is enough and costs far less to read.
    struct timespec ts;
#if defined(CLOCK_MONOTONIC_COARSE)
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) {
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    }
#endif
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void console_write_raw(const char* bytes, std::size_t length) { file_write(STDOUT_FILENO, bytes, length); }

int exit_status(int result) {
    // Only 8 bits reach the shell: -1 shows as 255, and a number above 255
    // becomes 255 rather than wrapping (256 would read as success).
    if (result < 0) return 255;
    return result > 255 ? 255 : result;
}

}  // namespace plat
