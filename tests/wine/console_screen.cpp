// A helper of the console window tests: run in the same console as the
// program under test, it sets the width of the console's screen buffer or
// reads the screen back.
//
//   console_screen width <columns>   the screen buffer (and the window) that wide
//   console_screen read <file>       every row of the screen buffer, as UTF-8
//                                    text without its trailing blanks, each row
//                                    followed by a row of its colours: 'R' for
//                                    a cell in bright red, 'Y' bright yellow,
//                                    '.' for any other
//   console_screen input <file>      the key presses waiting in the console's
//                                    input (left there), one a line: the
//                                    virtual key code and the character, in
//                                    decimal
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr SHORT MAX_COLUMNS = 512;
constexpr DWORD MAX_EVENTS = 512;

int set_width(HANDLE out, SHORT columns) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(out, &info)) return 1;
    // The window must fit the buffer at every step: narrow it first.
    SMALL_RECT window = info.srWindow;
    window.Left = 0;
    window.Right = static_cast<SHORT>(columns - 1);
    if (window.Right > info.srWindow.Right) window.Right = info.srWindow.Right;
    ::SetConsoleWindowInfo(out, TRUE, &window);
    COORD size = {columns, info.dwSize.Y};
    if (!::SetConsoleScreenBufferSize(out, size)) return 2;
    window.Right = static_cast<SHORT>(columns - 1);
    ::SetConsoleWindowInfo(out, TRUE, &window);
    return 0;
}

char colour_mark(WORD attributes) {
    const WORD foreground = attributes & 0x0F;
    if (foreground == (FOREGROUND_RED | FOREGROUND_INTENSITY)) return 'R';
    if (foreground == (FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY)) return 'Y';
    return '.';
}

int read_screen(HANDLE out, const char* path) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(out, &info)) return 1;
    const SHORT columns = info.dwSize.X < MAX_COLUMNS ? info.dwSize.X : MAX_COLUMNS;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 2;
    static wchar_t text[MAX_COLUMNS];
    static WORD attributes[MAX_COLUMNS];
    static char utf8[4 * MAX_COLUMNS + 1];
    // The rows up to the cursor's: the ones the batch file has written.
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        COORD at = {0, row};
        DWORD got = 0;
        if (!::ReadConsoleOutputCharacterW(out, text, static_cast<DWORD>(columns), at, &got)) got = 0;
        DWORD got_attributes = 0;
        if (!::ReadConsoleOutputAttribute(out, attributes, static_cast<DWORD>(columns), at, &got_attributes))
            got_attributes = 0;
        DWORD length = got;
        while (length > 0 && text[length - 1] == L' ') --length;
        int n = length == 0 ? 0
                            : ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8,
                                                    static_cast<int>(sizeof utf8), nullptr, nullptr);
        std::fwrite(utf8, 1, static_cast<std::size_t>(n > 0 ? n : 0), file);
        std::fputc('\n', file);
        for (DWORD i = 0; i < got_attributes && i < length; ++i) std::fputc(colour_mark(attributes[i]), file);
        std::fputc('\n', file);
    }
    std::fclose(file);
    return 0;
}

int read_input(const char* path) {
    HANDLE in = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return 1;
    static INPUT_RECORD events[MAX_EVENTS];
    DWORD got = 0;
    DWORD pending = 0;
    if (::GetNumberOfConsoleInputEvents(in, &pending) && pending > 0 &&
        !::PeekConsoleInputW(in, events, MAX_EVENTS, &got))
        return 2;
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 3;
    for (DWORD i = 0; i < got; ++i) {
        if (events[i].EventType != KEY_EVENT || !events[i].Event.KeyEvent.bKeyDown) continue;
        std::fprintf(file, "%u %u\n", static_cast<unsigned>(events[i].Event.KeyEvent.wVirtualKeyCode),
                     static_cast<unsigned>(events[i].Event.KeyEvent.uChar.UnicodeChar));
    }
    std::fclose(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HANDLE out = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || argc != 3) return 9;
    if (std::strcmp(argv[1], "width") == 0) return set_width(out, static_cast<SHORT>(std::atoi(argv[2])));
    if (std::strcmp(argv[1], "read") == 0) return read_screen(out, argv[2]);
    if (std::strcmp(argv[1], "input") == 0) return read_input(argv[2]);
    return 9;
}
