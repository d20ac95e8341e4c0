// Storage and processors on Linux (and other POSIX systems, which say
// nothing: no seek penalty, the processors that are online).
//
// A block device's sysfs entry (/sys/dev/block/MAJ:MIN) tells whether it is
// rotational (queue/rotational); a partition has no queue of its own and
// takes its parent's answer.  A paravirtual disk (virtio, Xen) reports
// whatever its host configured, not what backs it: its flag counts as
// "cannot say".  A file system without a block device (tmpfs, overlay, NFS)
// cannot say either.
#include <mutex>

#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include "../platform.h"

namespace plat {

namespace {

constexpr int DEVICE_CACHE_CAP = 16;

struct DeviceAnswer {
    dev_t device;
    bool parallel;
};

std::mutex g_cache_lock;
DeviceAnswer g_cache[DEVICE_CACHE_CAP];
int g_cached = 0;

#if defined(__linux__)
// The first character of a small sysfs file, or 0.
char first_char_of(const char* path) {
    FILE* f = ::fopen(path, "re");
    if (!f) return 0;
    int c = ::fgetc(f);
    ::fclose(f);
    return c == EOF ? 0 : static_cast<char>(c);
}

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Whether the driver of the device at `dir` (its "device/driver" link) is
// paravirtual.
bool paravirtual(const char* dir) {
    // Off the stack, like the paths below: the cache's lock serialises the calls.
    static char link_path[PATH_MAX];
    static char target[PATH_MAX];
    if (std::snprintf(link_path, sizeof link_path, "%s/device/driver", dir) >= static_cast<int>(sizeof link_path))
        return false;
    ssize_t n = ::readlink(link_path, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char* name = ::strrchr(target, '/');
    name = name ? name + 1 : target;
    return ::strncmp(name, "virtio", 6) == 0 || ::strncmp(name, "xen", 3) == 0 || ::strcmp(name, "vbd") == 0;
}

// Called with g_cache_lock held.
bool ask_system(dev_t device) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "/sys/dev/block/%u:%u", static_cast<unsigned>(major(device)),
                  static_cast<unsigned>(minor(device)));
    static char dir[PATH_MAX];
    if (!::realpath(entry, dir)) return true;
    static char path[PATH_MAX + 32];
    std::snprintf(path, sizeof path, "%s/partition", dir);
    if (exists(path)) {
        char* slash = ::strrchr(dir, '/');
        if (!slash) return true;
        *slash = '\0';
    }
    std::snprintf(path, sizeof path, "%s/queue/rotational", dir);
    if (first_char_of(path) != '1') return true;
    return paravirtual(dir);
}
#else
bool ask_system(dev_t) { return true; }
#endif

}  // namespace

bool storage_reads_in_parallel(FileHandle file) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return true;
    std::lock_guard<std::mutex> hold(g_cache_lock);
    for (int i = 0; i < g_cached; ++i) {
        if (g_cache[i].device == st.st_dev) return g_cache[i].parallel;
    }
    bool parallel = ask_system(st.st_dev);
    // A full table asks again for further devices; runs meet few.
    if (g_cached < DEVICE_CACHE_CAP) g_cache[g_cached++] = DeviceAnswer{st.st_dev, parallel};
    return parallel;
}

unsigned processors_usable() {
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        return n > 0 ? static_cast<unsigned>(n) : 1u;
    }
#endif
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace plat
