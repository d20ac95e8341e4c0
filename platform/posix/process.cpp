// Start-up, exit status and the clock on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "../local_time.h"
#include "../platform.h"

namespace plat {

void process_start() {
    // A standard descriptor that the caller closed (`>&-`) would be taken by
    // the next file opened, and console text would land in a listing or an
    // SRT file: each closed one is opened on /dev/null first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd;
        do {
            null_fd = ::open("/dev/null", O_RDWR);
        } while (null_fd < 0 && errno == EINTR);
        if (null_fd >= 0 && null_fd != fd) {
            // The lowest free descriptor is `fd` itself, the lower ones
            // being open by now; should the system give another, move it.
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    // A console pipe that closes early (`LumoMD5 '*.*' | head`) makes the
    // console writes fail instead of ending the process halfway through a
    // listing or a conversion; the files are still written in full.  A write
    // past the file-size limit (ulimit -f) fails with EFBIG and is reported
    // as the failed write it is.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

std::int64_t clock_now() { return static_cast<std::int64_t>(::time(nullptr)); }

bool clock_local(std::int64_t t, LocalTime* local) {
    if (t < 0) return false;
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (::localtime_r(&tt, &tm) == nullptr) return false;
    *local = local_time_of(tm);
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

int exit_status(int result) {
    // Only 8 bits reach the shell: -1 shows as 255, and a number above 255
    // becomes 255 rather than wrapping (256 would read as success).
    if (result < 0) return 255;
    return result > 255 ? 255 : result;
}

}  // namespace plat
