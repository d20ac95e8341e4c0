// Start-up, exit status and the clock on Windows.
#include <windows.h>

#include <time.h>

#include "../local_time.h"
#include "../platform.h"

namespace plat {

std::int64_t clock_now() { return static_cast<std::int64_t>(::_time64(nullptr)); }

bool clock_local(std::int64_t t, LocalTime* local) {
    if (t < 0) return false;
    __time64_t tt = static_cast<__time64_t>(t);
    struct tm tm;
    if (::_localtime64_s(&tm, &tt) != 0) return false;
    *local = local_time_of(tm);
    return true;
}

std::uint64_t clock_steady_ms() { return static_cast<std::uint64_t>(::GetTickCount64()); }

// Nothing to prepare: a failed write is reported by the call itself.
void process_start() {}

// Windows keeps the whole 32-bit result; -1 is its own failure status.
int exit_status(int result) { return result; }

}  // namespace plat
