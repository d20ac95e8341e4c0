#include "console.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "utf8.h"

namespace plat {

namespace {

char g_buffer[CONSOLE_BUFFER_CAP];
std::size_t g_length = 0;
std::uint64_t g_last_write_ms = 0;

// The dots of the row under way: progress moments since the last other text,
// the dots written for them, and the columns the row may fill (read at its
// first moment).
unsigned g_row_moments = 0;
unsigned g_row_dots = 0;
unsigned g_row_columns = CONSOLE_ROW_COLUMNS;

constexpr unsigned char DEL = 0x7F;

bool is_shown_as_mark(unsigned char c) { return c < 0x20 || c == DEL; }

}  // namespace

void console_flush() {
    if (g_length > 0) {
        console_write_raw(g_buffer, g_length);
        g_length = 0;
    }
    g_last_write_ms = clock_steady_ms();
}

bool console_holds_output() { return g_length > 0; }

void console_tick() {
    if (g_length == 0) return;
    std::uint64_t now = clock_steady_ms();
    if (now - g_last_write_ms >= CONSOLE_PACE_MS) console_flush();
}

void console_line_done() {
    if (console_is_terminal()) {
        console_flush();
    } else {
        console_tick();
    }
}

void console_write(const char* bytes, std::size_t length) {
    g_row_moments = 0;
    if (length > sizeof g_buffer - g_length) {
        console_flush();
        if (length >= sizeof g_buffer) {
            console_write_raw(bytes, length);
            return;
        }
    }
    std::memcpy(g_buffer + g_length, bytes, length);
    g_length += length;
}

void console_puts(const char* text) { console_write(text, std::strlen(text)); }

void console_putc(char c) {
    g_row_moments = 0;
    if (g_length == sizeof g_buffer) console_flush();
    g_buffer[g_length++] = c;
}

namespace {

// Hands on the bytes of a name as a terminal is to show them, in pieces that
// end between characters, so that each piece's columns count alike: control
// characters as '?'; with `utf8`, C1 controls (U+0080 to U+009F) as '?' and,
// with `mark_stray_bytes`, each byte that starts no character as '?'.
// `sink` writes a piece and returns the columns it takes.
std::size_t write_name_pieces(const char* name, std::size_t length, bool utf8, bool mark_stray_bytes,
                              std::size_t (*sink)(const char* piece, std::size_t length)) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    // Each step adds one character, at most 4 bytes.
    char piece[256];
    constexpr std::size_t PIECE_ROOM = sizeof piece - 8;
    std::size_t used = 0;
    std::size_t columns = 0;
    std::size_t i = 0;
    while (i < length) {
        if (used >= PIECE_ROOM) {
            columns += sink(piece, used);
            used = 0;
        }
        const unsigned char c = p[i];
        if (is_shown_as_mark(c)) {
            piece[used++] = '?';
            ++i;
            continue;
        }
        if (!utf8 || c < 0x80) {
            piece[used++] = static_cast<char>(c);
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t size = utf8::character(p + i, length - i, &code);
        if (size == 0) {
            // No character starts here: the byte alone.
            piece[used++] = mark_stray_bytes ? '?' : static_cast<char>(c);
            ++i;
        } else if (code >= 0x80 && code <= 0x9F) {
            piece[used++] = '?';  // C1 control, U+0080 to U+009F
            i += size;
        } else {
            std::memcpy(piece + used, p + i, size);
            used += size;
            i += size;
        }
    }
    return columns + sink(piece, used);
}

std::size_t write_in_console_text(const char* piece, std::size_t length) {
    console_write(piece, length);
    return console_columns(piece, length);
}

// A character a column, whatever the console's own text.
std::size_t write_as_utf8(const char* piece, std::size_t length) {
    console_write_utf8_raw(piece, length);
    std::size_t columns = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if ((static_cast<unsigned char>(piece[i]) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

}  // namespace

std::size_t console_write_name(const char* name, std::size_t length, bool everywhere) {
    const bool terminal = console_is_terminal();
    if (!everywhere && !terminal) {
        console_write(name, length);
        return console_columns(name, length);
    }
    // A terminal that takes UTF-8 shows a byte that starts no character as
    // it likes (a blank, a box, nothing): such a byte is shown as '?', one
    // column, on a terminal alone.  Elsewhere the bytes stay as they are.
    const bool utf8 = console_text_is_utf8();
    return write_name_pieces(name, length, utf8, utf8 && terminal, write_in_console_text);
}

std::size_t console_write_name_utf8(const char* name, std::size_t length, bool everywhere) {
    if (!console_utf8_apart()) return console_write_name(name, length, everywhere);
    g_row_moments = 0;
    // What the console holds goes out first, in its own text; the name
    // follows by its characters.
    console_flush();
    const std::size_t columns = write_name_pieces(name, length, true, false, write_as_utf8);
    g_last_write_ms = clock_steady_ms();
    return columns;
}

void console_message(const char* format, const char* text, bool text_utf8) {
    const char* field = std::strstr(format, "%s");
    if (field == nullptr) {
        console_puts(format);
        return;
    }
    console_write(format, static_cast<std::size_t>(field - format));
    if (text_utf8) {
        console_write_name_utf8(text, std::strlen(text), false);
    } else {
        console_write_name(text, std::strlen(text), false);
    }
    console_puts(field + 2);
}

unsigned console_row_columns() {
    unsigned width = console_width();
    return width > 0 && width <= CONSOLE_ROW_COLUMNS ? width - 1 : CONSOLE_ROW_COLUMNS;
}

void console_progress_dot() {
    if (g_row_moments == 0) {
        g_row_dots = 0;
        g_row_columns = console_row_columns();
    }
    const unsigned moment = ++g_row_moments;
    const bool narrow = g_row_columns < CONSOLE_ROW_COLUMNS;
    if (narrow) {
        // After moment m the row holds ceil(m * columns / 79) dots: the first
        // moment shows one, as everywhere, the 79 moments of a pass fill the
        // row exactly, and more never wrap it.
        const std::uint64_t due =
            (static_cast<std::uint64_t>(moment) * g_row_columns + CONSOLE_ROW_COLUMNS - 1) / CONSOLE_ROW_COLUMNS;
        if (due <= g_row_dots || g_row_dots >= g_row_columns) return;
    }
    if (g_length == sizeof g_buffer) console_flush();
    g_buffer[g_length++] = '.';
    ++g_row_dots;
}

bool console_colours_on() {
    static const bool on = [] {
        if (!console_is_terminal()) return false;
        const char* no_colour = std::getenv("NO_COLOR");
        if (no_colour != nullptr && no_colour[0] != '\0') return false;
        const char* term = std::getenv("TERM");
        return term == nullptr || std::strcmp(term, "dumb") != 0;
    }();
    return on;
}

void console_colour(ConsoleColour colour) {
    if (!console_colours_on()) return;
    // The text before the change keeps its colour.
    console_flush();
    console_show_colour(colour);
}

}  // namespace plat
