// Directory search by mask on Windows: the system's own file search, with
// its wildcard rules and its order of matches.
//
// The search runs on the system's own (wide) names.  A name is handed on in
// the ANSI code page, the one in which the programs open files, when it has
// an exact form there; a name that held a replacement or a best-fit
// substitute ("?" or "a" for a letter the code page lacks) would open another
// file, or none, so any other name is handed on in UTF-8 (name_utf8), which
// the wide file functions open.  Only a name that neither holds exactly, or
// whose path is too long to open, comes with name_inexact set.
#include <windows.h>

#include <cstring>
#include <new>

#include "../platform.h"
#include "wide.h"

namespace plat {

struct FindSearch {
    HANDLE handle;
    std::size_t folder_length;  // of the mask: the folder part of every match's path
    std::size_t wide_folder_length;         // ... in UTF-16 units
    wchar_t wide_folder[MAX_PATH];          // ... its first ones (of a path that opens)
    bool no_dot;                // the mask ends in '.': names without a dot alone
};

namespace {

// The longest mask the wide search takes, in UTF-16 units with the NUL.
constexpr int WIDE_MASK_CAP = wide::WIDE_PATH_CAP;

// FILETIME counts 100 ns steps from 1601-01-01; calendar time counts
// seconds from 1970-01-01.
constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10000000u;
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000u;

std::int64_t calendar_time(const FILETIME& ft) {
    std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (ticks < FILETIME_UNIX_EPOCH) return -1;
    return static_cast<std::int64_t>((ticks - FILETIME_UNIX_EPOCH) / FILETIME_TICKS_PER_SECOND);
}

// The name in the ANSI code page; false when it has no exact form there of
// at most FIND_NAME_CAP - 1 bytes.  `out` then holds a stand-in in which
// every character without an exact form is the code page's default
// character (the ASCII characters, and with them an extension, are kept).
bool ansi_name(const wchar_t* name, char* out, std::size_t capacity) {
    const UINT code_page = ::GetACP();
    // Where the ANSI code page is UTF-8 every character has an exact form,
    // and the call takes neither the best-fit flag nor the used-default flag:
    // only a broken UTF-16 name fails.
    const bool utf8 = code_page == CP_UTF8;
    BOOL used_default = FALSE;
    int n = ::WideCharToMultiByte(code_page, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, name, -1, out,
                                  static_cast<int>(capacity), nullptr, utf8 ? nullptr : &used_default);
    if (n > 0 && !used_default) return true;
    // No exact form: the stand-in, cut to fit.
    n = ::WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, name, -1, out,
                              static_cast<int>(capacity), nullptr, nullptr);
    if (n <= 0) out[0] = '\0';
    out[capacity - 1] = '\0';
    return false;
}

// The identity of the file that the match in the search's folder names,
// looked up by its wide path.
bool identity_by_wide_path(const FindSearch& s, const wchar_t* name, std::size_t name_length, FileIdentity* identity) {
    wchar_t path[MAX_PATH];
    if (s.wide_folder_length + name_length >= MAX_PATH) return false;
    std::memcpy(path, s.wide_folder, s.wide_folder_length * sizeof(wchar_t));
    std::memcpy(path + s.wide_folder_length, name, (name_length + 1) * sizeof(wchar_t));
    return file_identity_wide(path, identity);
}

// A path of MAX_PATH characters or more (NUL included) is not opened by the
// system's file functions, ANSI or wide.
void fill(const FindSearch& s, const WIN32_FIND_DATAW& data, FindMatch* match) {
    match->is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    match->is_special = false;  // the search knows files and directories alone
    match->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    match->write_time = calendar_time(data.ftLastWriteTime);
    match->identity_known = false;  // the search gives no file index
    match->identity = FileIdentity{0, 0};
    match->name_utf8 = false;
    if (ansi_name(data.cFileName, match->name, sizeof match->name)) {
        match->name_inexact = s.folder_length + std::strlen(match->name) >= MAX_PATH;
        return;
    }
    // In UTF-8, the stand-in shows the name as it is where it is cut or
    // holds a lone surrogate (as U+FFFD).
    const std::size_t units = ::wcslen(data.cFileName);
    bool exact = false;
    wide::utf8_from_utf16(data.cFileName, units, match->name, sizeof match->name, &exact);
    match->name_utf8 = true;
    match->name_inexact = !exact || s.wide_folder_length + units >= MAX_PATH;
    // Such a file is opened by a path that the ANSI functions cannot spell:
    // its identity is taken now, so that the run's own output is known
    // under this name too.
    if (!match->name_inexact && !match->is_directory)
        match->identity_known = identity_by_wide_path(s, data.cFileName, units, &match->identity);
}

// A mask whose last character is '.' ("*.", "readme.") stands for names
// without an extension.  The system's search has it so; some implementations
// of it match every name there, so the rule is applied once more here.
bool ends_in_dot(const char* mask) {
    std::size_t len = std::strlen(mask);
    return len > 0 && mask[len - 1] == '.' && path_folder_length(mask) < len;
}

bool kept(bool no_dot, const WIN32_FIND_DATAW& data) {
    if (!no_dot || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    for (const wchar_t* p = data.cFileName; *p != L'\0'; ++p) {
        if (*p == L'.') return false;
    }
    return true;
}

}  // namespace

FindSearch* find_first(const char* mask, FindMatch* match) {
    static wchar_t wide_mask[WIDE_MASK_CAP];
    if (::MultiByteToWideChar(CP_ACP, 0, mask, -1, wide_mask, WIDE_MASK_CAP) <= 0) return nullptr;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(wide_mask, &data);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const bool no_dot = ends_in_dot(mask);
    while (!kept(no_dot, data)) {
        if (!::FindNextFileW(h, &data)) {
            ::FindClose(h);
            return nullptr;
        }
    }
    FindSearch* s = new (std::nothrow) FindSearch;
    if (s == nullptr) {
        ::FindClose(h);
        return nullptr;
    }
    s->handle = h;
    s->no_dot = no_dot;
    s->folder_length = path_folder_length(mask);
    // The folder part in UTF-16: the mask's first characters, as many as its
    // folder part's bytes make.
    int wide_folder = s->folder_length == 0 ? 0
                                            : ::MultiByteToWideChar(CP_ACP, 0, mask, static_cast<int>(s->folder_length),
                                                                    nullptr, 0);
    s->wide_folder_length = wide_folder > 0 ? static_cast<std::size_t>(wide_folder) : 0;
    if (s->wide_folder_length >= MAX_PATH) {
        s->wide_folder_length = MAX_PATH;  // no path in it opens
    } else {
        std::memcpy(s->wide_folder, wide_mask, s->wide_folder_length * sizeof(wchar_t));
    }
    fill(*s, data, match);
    return s;
}

bool find_next(FindSearch* search, FindMatch* match) {
    WIN32_FIND_DATAW data;
    do {
        if (!::FindNextFileW(search->handle, &data)) return false;
    } while (!kept(search->no_dot, data));
    fill(*search, data, match);
    return true;
}

void find_close(FindSearch* search) {
    ::FindClose(search->handle);
    delete search;
}

}  // namespace plat

namespace plat {

// '\\' and '/' both separate folders here: a path has no other spelling.
bool path_other_spelling(const char*, char*, std::size_t) { return false; }

}  // namespace plat
