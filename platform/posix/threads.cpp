// Threads on POSIX systems: pthreads with a fixed stack, every asynchronous
// signal blocked.
#include <pthread.h>
#include <signal.h>

#include "../platform.h"

namespace plat {

namespace {

void* trampoline(void* record) {
    Thread* thread = static_cast<Thread*>(record);
    thread->entry(thread->argument);
    return nullptr;
}

}  // namespace

bool thread_start(Thread* thread, void (*entry)(void*), void* argument) {
    thread->entry = entry;
    thread->argument = argument;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    // An explicit size: the default follows the stack limit of the process
    // (ulimit -s), which may be far too small or needlessly large.
    bool started = ::pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0;
    if (started) {
        // A new thread inherits the mask of its starter: block everything
        // that can be blocked around the start, so that the signal handlers
        // run on the main thread alone.  Faults raised by the thread itself
        // (SIGSEGV, SIGBUS, ...) are delivered to it whatever the mask says.
        sigset_t all;
        sigset_t before;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        pthread_t id;
        started = ::pthread_create(&id, &attributes, trampoline, thread) == 0;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (started) thread->handle = static_cast<std::intptr_t>(id);
    }
    ::pthread_attr_destroy(&attributes);
    return started;
}

void thread_join(Thread* thread) { ::pthread_join(static_cast<pthread_t>(thread->handle), nullptr); }

void thread_leave(Thread* thread) { ::pthread_detach(static_cast<pthread_t>(thread->handle)); }

}  // namespace plat
