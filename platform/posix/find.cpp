// Directory search by mask on POSIX systems, with the rules of the Windows
// file search: wildcard matching from wildcard.h, directories reported with
// their bit (and FIFOs, sockets and devices as special), symbolic links
// followed, matches in search_order.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../platform.h"
#include "wildcard.h"

namespace plat {

struct FindSearch {
    std::string directory;           // "" for the current directory, else ends in '/'
    std::vector<std::string> names;  // matching names in search order
    std::vector<unsigned char> kinds; // the directory's d_type of each
    std::size_t next = 0;
};

namespace {

// Fills `match` for names[next..]; skips names that vanished or dangle.  A
// name too long for a match, or whose path is too long to open, is handed on
// as inexact: nothing opens it by that path.  (Its kind is then the one the
// directory gave, and a directory or a name of unknown kind is passed over.)
bool produce(FindSearch* s, FindMatch* match) {
    while (s->next < s->names.size()) {
        const std::string& name = s->names[s->next];
        const unsigned char kind = s->kinds[s->next];
        ++s->next;
        std::string path = s->directory + name;
        struct stat st;
        bool too_long = name.size() >= FIND_NAME_CAP;
        if (!too_long && ::stat(path.c_str(), &st) != 0) {
            if (errno != ENAMETOOLONG) continue;  // dangling link or gone
            too_long = true;
        }
        if (too_long) {
            if (kind != DT_REG && kind != DT_LNK) continue;
            match->is_directory = false;
            match->is_special = false;
            match->name_inexact = true;
            match->name_utf8 = false;
            std::size_t n = name.size() < FIND_NAME_CAP ? name.size() : FIND_NAME_CAP - 1;
            std::memcpy(match->name, name.c_str(), n);
            match->name[n] = '\0';
            match->size = 0;
            match->write_time = -1;
            match->identity_known = false;
            return true;
        }
        match->is_directory = S_ISDIR(st.st_mode);
        match->is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
        match->name_inexact = false;  // names are bytes here, taken as they are
        match->name_utf8 = false;
        std::memcpy(match->name, name.c_str(), name.size() + 1);
        match->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        match->write_time = static_cast<std::int64_t>(st.st_mtime);
        match->identity_known = true;
        match->identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }
    return false;
}

}  // namespace

FindSearch* find_first(const char* mask, FindMatch* match) {
    std::size_t folder = path_folder_length(mask);
    std::string directory(mask, folder);
    const char* pattern = mask + folder;
    if (*pattern == '\0') return nullptr;

    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return nullptr;
    FindSearch* s = new FindSearch;
    s->directory = directory;
    std::vector<std::pair<std::string, unsigned char>> found;
    while (struct dirent* e = ::readdir(dir)) {
        if (wildcard_match(pattern, e->d_name)) found.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const std::pair<std::string, unsigned char>& a,
                                             const std::pair<std::string, unsigned char>& b) {
        return search_order(a.first.c_str(), b.first.c_str()) < 0;
    });
    for (auto& entry : found) {
        s->names.push_back(std::move(entry.first));
        s->kinds.push_back(entry.second);
    }
    if (!produce(s, match)) {
        delete s;
        return nullptr;
    }
    return s;
}

bool path_other_spelling(const char* path, char* out, std::size_t capacity) {
    // A listing made on Windows separates folders with '\\'; here that is a
    // character of a name, so the path as written is tried first.
    if (std::strchr(path, '\\') == nullptr) return false;
    struct stat st;
    if (::lstat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    std::size_t len = std::strlen(path);
    if (len >= capacity) return false;
    for (std::size_t i = 0; i <= len; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

bool find_next(FindSearch* search, FindMatch* match) { return produce(search, match); }

void find_close(FindSearch* search) { delete search; }

}  // namespace plat
