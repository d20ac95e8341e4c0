// Where a row's data file is: the path made of its folder part and its
// name, and the one place where that file is opened.
#include <cstring>

#include "checksum.h"
#include "platform.h"

bool row_open_path(const FileEntry& row, char* out, std::size_t capacity) {
    if (capacity == 0) return false;
    const std::size_t room = capacity - 1;
    std::size_t folder_length = row.folder ? row.folder_length : 0;
    const std::size_t name_length = std::strlen(row.name);
    if (row.name_utf8 && folder_length > 0) {
        // The folder part as the argument spells it, put in UTF-8.
        if (!plat::path_text_to_utf8(row.folder, folder_length, out, capacity)) return false;
        folder_length = std::strlen(out);
        const std::size_t name_part = name_length < room - folder_length ? name_length : room - folder_length;
        std::memcpy(out + folder_length, row.name, name_part);
        out[folder_length + name_part] = '\0';
        return folder_length + name_length <= room;
    }
    const std::size_t folder_part = folder_length < room ? folder_length : room;
    if (folder_part > 0) std::memcpy(out, row.folder, folder_part);
    const std::size_t name_part = name_length < room - folder_part ? name_length : room - folder_part;
    std::memcpy(out + folder_part, row.name, name_part);
    out[folder_part + name_part] = '\0';
    return folder_length + name_length <= room;
}

namespace {

plat::FileHandle open_path(const char* path, plat::PathText text, bool regular_only, bool found_regular,
                           plat::RegularRefusal* why, plat::OpenedFile* facts) {
    // A file that the collection has just seen to be a regular file is
    // opened without a second look at its kind; one swapped since then is
    // turned away unread, and looked at as any other.
    if (found_regular) {
        plat::FileHandle file = plat::file_open_found(path, why, facts, text);
        if (file != plat::NO_FILE || regular_only || *why == plat::REFUSED_FAILED) return file;
    }
    if (regular_only) return plat::file_open_regular(path, why, text);
    // A FIFO waits for its writer; a device, socket or directory is no data file.
    plat::FileHandle file = plat::file_open_data(path, facts, text);
    *why = file == plat::NO_FILE ? plat::REFUSED_FAILED : plat::REFUSED_NONE;
    return file;
}

}  // namespace

plat::FileHandle open_data_file(const FileEntry& row, bool regular_only, plat::RegularRefusal* why,
                                plat::OpenedFile* facts) {
    // One path per thread, kept off the stack: the main thread may run on
    // a small one (ulimit -s).
    thread_local char path[OPEN_PATH_CAP];
    thread_local char other[OPEN_PATH_CAP];
    if (!row_open_path(row, path, sizeof path)) {
        if (why) *why = plat::REFUSED_FAILED;
        return plat::NO_FILE;
    }
    plat::RegularRefusal refusal = plat::REFUSED_NONE;
    const plat::PathText text = row.name_utf8 ? plat::PathText::utf8 : plat::PathText::system;
    plat::FileHandle file = open_path(path, text, regular_only, row.found_regular, &refusal, facts);
    // A listed name (no folder of a mask) made on another system may separate
    // its folders the way that system does; it is opened so where it names
    // nothing as written.
    if (file == plat::NO_FILE && refusal == plat::REFUSED_FAILED && row.folder == nullptr &&
        plat::path_other_spelling(path, other, sizeof other))
        file = open_path(other, text, regular_only, false, &refusal, facts);
    if (why) *why = refusal;
    return file;
}
