// Directory search by mask on POSIX systems, with the rules of the Windows
// file search: wildcard matching from wildcard.h, directories reported with
// their bit (and FIFOs, sockets and devices as special), symbolic links
// followed, matches in search_order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../platform.h"
#include "wildcard.h"

namespace plat {

struct FindSearch {
    std::string directory;           // "" for the current directory, else ends in '/'
    std::vector<std::string> names;  // matching names in search order
    std::size_t next = 0;
};

namespace {

// Fills `match` for names[next..]; skips names that vanished or dangle.
bool produce(FindSearch* s, FindMatch* match) {
    while (s->next < s->names.size()) {
        const std::string& name = s->names[s->next++];
        if (name.size() >= FIND_NAME_CAP) continue;
        std::string path = s->directory + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;  // dangling link or gone
        match->is_directory = S_ISDIR(st.st_mode);
        match->is_special = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
        match->name_inexact = false;  // names are bytes here, taken as they are
        std::memcpy(match->name, name.c_str(), name.size() + 1);
        match->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        match->write_time = static_cast<std::int64_t>(st.st_mtime);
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
    while (struct dirent* e = ::readdir(dir)) {
        if (wildcard_match(pattern, e->d_name)) s->names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(s->names.begin(), s->names.end(),
              [](const std::string& a, const std::string& b) { return search_order(a.c_str(), b.c_str()) < 0; });
    if (!produce(s, match)) {
        delete s;
        return nullptr;
    }
    return s;
}

bool find_next(FindSearch* search, FindMatch* match) { return produce(search, match); }

void find_close(FindSearch* search) { delete search; }

}  // namespace plat
