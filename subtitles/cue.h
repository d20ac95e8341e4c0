// The subtitle being assembled, and the capacities of the converter.
#pragma once

#include <cstdint>

// One input line: at most 1023 bytes and its NUL.
constexpr int SAMI_LINE_CAP = 1024;

// Text lines held for one cue; further lines of the same block are dropped.
constexpr int CUE_MAX_LINES = 10;

// The length given to the last cue of the input, in milliseconds.
constexpr std::int32_t FINAL_CUE_MS = 3000;

// The text lines of one cue, each NUL-terminated; a slot whose first byte is
// NUL is empty.  Writing a cue empties every slot.
struct CueLines {
    char slot[CUE_MAX_LINES][SAMI_LINE_CAP];
};

struct Cue {
    std::int32_t start_ms;    // time of the sync line above the text
    std::int32_t line_count;  // -1 before the first sync line, then 0..10 held
    CueLines lines;
};
