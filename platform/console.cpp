#include "console.h"

#include <cstdint>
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

bool console_holds_output() { return g_length > 0; }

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

void console_message(const char* format, const char* text) {
    const char* field = std::strstr(format, "%s");
    if (field == nullptr) {
        console_puts(format);
        return;
    }
    console_write(format, static_cast<std::size_t>(field - format));
    console_puts(text);
    console_puts(field + 2);
}

}  // namespace plat
