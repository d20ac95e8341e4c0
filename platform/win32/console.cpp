// Console output on Windows: standard output.
#include <windows.h>

#include "../platform.h"

namespace plat {

void console_write_raw(const char* bytes, std::size_t length) {
    // Each "\n" goes out as CR LF, as the runtime's text-mode output has it;
    // a "\r" of its own stays as it is.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const FileHandle file = reinterpret_cast<FileHandle>(out);
    char piece[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (used + 2 > sizeof piece) {
            file_write(file, piece, used);
            used = 0;
        }
        if (bytes[i] == '\n') piece[used++] = '\r';
        piece[used++] = bytes[i];
    }
    if (used > 0) file_write(file, piece, used);
}

}  // namespace plat
