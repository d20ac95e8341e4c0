// Threads on Windows: CreateThread with a fixed stack reservation.  Console
// control events (Ctrl+C, closing the window) are handled on a thread that the
// system starts for them, never on these.
#include <windows.h>

#include "../platform.h"

namespace plat {

namespace {

DWORD WINAPI trampoline(LPVOID record) {
    Thread* thread = static_cast<Thread*>(record);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

bool thread_start(Thread* thread, void (*entry)(void*), void* argument) {
    thread->entry = entry;
    thread->argument = argument;
    HANDLE h = ::CreateThread(nullptr, THREAD_STACK_BYTES, trampoline, thread, STACK_SIZE_PARAM_IS_A_RESERVATION,
                              nullptr);
    if (h == nullptr) return false;
    thread->handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void thread_join(Thread* thread) {
    HANDLE h = reinterpret_cast<HANDLE>(thread->handle);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
}

void thread_leave(Thread* thread) { ::CloseHandle(reinterpret_cast<HANDLE>(thread->handle)); }

}  // namespace plat
