#include "console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace plat {

namespace {

char g_buffer[CONSOLE_BUFFER_CAP];
std::size_t g_length = 0;
std::uint64_t g_last_write_ms = 0;

}  // namespace

void console_flush() {
    if (g_length > 0) {
        console_write_raw(g_buffer, g_length);
        g_length = 0;
    }
    g_last_write_ms = clock_steady_ms();
}

void console_tick() {
    if (g_length == 0) return;
    std::uint64_t now = clock_steady_ms();
    if (now - g_last_write_ms >= CONSOLE_PACE_MS) console_flush();
}

void console_write(const char* bytes, std::size_t length) {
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
    if (g_length == sizeof g_buffer) console_flush();
    g_buffer[g_length++] = c;
}

void console_printf(const char* format, ...) {
    char piece[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t len = static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1;
    console_write(piece, len);
}

}  // namespace plat
