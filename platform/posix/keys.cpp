// The ESC key on a POSIX terminal.
//
// While a run watches the key, standard input (when it is a terminal) is in
// non-canonical, no-echo mode, and every query reads what is pending without
// waiting.  An ESC byte received since the previous query counts as a press;
// an ESC that starts an escape sequence (an arrow or function key: ESC
// followed at once by '[' or 'O') does not.  The terminal's own settings are
// put back at keys_close, at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "../platform.h"

namespace plat {

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr int WATCHED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct termios g_saved;
volatile sig_atomic_t g_terminal_changed = 0;
bool g_watching = false;
bool g_handlers_installed = false;
struct sigaction g_previous[sizeof WATCHED_SIGNALS / sizeof WATCHED_SIGNALS[0]];

void restore_terminal() {
    if (g_terminal_changed) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
        g_terminal_changed = 0;
    }
}

void on_signal(int sig) {
    restore_terminal();
    // Die of the same signal, as the shell expects.
    for (std::size_t i = 0; i < sizeof WATCHED_SIGNALS / sizeof WATCHED_SIGNALS[0]; ++i) {
        if (WATCHED_SIGNALS[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    }
    ::raise(sig);
}

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    ::atexit(restore_terminal);
    for (std::size_t i = 0; i < sizeof WATCHED_SIGNALS / sizeof WATCHED_SIGNALS[0]; ++i) {
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(WATCHED_SIGNALS[i], &sa, &g_previous[i]);
    }
}

}  // namespace

void keys_open() {
    if (g_watching) return;
    g_watching = true;
    if (!::isatty(STDIN_FILENO)) return;
    if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    install_handlers();
    struct termios raw = g_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Block the watched signals while switching, so a handler never sees a
    // changed terminal without the saved settings being marked for restore.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : WATCHED_SIGNALS) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_terminal_changed = 1;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool escape_pressed() {
    if (!g_terminal_changed) return false;
    bool pressed = false;
    unsigned char keys[256];
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, keys, sizeof keys);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (keys[i] != ESC) continue;
            bool sequence = i + 1 < got && (keys[i + 1] == '[' || keys[i + 1] == 'O');
            if (!sequence) pressed = true;
        }
        if (got < static_cast<ssize_t>(sizeof keys)) break;
    }
    return pressed;
}

void drain_messages() {}

void keys_close() {
    restore_terminal();
    g_watching = false;
}

}  // namespace plat
