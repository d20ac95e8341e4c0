// Console output on POSIX systems: standard output, and the terminal it may
// be.
#include <sys/ioctl.h>
#include <unistd.h>

#include "../platform.h"
#include "codepage.h"

namespace plat {

void console_write_raw(const char* bytes, std::size_t length) { file_write(STDOUT_FILENO, bytes, length); }

// UTF-8 text goes as its bytes, like every other text here.
bool console_utf8_apart() { return false; }

void console_write_utf8_raw(const char* bytes, std::size_t length) { console_write_raw(bytes, length); }

bool console_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

unsigned console_width() {
    if (!console_is_terminal()) return 0;
    struct winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool console_text_is_utf8() { return console_encoding() == ConsoleEncoding::utf8; }

void console_show_colour(ConsoleColour colour) {
    // SGR: 31 red, 33 yellow, 0 the terminal's own rendition.
    static const char RED[] = "\x1b[31m";
    static const char YELLOW[] = "\x1b[33m";
    static const char PLAIN[] = "\x1b[0m";
    switch (colour) {
        case ConsoleColour::red: file_write(STDOUT_FILENO, RED, sizeof RED - 1); return;
        case ConsoleColour::yellow: file_write(STDOUT_FILENO, YELLOW, sizeof YELLOW - 1); return;
        case ConsoleColour::plain: break;
    }
    file_write(STDOUT_FILENO, PLAIN, sizeof PLAIN - 1);
}

// A shell expands an unquoted mask before the program sees it.
const char* every_file_mask_as_typed() { return "'*.*'"; }

// Names are bytes here, shown in the terminal's own encoding as they are.
void console_text_in_ansi() {}

}  // namespace plat
