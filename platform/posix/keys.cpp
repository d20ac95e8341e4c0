// The ESC key on a POSIX terminal.
//
// The key is watched only when standard input and standard output are the
// same terminal: output that goes to a pipe or a file (a pager, a filter, a
// log) leaves the terminal as it is, so that a program reading the terminal
// beside this one (a pager saving its settings) never meets the watch mode.
// While a run watches the key, standard input is in non-canonical, no-echo
// mode, and every query reads what is pending without waiting.  An ESC byte received since the previous query counts as a press;
// an ESC that starts an escape sequence (an arrow or function key: ESC
// followed at once by '[' or 'O') does not.  Every other byte read, escape
// sequences whole, is kept in order and handed back to the terminal's input
// when the watch ends, so that keys typed during a run reach whatever reads
// the terminal next (the shell).  They go back while echo is still off: they
// were not shown when typed, and a shell's line editor shows them when it
// reads them, so that they appear once (a reader without a line editor of
// its own, such as dash, gets them unseen).
//
// Job control: the terminal is changed and read only while the run's process
// group is the terminal's foreground group (or the terminal is not the
// process's controlling terminal, where job control does not apply).  A run
// in the background leaves the terminal alone and sees no key; a run brought
// to the foreground takes up the watch at its next query.  The terminal's own
// settings and the kept keys are put back at keys_close, at exit, on SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (the process then dies of the same signal) and
// on SIGTSTP before the process stops; on SIGCONT in the foreground the watch
// mode is set again.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"
#include "signals.h"

namespace plat {

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Keys typed during a run that are handed back at its end; later ones are lost.
constexpr std::size_t TYPED_AHEAD_CAP = 4096;
constexpr std::size_t KEY_PIECE_CAP = 256;

// Shared with the signal handlers.  The main flow changes them only with
// every handled signal blocked, and the handlers block one another, so no
// two of them ever run over the same state at once.
struct termios g_saved;                    // the settings to put back
volatile sig_atomic_t g_saved_valid = 0;   // g_saved holds them
volatile sig_atomic_t g_changed = 0;       // the watch mode is set
volatile sig_atomic_t g_active = 0;        // a watch on a terminal is on
unsigned char g_typed[TYPED_AHEAD_CAP];
std::size_t g_typed_len = 0;

bool g_watching = false;
bool g_handlers_installed = false;
// Every signal taken by a handler below, and SIGTTIN: should the terminal be
// taken away between the check and a read of it (an outside SIGSTOP), the
// read then fails instead of stopping the process.
sigset_t g_blocked;

void block_signals(sigset_t* old) { ::sigprocmask(SIG_BLOCK, &g_blocked, old); }
void restore_signals(const sigset_t* old) { ::sigprocmask(SIG_SETMASK, old, nullptr); }

// Whether the terminal may be changed and read without the stop signals of
// job control: the process group is the terminal's foreground group, or the
// terminal is not the controlling terminal of this process at all.
bool terminal_is_ours() {
    pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    if (foreground < 0) return errno == ENOTTY;
    return foreground == ::getpgrp();
}

// Reads what the terminal holds, never waiting (also when its mode is not
// the one the watch set).  Keeps every byte that is not an ESC press.
void take_pending(bool* pressed) {
    unsigned char keys[KEY_PIECE_CAP];
    for (;;) {
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
        ssize_t got = ::read(STDIN_FILENO, keys, sizeof keys);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (keys[i] == ESC && !(i + 1 < got && (keys[i + 1] == '[' || keys[i + 1] == 'O'))) {
                *pressed = true;
                continue;
            }
            if (g_typed_len < TYPED_AHEAD_CAP) g_typed[g_typed_len++] = keys[i];
        }
        if (got < static_cast<ssize_t>(sizeof keys)) break;
    }
}

// Sets the watch mode, whatever the terminal's mode is now.  The settings to
// put back are taken when none are held: a watch that lost the terminal
// without putting it back (a stop it could not catch) keeps the earlier ones.
void set_watch_mode() {
    if (!g_saved_valid) {
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        g_saved_valid = 1;
    }
    struct termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_changed = 1;
}

// Hands the kept keys back to the terminal's input, in order.  Where the
// system refuses to take them, they are lost.
void give_back_typed() {
    for (std::size_t i = 0; i < g_typed_len; ++i) {
        if (::ioctl(STDIN_FILENO, TIOCSTI, &g_typed[i]) != 0) break;
    }
    g_typed_len = 0;
}

// Puts the terminal's settings back (when it is still ours) and hands the
// kept keys, those typed since the last query included, back to its input.
// The keys go in under the terminal's own line mode (so that an erase or a
// line end typed among them acts as typed) but with echo off, and echo comes
// back only after them: whatever reads them next shows them, once.
void leave_watch() {
    if (g_changed && terminal_is_ours()) {
        bool pressed = false;
        take_pending(&pressed);
        struct termios quiet = g_saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        if (g_typed_len > 0 && ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) give_back_typed();
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
    g_changed = 0;
    g_saved_valid = 0;
    give_back_typed();
}

void end_watch() {
    if (!g_active) return;
    sigset_t old;
    block_signals(&old);
    leave_watch();
    g_active = 0;
    restore_signals(&old);
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    leave_watch();
    replace_on_fatal_signal();
    // The handler was reset on entry: the signal raised here ends the
    // process as soon as the handler returns, as the shell expects.
    ::raise(sig);
    errno = saved_errno;
}

void on_stop_signal(int) {
    int saved_errno = errno;
    leave_watch();
    // Stop as the default action does.  The signal is blocked while its
    // handler runs, so the one raised here arrives at the unblocking.
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    ::sigaction(SIGTSTP, &stop, &mine);
    ::raise(SIGTSTP);
    sigset_t tstp, old;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, &old);
    // Continued here.  SIGCONT (blocked until this handler returns) sets the
    // watch mode again; without a stop (the process group is orphaned) the
    // next query does.
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGTSTP, &mine, nullptr);
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    if (g_active) {
        // The terminal's mode may have been changed while the process was
        // stopped: in the foreground the watch mode is set again; in the
        // background the terminal belongs to the foreground job.
        if (terminal_is_ours()) {
            set_watch_mode();
        } else {
            g_changed = 0;
        }
    }
    errno = saved_errno;
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_mask = g_blocked;
    sa.sa_flags = flags;
    struct sigaction previous;
    // A signal ignored when the program started (nohup, a background job
    // of a shell without job control) stays ignored.
    if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    ::sigaction(sig, &sa, nullptr);
}

bool g_fatal_installed = false;
bool g_blocked_valid = false;

void make_blocked_set() {
    if (g_blocked_valid) return;
    g_blocked_valid = true;
    sigemptyset(&g_blocked);
    for (int sig : FATAL_SIGNALS) sigaddset(&g_blocked, sig);
    sigaddset(&g_blocked, SIGTSTP);
    sigaddset(&g_blocked, SIGCONT);
    sigaddset(&g_blocked, SIGTTIN);
}

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    install_fatal_signal_handlers();
    ::atexit(end_watch);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
}

// Whether standard input and standard output are one and the same terminal.
bool input_and_output_one_terminal() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
    struct stat in, out;
    if (::fstat(STDIN_FILENO, &in) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return false;
    return S_ISCHR(in.st_mode) && S_ISCHR(out.st_mode) && in.st_rdev == out.st_rdev;
}

}  // namespace

void fatal_signal_set(sigset_t* set) {
    make_blocked_set();
    *set = g_blocked;
}

void install_fatal_signal_handlers() {
    if (g_fatal_installed) return;
    g_fatal_installed = true;
    make_blocked_set();
    for (int sig : FATAL_SIGNALS) install(sig, on_fatal_signal, SA_RESETHAND);
}

void keys_open() {
    if (g_watching) return;
    g_watching = true;
    if (!input_and_output_one_terminal()) return;
    install_handlers();
    sigset_t old;
    block_signals(&old);
    g_active = 1;
    if (terminal_is_ours()) set_watch_mode();
    restore_signals(&old);
}

bool escape_pressed() {
    if (!g_active) return false;
    bool pressed = false;
    sigset_t old;
    block_signals(&old);
    if (terminal_is_ours()) {
        if (!g_changed) set_watch_mode();
        if (g_changed) take_pending(&pressed);
    } else {
        // Moved to the background without a stop: the terminal is left to
        // the foreground job.
        g_changed = 0;
    }
    restore_signals(&old);
    return pressed;
}

void drain_messages() {}

void keys_close() {
    end_watch();
    g_watching = false;
}

}  // namespace plat
