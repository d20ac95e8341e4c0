// Console output on POSIX systems: standard output.
#include <unistd.h>

#include "../platform.h"

namespace plat {

void console_write_raw(const char* bytes, std::size_t length) { file_write(STDOUT_FILENO, bytes, length); }

}  // namespace plat
