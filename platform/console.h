// Console output, grouped into few writes but still seen at once.
//
// Text is collected in a fixed buffer and handed to the console when the
// buffer fills, when console_flush is called (at every result line, message
// and at the end of a program), or by console_tick once about 50 ms have
// passed since the last write, so that progress stays live.
#pragma once

#include <cstddef>

namespace plat {

constexpr std::size_t CONSOLE_BUFFER_CAP = 16 * 1024;
constexpr unsigned CONSOLE_PACE_MS = 50;

void console_write(const char* bytes, std::size_t length);
void console_puts(const char* text);
void console_putc(char c);

// Writes `format` with its one "%s" replaced by `text`, whole, whatever the
// length of `text` (a path as typed, say).
void console_message(const char* format, const char* text);

// Writes out everything collected so far.
void console_flush();

// True when text is collected that has not been written out yet.
bool console_holds_output();

// Writes out what was collected when the last write is long enough ago.
void console_tick();

}  // namespace plat
