// Files written anew on Windows: a new file of a temporary name in the same
// folder, moved over the old name once it is whole.
//
// The temporary name is made by replace_temporary_name.  It is created as a
// new file (CREATE_NEW) and shared for deletion, so that the console's
// control handler can move or remove it while it is open.
#include <windows.h>

#include <cstring>

#include "../platform.h"
#include "../replace_name.h"

namespace plat {

namespace {

constexpr std::size_t REPLACE_PATH_CAP = MAX_PATH + 64;
constexpr int NAME_TRIES = 100;

// The one replacement under way.  `g_lock` guards the names, `g_pending` and
// `g_keep`: the main thread holds it from the making of a temporary file
// until the file is named here, and while it moves or removes the file; the
// console control handler (a thread of the system's) takes it to settle the
// file.  So a control event at any moment finds either no file of ours or
// one named here.  `g_file` and `g_in_place` belong to the main thread.
SRWLOCK g_lock = SRWLOCK_INIT;
char g_final[REPLACE_PATH_CAP];
char g_temp[REPLACE_PATH_CAP];
HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_in_place = false;
bool g_pending = false;  // g_temp names a file of ours not yet moved
bool g_keep = false;     // on Ctrl-C and the like: move it into place
bool g_handler_set = false;  // main thread only

HANDLE to_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool same_file(HANDLE a, HANDLE b) {
    if (::GetFileType(a) != FILE_TYPE_DISK || ::GetFileType(b) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (!::GetFileInformationByHandle(a, &ia) || !::GetFileInformationByHandle(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

HANDLE create_temporary(const char* path) {
    if (std::strlen(path) + 1 > sizeof g_final) return INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        if (!replace_temporary_name(path, path_folder_length(path),
                                    static_cast<std::uint32_t>(::GetCurrentProcessId()), attempt, g_temp,
                                    sizeof g_temp))
            return INVALID_HANDLE_VALUE;
        HANDLE h = ::CreateFileA(g_temp, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::AcquireSRWLockExclusive(&g_lock);
        if (g_pending) {
            g_pending = false;
            if (g_keep) {
                ::MoveFileExA(g_temp, g_final, MOVEFILE_REPLACE_EXISTING);
            } else {
                // Shared for deletion: the name goes now, the file with the
                // process's last handle.
                ::DeleteFileA(g_temp);
            }
        }
        ::ReleaseSRWLockExclusive(&g_lock);
    }
    return FALSE;  // the system's own handling follows: the process ends
}

// Opens the path itself without emptying it, checks it against `not_this`,
// and only then empties it.
HANDLE open_in_place(const char* path, HANDLE not_this, bool* same) {
    HANDLE h = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (not_this != INVALID_HANDLE_VALUE && same_file(h, not_this)) {
        ::CloseHandle(h);
        *same = true;
        return INVALID_HANDLE_VALUE;
    }
    if (::GetFileType(h) == FILE_TYPE_DISK && !::SetEndOfFile(h)) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

FileHandle file_replace_begin(const char* path, ReplaceOnSignal on_signal, FileHandle not_this, bool* same) {
    *same = false;
    const HANDLE other = not_this == NO_FILE ? INVALID_HANDLE_VALUE : to_handle(not_this);
    DWORD attributes = ::GetFileAttributesA(path);
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    DWORD missing = exists ? 0 : ::GetLastError();
    bool renameable = exists ? (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0
                             : missing == ERROR_FILE_NOT_FOUND;
    if (renameable && exists) {
        // Whatever refuses today's open for writing refuses this one too;
        // a device name or a file of several names is written in place.
        HANDLE probe = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return NO_FILE;
        if (other != INVALID_HANDLE_VALUE && same_file(probe, other)) {
            ::CloseHandle(probe);
            *same = true;
            return NO_FILE;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileType(probe) != FILE_TYPE_DISK || !::GetFileInformationByHandle(probe, &info) ||
            info.nNumberOfLinks != 1) {
            renameable = false;
        }
        ::CloseHandle(probe);
    }
    if (renameable) {
        // The handler is in place before the temporary file can exist.
        if (!g_handler_set) g_handler_set = ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
        ::AcquireSRWLockExclusive(&g_lock);
        HANDLE h = create_temporary(path);
        if (h != INVALID_HANDLE_VALUE) {
            std::memcpy(g_final, path, std::strlen(path) + 1);
            g_file = h;
            g_in_place = false;
            // An earlier file of that name is never given up for what an
            // interrupted run wrote: the new file is kept only where it is
            // the first of its name.
            g_keep = on_signal == REPLACE_KEEP_ON_SIGNAL && !exists;
            g_pending = true;
        }
        ::ReleaseSRWLockExclusive(&g_lock);
        if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(h);
    }
    HANDLE h = open_in_place(path, other, same);
    if (h == INVALID_HANDLE_VALUE) return NO_FILE;
    g_file = h;
    g_in_place = true;
    return reinterpret_cast<FileHandle>(h);
}

bool file_replace_commit(FileHandle file) {
    HANDLE h = to_handle(file);
    bool closed = ::CloseHandle(h) != 0;
    if (h != g_file || g_in_place) {
        g_file = INVALID_HANDLE_VALUE;
        return closed;
    }
    g_file = INVALID_HANDLE_VALUE;
    ::AcquireSRWLockExclusive(&g_lock);
    bool put = false;
    if (g_pending) {  // else the control handler settled it
        g_pending = false;
        put = closed && ::MoveFileExA(g_temp, g_final, MOVEFILE_REPLACE_EXISTING) != 0;
        if (!put) ::DeleteFileA(g_temp);
    }
    ::ReleaseSRWLockExclusive(&g_lock);
    return put;
}

void file_replace_abandon(FileHandle file) {
    HANDLE h = to_handle(file);
    ::CloseHandle(h);
    if (h != g_file || g_in_place) {
        g_file = INVALID_HANDLE_VALUE;
        return;
    }
    g_file = INVALID_HANDLE_VALUE;
    ::AcquireSRWLockExclusive(&g_lock);
    if (g_pending) ::DeleteFileA(g_temp);
    g_pending = false;
    ::ReleaseSRWLockExclusive(&g_lock);
}

// The console control handler runs on a thread of its own, beside the
// main flow that fills the buffer: it cannot take the buffer's text, so
// each whole piece is written at once.
bool file_replace_hold(FileHandle, const char*) { return false; }

void file_replace_progress(FileHandle, std::uint64_t, std::uint64_t) {}

}  // namespace plat
