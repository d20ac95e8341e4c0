// Console output, grouped into few writes but still seen in time.
//
// Text is collected in a fixed buffer and handed to the console when the
// buffer fills, when console_flush is called (at every message, before a
// wait, at the end of a program), or by console_tick once about 50 ms have
// passed since the last write, so that progress stays live.  A finished line
// (console_line_done) goes out at once on a terminal; elsewhere (a pipe, a
// file) it waits for the next of these, at most CONSOLE_PACE_MS while the
// program runs, so that many short lines make few writes.
#pragma once

#include <cstddef>

#include "platform.h"

namespace plat {

constexpr std::size_t CONSOLE_BUFFER_CAP = 16 * 1024;
constexpr unsigned CONSOLE_PACE_MS = 50;
// A row of the console as the programs fill it: result lines are padded to
// this many columns, and a row of progress dots takes at most this many.
constexpr unsigned CONSOLE_ROW_COLUMNS = 79;

void console_write(const char* bytes, std::size_t length);
void console_puts(const char* text);
void console_putc(char c);

// Writes `format` with its one "%s" replaced by `text`, whole, whatever the
// length of `text` (a path as typed, say).  `text` is shown as a name is
// (console_write_name, or console_write_name_utf8 with `text_utf8`).
void console_message(const char* format, const char* text, bool text_utf8 = false);

// Writes out everything collected so far.
void console_flush();

// True when text is collected that has not been written out yet.
bool console_holds_output();

// Writes out what was collected when the last write is long enough ago.
void console_tick();

// A line is complete: on a terminal it is written out at once; elsewhere it
// is held as console_tick holds text.
void console_line_done();

// Writes a name as the console shows it.  On a terminal, and everywhere with
// `everywhere`, every control character in it (C0, DEL, and C1 where the
// terminal's text is UTF-8) is shown as '?', so that a name never moves the
// cursor or sends a command; on a terminal whose text is UTF-8 so is every
// byte that starts no UTF-8 character (a name in another encoding).
// Elsewhere its bytes go as they are.  Returns the columns it takes.
std::size_t console_write_name(const char* name, std::size_t length, bool everywhere);

// Writes a name held in UTF-8 (PathText::utf8) as console_write_name writes
// one in the console's own text: readable by its characters also where the
// console's text is in another code page (console_utf8_apart), its control
// characters (C0, DEL, C1) shown as '?' there.  Elsewhere the same as
// console_write_name.  Returns the columns it takes, a character one.
std::size_t console_write_name_utf8(const char* name, std::size_t length, bool everywhere);

// The columns that a row of the console may fill: CONSOLE_ROW_COLUMNS, or
// one less than the width of a terminal narrower than that plus one, read
// now.
unsigned console_row_columns();

// One progress moment of a digest pass.  Each one is a dot, except on a
// terminal narrower than CONSOLE_ROW_COLUMNS + 1 columns, where the moments
// of a row (from the last text other than dots on) are spread over
// console_row_columns() dots, so that the row never wraps.
void console_progress_dot();

// Whether verdicts are shown in colour: standard output is a terminal,
// NO_COLOR is not set (or empty) and TERM is not "dumb".
bool console_colours_on();

// What follows shows in `colour` where console_colours_on(); nothing
// otherwise.
void console_colour(ConsoleColour colour);

}  // namespace plat
