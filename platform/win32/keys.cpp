// The ESC key and the thread's message queue on Windows.
//
// The key is read from the keyboard's state, which leaves its key events in
// the console's input: a press that stopped a run would reach whatever reads
// the console next (the shell, which shows it in front of the next command).
// When the watch ends after a press, the ESC key events are taken out of the
// console's input; every other event stays there, in its order.
#include <windows.h>

#include "../platform.h"

namespace plat {

namespace {

// The console input events looked at in one go; with more pending nothing is
// taken out (writing events back puts them behind the rest).
constexpr DWORD INPUT_CAP = 1024;
// How long the end of a watch after a press waits for that press to arrive
// in the console's input (the keyboard's state may show it a moment before
// the console has made its event) and for the key to be let go, so that
// none of its events is left behind.
constexpr DWORD SETTLE_MS = 250;
constexpr DWORD SETTLE_STEP_MS = 10;

// Written and read by the run's thread alone: a query saw a press.
bool g_escape_seen = false;

// The events taken out, those to write back packed at its front (the run's
// thread alone).
INPUT_RECORD g_events[INPUT_CAP];

bool is_escape_event(const INPUT_RECORD& event) {
    return event.EventType == KEY_EVENT && event.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE;
}

// Takes the ESC key events out of the console's input; true when a key-down
// event was among them.  The others are written back as they were.
bool take_escape_events(HANDLE input) {
    DWORD pending = 0;
    if (!::GetNumberOfConsoleInputEvents(input, &pending) || pending == 0 || pending > INPUT_CAP) return false;
    DWORD seen = 0;
    if (!::PeekConsoleInputW(input, g_events, pending, &seen) || seen == 0) return false;
    bool any = false;
    for (DWORD i = 0; i < seen && !any; ++i) any = is_escape_event(g_events[i]);
    if (!any) return false;
    // The events seen are the first ones in the input: reading that many
    // takes exactly them, without a wait.
    DWORD got = 0;
    if (!::ReadConsoleInputW(input, g_events, seen, &got)) return false;
    DWORD kept = 0;
    bool down = false;
    for (DWORD i = 0; i < got; ++i) {
        if (is_escape_event(g_events[i])) {
            down = down || g_events[i].Event.KeyEvent.bKeyDown;
        } else {
            g_events[kept++] = g_events[i];  // kept <= i
        }
    }
    if (kept > 0) {
        DWORD written = 0;
        ::WriteConsoleInputW(input, g_events, kept, &written);
    }
    return down;
}

bool escape_down_now() { return (static_cast<unsigned>(::GetAsyncKeyState(VK_ESCAPE)) & 0x8000u) != 0; }

void take_escape_out_of_input() {
    HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) {
        bool taken = false;
        for (DWORD waited = 0;; waited += SETTLE_STEP_MS) {
            if (take_escape_events(input)) taken = true;
            if ((taken && !escape_down_now()) || waited >= SETTLE_MS) break;
            ::Sleep(SETTLE_STEP_MS);
        }
    }
    ::CloseHandle(input);
}

}  // namespace

// The system reports the key without any preparation; a press seen from
// now on is taken out of the console's input at keys_close.
void keys_open() { g_escape_seen = false; }

bool escape_pressed() {
    // Bit 15: down now; bit 0: went down since the previous query.
    const bool pressed = (static_cast<unsigned>(::GetAsyncKeyState(VK_ESCAPE)) & 0x8001u) != 0;
    if (pressed) g_escape_seen = true;
    return pressed;
}

void drain_messages() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

void keys_close() {
    if (g_escape_seen) take_escape_out_of_input();
    g_escape_seen = false;
}

}  // namespace plat
