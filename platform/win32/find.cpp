// Directory search by mask on Windows: the system's own file search, with
// its wildcard rules and its order of matches.
#include <windows.h>

#include <cstring>
#include <new>

#include "../platform.h"

namespace plat {

struct FindSearch {
    HANDLE handle;
};

namespace {

// FILETIME counts 100 ns steps from 1601-01-01; calendar time counts
// seconds from 1970-01-01.
constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10000000u;
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000u;

std::int64_t calendar_time(const FILETIME& ft) {
    std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (ticks < FILETIME_UNIX_EPOCH) return -1;
    return static_cast<std::int64_t>((ticks - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND);
}

void fill(const WIN32_FIND_DATAA& data, FindMatch* match) {
    match->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    static_assert(sizeof data.cFileName <= sizeof match->name, "a found name always fits");
    std::size_t n = ::strnlen(data.cFileName, sizeof data.cFileName - 1);
    std::memcpy(match->name, data.cFileName, n);
    match->name[n] = '\0';
    match->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    match->write_time = calendar_time(data.ftLastWriteTime);
}

}  // namespace

FindSearch* find_first(const char* mask, FindMatch* match) {
    WIN32_FIND_DATAA data;
    HANDLE h = ::FindFirstFileA(mask, &data);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    FindSearch* s = new (std::nothrow) FindSearch;
    if (s == nullptr) {
        ::FindClose(h);
        return nullptr;
    }
    s->handle = h;
    fill(data, match);
    return s;
}

bool find_next(FindSearch* search, FindMatch* match) {
    WIN32_FIND_DATAA data;
    if (!::FindNextFileA(search->handle, &data)) return false;
    fill(data, match);
    return true;
}

void find_close(FindSearch* search) {
    ::FindClose(search->handle);
    delete search;
}

}  // namespace plat
