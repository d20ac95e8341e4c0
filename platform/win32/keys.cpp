// The ESC key and the thread's message queue on Windows.
#include <windows.h>

#include "../platform.h"

namespace plat {

// The system reports the key without any preparation.
void keys_open() {}

bool escape_pressed() {
    // Bit 15: down now; bit 0: went down since the previous query.
    return (static_cast<unsigned>(::GetAsyncKeyState(VK_ESCAPE)) & 0x8001u) != 0;
}

void drain_messages() {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

void keys_close() {}

}  // namespace plat
