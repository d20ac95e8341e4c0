// Console output on Windows: standard output, and the console window it may
// be.
#include <windows.h>

#include "../platform.h"
#include "wide.h"

namespace plat {

namespace {

HANDLE standard_output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool g_text_in_ansi = false;

// The bytes are written as they are: each "\n" as CR LF, as the runtime's
// text-mode output has it; a "\r" of its own stays as it is.
void write_bytes(HANDLE out, const char* bytes, std::size_t length) {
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

// The length of the part of text[0..n) that ends with a whole character of
// code page `cp`: a double-byte character or a UTF-8 sequence cut at the end
// waits for the rest.
std::size_t whole_characters(const char* text, std::size_t n, UINT cp) {
    if (cp == CP_UTF8) {
        std::size_t lead = n;
        for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
            unsigned char c = static_cast<unsigned char>(text[lead - 1]);
            if ((c & 0xC0) != 0x80) {
                --lead;
                std::size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                return lead + size > n ? lead : n;
            }
            --lead;
        }
        return n;
    }
    std::size_t i = 0;
    while (i < n) {
        if (::IsDBCSLeadByteEx(cp, static_cast<BYTE>(text[i]))) {
            if (i + 1 == n) return i;
            i += 2;
        } else {
            i += 1;
        }
    }
    return i;
}

constexpr std::size_t CARRY_CAP = 4;

// The bytes of a character cut at the end of one write, for the next.
struct Carry {
    char bytes[CARRY_CAP];
    std::size_t count;
};

// The text, held in code page `cp`, written to the console window by its
// characters.  A character cut at the end of one call is completed by the
// next that takes the same `held`.
void write_characters(HANDLE out, const char* bytes, std::size_t length, UINT cp, Carry* held) {
    constexpr std::size_t PIECE_CAP = 2048;
    char* carry = held->bytes;
    std::size_t& carried = held->count;
    char piece[PIECE_CAP + CARRY_CAP];
    wchar_t wide[PIECE_CAP + CARRY_CAP];
    wchar_t lines[2 * (PIECE_CAP + CARRY_CAP)];
    std::size_t at = 0;
    while (at < length) {
        std::size_t n = carried;
        for (std::size_t i = 0; i < carried; ++i) piece[i] = carry[i];
        std::size_t take = length - at < PIECE_CAP ? length - at : PIECE_CAP;
        for (std::size_t i = 0; i < take; ++i) piece[n + i] = bytes[at + i];
        n += take;
        at += take;
        std::size_t whole = whole_characters(piece, n, cp);
        // Whatever cannot start a character whole (more than CARRY_CAP bytes
        // of one) goes out as it is.
        if (n - whole > CARRY_CAP) whole = n;
        carried = n - whole;
        for (std::size_t i = 0; i < carried; ++i) carry[i] = piece[whole + i];
        if (whole == 0) continue;
        int count = ::MultiByteToWideChar(cp, 0, piece, static_cast<int>(whole), wide,
                                          static_cast<int>(sizeof wide / sizeof wide[0]));
        if (count <= 0) {
            write_bytes(out, piece, whole);
            continue;
        }
        std::size_t used = 0;
        for (int i = 0; i < count; ++i) {
            if (wide[i] == L'\n') lines[used++] = L'\r';
            lines[used++] = wide[i];
        }
        DWORD written = 0;
        if (!::WriteConsoleW(out, lines, static_cast<DWORD>(used), &written, nullptr)) write_bytes(out, piece, whole);
    }
}

WORD g_default_attributes = 0;
bool g_attributes_known = false;

// What is cut at the end of a write of the console's own text, and of a
// write of UTF-8 text apart from it.
Carry g_text_carry = {{}, 0};
Carry g_utf8_carry = {{}, 0};

}  // namespace

// A console window is given its text by characters: in the ANSI code page
// after console_text_in_ansi, in UTF-8 otherwise (the texts that
// console_text_from_ansi and console_text_from_argument make).  A pipe or a
// file takes the bytes as they are.
bool console_text_as_utf8_characters() { return !g_text_in_ansi && console_is_terminal(); }

void console_write_raw(const char* bytes, std::size_t length) {
    HANDLE out = standard_output();
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    if (console_is_terminal()) {
        write_characters(out, bytes, length, g_text_in_ansi ? ::GetACP() : CP_UTF8, &g_text_carry);
    } else {
        write_bytes(out, bytes, length);
    }
}

bool console_utf8_apart() { return g_text_in_ansi && console_is_terminal() && ::GetACP() != CP_UTF8; }

void console_write_utf8_raw(const char* bytes, std::size_t length) {
    HANDLE out = standard_output();
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    if (console_is_terminal()) {
        write_characters(out, bytes, length, CP_UTF8, &g_utf8_carry);
    } else {
        write_bytes(out, bytes, length);
    }
}

bool console_is_terminal() {
    static const bool terminal = [] {
        DWORD mode = 0;
        HANDLE out = standard_output();
        return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
    }();
    return terminal;
}

unsigned console_width() {
    if (!console_is_terminal()) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(standard_output(), &info) || info.dwSize.X <= 0) return 0;
    // A row wraps at the width of the screen buffer.
    return static_cast<unsigned>(info.dwSize.X);
}

bool console_text_is_utf8() {
    if (!console_is_terminal()) return ::GetConsoleOutputCP() == CP_UTF8;
    return !g_text_in_ansi || ::GetACP() == CP_UTF8;
}

void console_show_colour(ConsoleColour colour) {
    HANDLE out = standard_output();
    if (!g_attributes_known) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!::GetConsoleScreenBufferInfo(out, &info)) return;
        g_default_attributes = info.wAttributes;
        g_attributes_known = true;
    }
    const WORD background = g_default_attributes & (BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE |
                                                    BACKGROUND_INTENSITY);
    WORD attributes = g_default_attributes;
    if (colour == ConsoleColour::red) attributes = background | FOREGROUND_RED | FOREGROUND_INTENSITY;
    if (colour == ConsoleColour::yellow)
        attributes = background | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    ::SetConsoleTextAttribute(out, attributes);
}

void console_text_in_ansi() { g_text_in_ansi = true; }

// The program expands its masks itself: "*.*" is typed as it stands.
const char* every_file_mask_as_typed() { return "*.*"; }

}  // namespace plat
