// Files on Windows: opened by path, read, written, closed.
#include <windows.h>

#include "../platform.h"
#include "wide.h"

// The runtime's start-up hands the arguments over as typed: a mask such as
// "*.*" reaches the program unexpanded.  The start-up code refers to this
// variable, so the linker takes it (and this file) from the library.
extern "C" {
int _dowildcard = 0;
}

namespace plat {

namespace {

HANDLE to_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle from_handle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(handle);
}

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t IO_PIECE_CAP = 1u << 30;

}  // namespace

namespace {

// A path in UTF-8 as the system's wide functions take it; false when it is
// no valid UTF-8 or too long to open (MAX_PATH characters or more, NUL
// included, as with the ANSI functions).
bool utf16_path(const char* path, wchar_t (&out)[MAX_PATH]) {
    return wide::utf16_from(CP_UTF8, path, out, MAX_PATH);
}

// The attributes of what `path` names; INVALID_FILE_ATTRIBUTES when it names
// nothing (GetLastError says why).
DWORD attributes_of(const char* path, PathText text) {
    if (text == PathText::system) return ::GetFileAttributesA(path);
    wchar_t characters[MAX_PATH];
    if (!utf16_path(path, characters)) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    return ::GetFileAttributesW(characters);
}

// An existing file opened for reading, shared with writers.  Without
// FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
HANDLE open_for_reading(const char* path, PathText text = PathText::system) {
    constexpr DWORD SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (text == PathText::system)
        return ::CreateFileA(path, GENERIC_READ, SHARE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    wchar_t characters[MAX_PATH];
    if (!utf16_path(path, characters)) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(characters, GENERIC_READ, SHARE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

FileHandle file_open_read(const char* path, OpenedFile* facts) {
    HANDLE h = open_for_reading(path);
    if (h == INVALID_HANDLE_VALUE) return NO_FILE;
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (disk && ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return NO_FILE;
    }
    if (facts) {
        facts->reads_never_wait = disk;
        LARGE_INTEGER size;
        facts->length = ::GetFileSizeEx(h, &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    return from_handle(h);
}

namespace {

// Whether an open that failed with `error` may succeed later, with fewer
// files open: the process or system short of handles or memory.
RegularRefusal refusal_of(DWORD error) {
    switch (error) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
            return REFUSED_NOT_NOW;
        default:
            return REFUSED_FAILED;
    }
}

}  // namespace

FileHandle file_open_regular(const char* path, RegularRefusal* why, PathText text) {
    DWORD attributes = attributes_of(path, text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = refusal_of(::GetLastError());
        return NO_FILE;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *why = REFUSED_OTHER_KIND;
        return NO_FILE;
    }
    HANDLE h = open_for_reading(path, text);
    if (h == INVALID_HANDLE_VALUE) {
        *why = refusal_of(::GetLastError());
        return NO_FILE;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        *why = REFUSED_OTHER_KIND;
        return NO_FILE;
    }
    *why = REFUSED_NONE;
    return from_handle(h);
}

FileHandle file_open_found(const char* path, RegularRefusal* why, OpenedFile* facts, PathText text) {
    FileHandle file = file_open_regular(path, why, text);
    if (file != NO_FILE && facts) {
        facts->reads_never_wait = true;
        if (!file_length(file, &facts->length)) facts->length = 0;
    }
    return file;
}

FileHandle file_open_data(const char* path, OpenedFile* facts, PathText text) {
    // A device (NUL, CON, a port) is no data file.  A directory does not
    // open here.
    DWORD attributes = attributes_of(path, text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NO_FILE;
    HANDLE h = open_for_reading(path, text);
    if (h == INVALID_HANDLE_VALUE) return NO_FILE;
    DWORD type = ::GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    bool data = type == FILE_TYPE_PIPE ||
                (type == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
    if (!data) {
        ::CloseHandle(h);
        return NO_FILE;
    }
    if (facts) {
        facts->reads_never_wait = type == FILE_TYPE_DISK;
        LARGE_INTEGER size;
        facts->length = ::GetFileSizeEx(h, &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    }
    return from_handle(h);
}

FileHandle file_open_read_now(const char* path) { return file_open_read(path); }

bool file_wait_readable(FileHandle file, unsigned timeout_ms) {
    if (::GetFileType(to_handle(file)) != FILE_TYPE_PIPE) return true;
    // A pipe: looked at every few milliseconds until it holds data or its
    // writer has gone (the peek then fails and the read returns at once).
    constexpr DWORD LOOK_MS = 10;
    DWORD waited = 0;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(to_handle(file), nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
        if (waited >= timeout_ms) return false;
        ::Sleep(LOOK_MS);
        waited += LOOK_MS;
    }
}

namespace {

bool identity_of(HANDLE h, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) return false;
    *identity = FileIdentity{info.dwVolumeSerialNumber,
                             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

// A file opened for its attributes alone, shared every way: its identity,
// and the handle closed again.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identity_then_close(HANDLE h, FileIdentity* identity) {
    if (h == INVALID_HANDLE_VALUE) return false;
    bool known = identity_of(h, identity);
    ::CloseHandle(h);
    return known;
}

}  // namespace

bool file_identity(const char* path, FileIdentity* identity) {
    return identity_then_close(
        ::CreateFileA(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
        identity);
}

bool file_identity_wide(const wchar_t* path, FileIdentity* identity) {
    return identity_then_close(
        ::CreateFileW(path, FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
        identity);
}

bool output_identity(FileIdentity* identity) {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && identity_of(h, identity);
}

FileHandle file_create(const char* path) {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    return from_handle(h);
}

std::int64_t file_read(FileHandle file, void* buffer, std::size_t capacity) {
    DWORD want = static_cast<DWORD>(capacity < IO_PIECE_CAP ? capacity : IO_PIECE_CAP);
    DWORD got = 0;
    if (::ReadFile(to_handle(file), buffer, want, &got, nullptr)) return got;
    // A pipe whose writer has gone is at its end.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::int64_t file_read_at(FileHandle file, void* buffer, std::size_t capacity, std::uint64_t offset) {
    DWORD want = static_cast<DWORD>(capacity < IO_PIECE_CAP ? capacity : IO_PIECE_CAP);
    DWORD got = 0;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (::ReadFile(to_handle(file), buffer, want, &got, &at)) return got;
    return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool file_read_would_wait(FileHandle file) {
    switch (::GetFileType(to_handle(file))) {
    case FILE_TYPE_DISK:
        return false;
    case FILE_TYPE_PIPE: {
        // A pipe whose writer has gone fails the peek: its read returns at once.
        DWORD available = 0;
        if (!::PeekNamedPipe(to_handle(file), nullptr, 0, nullptr, &available, nullptr)) return false;
        return available == 0;
    }
    default:
        // A console or another device: a read may wait for input.
        return true;
    }
}

bool file_write(FileHandle file, const void* bytes, std::size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        DWORD piece = static_cast<DWORD>(length < IO_PIECE_CAP ? length : IO_PIECE_CAP);
        DWORD put = 0;
        if (!::WriteFile(to_handle(file), p, piece, &put, nullptr) || put == 0) return false;
        p += put;
        length -= put;
    }
    return true;
}

bool file_length(FileHandle file, std::uint64_t* length) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(to_handle(file), &size)) return false;
    *length = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return true;
}

bool file_close(FileHandle file) { return ::CloseHandle(to_handle(file)) != 0; }

bool path_text_to_utf8(const char* text, std::size_t length, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    if (length == 0) return true;
    // Longer paths do not open.
    wchar_t characters[MAX_PATH];
    if (length >= MAX_PATH * 2) return false;
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), characters, MAX_PATH);
    if (units <= 0) return false;
    bool exact = false;
    wide::utf8_from_utf16(characters, static_cast<std::size_t>(units), out, capacity, &exact);
    return exact;
}

bool path_is_utf8_spelling(const char* path) {
    if (::GetACP() == CP_UTF8 || !wide::is_utf8_beyond_ascii(path)) return false;
    return ::GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}

std::size_t path_folder_length(const char* path) {
    std::size_t folder = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            folder = i + 1;
        } else if (::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != '\0') {
            ++i;  // the second byte of a double-byte character is never a separator
        }
    }
    // "C:name" names an entry of drive C's current folder.
    char drive = static_cast<char>(path[0] & ~0x20);
    if (folder == 0 && drive >= 'A' && drive <= 'Z' && path[1] == ':') folder = 2;
    return folder;
}

}  // namespace plat
