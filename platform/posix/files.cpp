// Files on POSIX systems: opened by path, read, written, closed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "../console.h"
#include "../platform.h"
#include "open_retrying.h"

namespace plat {

FileHandle file_open_read(const char* path, OpenedFile* facts) {
    // Opened without waiting first: a FIFO then waits for its writer in a
    // second open, once the console has shown what it holds; a signal that
    // ends the process ends the wait too.  (A regular file reads alike with
    // or without O_NONBLOCK; any other kind gets its plain mode back.)
    int fd = open_retrying(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) {
        // Another program holds a lease on the file: the open has asked it
        // to give the lease up, and a plain open waits until it has.
        console_flush();
        fd = open_retrying(path, O_RDONLY);
    }
    if (fd < 0) return NO_FILE;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return NO_FILE;
    }
    if (S_ISFIFO(st.st_mode)) {
        ::close(fd);
        console_flush();
        fd = open_retrying(path, O_RDONLY);
        if (fd < 0) return NO_FILE;
    } else if (!S_ISREG(st.st_mode)) {
        ::fcntl(fd, F_SETFL, 0);
    }
    if (facts) {
        facts->reads_never_wait = S_ISREG(st.st_mode);
        facts->length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return fd;
}

namespace {

// Whether an open or stat that failed with `error` may succeed later, with
// fewer files open: short of descriptors or memory, or a lease break pending
// (another program holds a write lease on the file; a non-blocking open gets
// EWOULDBLOCK until it gives the lease up).
RegularRefusal refusal_of(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EWOULDBLOCK:
            return REFUSED_NOT_NOW;
        default:
            return REFUSED_FAILED;
    }
}

}  // namespace

FileHandle file_open_found(const char* path, RegularRefusal* why, OpenedFile* facts, PathText) {
    int fd = open_retrying(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = refusal_of(errno);
        return NO_FILE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = REFUSED_OTHER_KIND;
        return NO_FILE;
    }
    ::fcntl(fd, F_SETFL, 0);
    if (facts) {
        facts->reads_never_wait = true;
        facts->length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    *why = REFUSED_NONE;
    return fd;
}

FileHandle file_open_regular(const char* path, RegularRefusal* why, PathText) {
    // The kind is looked at by path first, so that no FIFO or device is ever
    // opened here; the open itself does not wait (O_NONBLOCK), and a path
    // swapped for another kind in between is turned away by the second look.
    struct stat st;
    if (::stat(path, &st) != 0) {
        *why = refusal_of(errno);
        return NO_FILE;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = REFUSED_OTHER_KIND;
        return NO_FILE;
    }
    return file_open_found(path, why);
}

FileHandle file_open_data(const char* path, OpenedFile* facts, PathText) {
    // The kind is looked at by path, so that a device is never opened on
    // purpose.  A regular file is opened without waiting (O_NONBLOCK), a FIFO
    // with the wait for its writer; either way only the file that the look
    // saw is taken, so that a device swapped in since the look is turned
    // away unread.  A regular file that another program holds a lease on is
    // opened again waiting, as a plain open waits for the lease to break.
    struct stat st;
    if (::stat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return NO_FILE;
    const dev_t device = st.st_dev;
    const ino_t inode = st.st_ino;
    const mode_t kind = st.st_mode & S_IFMT;
    if (kind == S_IFIFO) console_flush();  // what the console holds is seen during the wait
    int fd = open_retrying(path, O_RDONLY | O_NOCTTY | (kind == S_IFREG ? O_NONBLOCK : 0));
    if (fd < 0 && kind == S_IFREG && errno == EWOULDBLOCK) fd = open_retrying(path, O_RDONLY | O_NOCTTY);
    if (fd < 0) return NO_FILE;
    if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode || (st.st_mode & S_IFMT) != kind) {
        ::close(fd);
        return NO_FILE;
    }
    ::fcntl(fd, F_SETFL, 0);
    if (facts) {
        facts->reads_never_wait = kind == S_IFREG;
        facts->length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return fd;
}

FileHandle file_open_read_now(const char* path) {
    int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return NO_FILE;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return NO_FILE;
    }
    // Reads wait as usual again; file_wait_readable says when they need not.
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool file_wait_readable(FileHandle file, unsigned timeout_ms) {
    struct pollfd ready = {static_cast<int>(file), POLLIN, 0};
    int n = ::poll(&ready, 1, static_cast<int>(timeout_ms));
    // An interrupted wait is a wait that ran out: the caller asks again.
    return n != 0 && !(n < 0 && errno == EINTR);
}

namespace {

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

// Names are bytes here: a name in UTF-8 is opened by its bytes like any
// other, so PathText changes nothing and UTF-8 is no spelling of its own.
bool path_text_to_utf8(const char* text, std::size_t length, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    const std::size_t n = length < capacity ? length : capacity - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n == length;
}

bool path_is_utf8_spelling(const char*) { return false; }

bool file_identity(const char* path, FileIdentity* identity) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *identity = identity_of(st);
    return true;
}

bool output_identity(FileIdentity* identity) {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0) return false;
    *identity = identity_of(st);
    return true;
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

std::int64_t file_read_at(FileHandle file, void* buffer, std::size_t capacity, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(file), buffer, capacity, static_cast<off_t>(offset));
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

}  // namespace plat
