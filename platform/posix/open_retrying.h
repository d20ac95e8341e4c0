// open(2) on POSIX systems, taken up again where a signal interrupted it,
// and never inherited by a program started later.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>

namespace plat {

inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace plat
