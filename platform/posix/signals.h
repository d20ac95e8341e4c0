// The fatal signals on POSIX systems, shared by the key watch and the
// replacing writer: one handler puts the terminal back and settles a file
// being replaced, then lets the signal end the process.
#pragma once

#include <signal.h>

namespace plat {

// The signals that end a run (an interrupt, a termination, a hang-up, a
// quit) and the others the handlers block while they run.
void fatal_signal_set(sigset_t* set);

// Installs the handler of the fatal signals, once; a signal ignored when the
// program started stays ignored.
void install_fatal_signal_handlers();

// Called by that handler: renames or removes a temporary file of the
// replacement under way (replace.cpp).
void replace_on_fatal_signal();

}  // namespace plat
