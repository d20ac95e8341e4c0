// The temporary name of a file written anew (file_replace_begin): in the
// folder of `path`, "." (hidden), "~", the process id, from the second
// attempt on "-" and the attempt's number, and the last four characters of
// the path, so that a listing's temporary file ends in the listing's
// extension and no later run collects it as a data file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii.h"

namespace plat {

constexpr std::size_t REPLACE_TAIL_CHARS = 4;

// Writes the NUL-terminated name for `path`, whose folder part has
// `folder` characters; false when it does not fit `capacity` bytes.
inline bool replace_temporary_name(const char* path, std::size_t folder, std::uint32_t process, int attempt,
                                   char* out, std::size_t capacity) {
    const std::size_t length = std::strlen(path);
    const std::size_t base = length - folder;
    const std::size_t tail = base < REPLACE_TAIL_CHARS ? base : REPLACE_TAIL_CHARS;
    // ".~", a process id, "-", an attempt, the tail and a NUL.
    if (folder + 2 + 10 + 1 + 10 + tail + 1 > capacity) return false;
    char* p = out;
    std::memcpy(p, path, folder);
    p += folder;
    *p++ = '.';
    *p++ = '~';
    p += ascii::put_decimal(p, process, 1);
    if (attempt > 0) {
        *p++ = '-';
        p += ascii::put_decimal(p, static_cast<std::uint32_t>(attempt), 1);
    }
    std::memcpy(p, path + length - tail, tail);
    p[tail] = '\0';
    return true;
}

}  // namespace plat
