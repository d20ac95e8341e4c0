// The converter's output written by a thread of its own: while the system
// stores one piece of the SRT file, the converter goes on with the next.
// The bytes reach the file in the order they were handed over, unchanged.
#pragma once

#include <cstddef>

#include "platform.h"
#include "text_file.h"

// Bytes handed to the writing thread at a time; two such pieces are held.
constexpr std::size_t WRITE_BEHIND_PIECE_CAP = 256 * 1024;

// Starts writing behind into `file` (already open for writing).  Where no
// thread can be started the bytes are written at once instead.
void write_behind_start(plat::FileHandle file);

// The store for a text writer on that file.
plat::TextStore write_behind_store();

// Hands on what is held, waits until everything handed over has been
// written, and ends the thread.  False when any write failed.
bool write_behind_finish();
