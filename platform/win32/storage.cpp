// Storage and processors on Windows.
//
// A volume's seek penalty comes from its device
// (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty); a volume
// that does not answer (a network share, a RAM disk, wine) cannot say.
#include <windows.h>
#include <winioctl.h>

#include <mutex>

#include "../platform.h"

namespace plat {

namespace {

constexpr int VOLUME_CACHE_CAP = 16;
constexpr DWORD VOLUME_PATH_CAP = 1024;

struct VolumeAnswer {
    DWORD serial;
    bool parallel;
};

std::mutex g_cache_lock;
VolumeAnswer g_cache[VOLUME_CACHE_CAP];
int g_cached = 0;

bool ask_system(HANDLE file) {
    // "\\?\Volume{...}\dir\name": the device is "\\.\Volume{...}".
    wchar_t path[VOLUME_PATH_CAP];
    DWORD n = ::GetFinalPathNameByHandleW(file, path, VOLUME_PATH_CAP, VOLUME_NAME_GUID);
    if (n == 0 || n >= VOLUME_PATH_CAP || n < 4) return true;
    DWORD end = 4;
    while (end < n && path[end] != L'\\') ++end;
    path[end] = L'\0';
    path[2] = L'.';
    HANDLE volume = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return true;
    STORAGE_PROPERTY_QUERY query = {};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
    DWORD got = 0;
    BOOL ok = ::DeviceIoControl(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer,
                                &got, nullptr);
    ::CloseHandle(volume);
    if (!ok || got < sizeof answer) return true;
    return !answer.IncursSeekPenalty;
}

}  // namespace

bool storage_reads_in_parallel(FileHandle file) {
    HANDLE h = reinterpret_cast<HANDLE>(file);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return true;
    std::lock_guard<std::mutex> hold(g_cache_lock);
    for (int i = 0; i < g_cached; ++i) {
        if (g_cache[i].serial == info.dwVolumeSerialNumber) return g_cache[i].parallel;
    }
    bool parallel = ask_system(h);
    // A full table asks again for further volumes; runs meet few.
    if (g_cached < VOLUME_CACHE_CAP) g_cache[g_cached++] = VolumeAnswer{info.dwVolumeSerialNumber, parallel};
    return parallel;
}

unsigned processors_usable() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}

}  // namespace plat
