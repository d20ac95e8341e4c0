// The SAMI reader: one pass over the input, line by line, assembling cues
// and handing each to the SRT writer.
//
// Each sync tag (a "<SYNC" tag, any letter case, with a Start value among
// its attributes) begins a block, as if it began a line: what stands before
// it is the end of the text before, what follows it (up to the next sync
// tag) the block's text.  Everything before the first sync tag is header.
// "</TABLE>", "</BODY>" and "</SAMI>" (any letter case) end the text before
// them; what follows them up to the next sync tag is not read.  The text of
// a block is held for its cue, one cue line per line of the text and per
// piece between line-break and paragraph tags; pieces that are empty or
// clear ("&nbsp;" and blanks) are dropped.  A sync tag ends the pending cue
// at its time, unless it bears the cue's own start time (another language
// of the same subtitle), or at the start plus FINAL_CUE_MS when its time
// lies before the start.  A start before 0 is 0.  From the first sync tag
// on, what lies in HTML comments is no part of a line.  A line longer than
// a piece of SAMI_LINE_CAP - 1 bytes keeps the part after its last sync tag
// for the next piece, so that a file without line breaks reads as the same
// file with them.
#pragma once

#include "line_io.h"

// What the reader reports while it runs; either may be null.
struct ConvertProgress {
    void (*line_read)(int lines_read);  // after each line, the first is 1
    void (*input_done)();               // once, before the last cue is written
};

// Reads `input` to its end and writes every cue to `output`.  `progress`
// may be null.  False when the input could not be read to its end: the
// conversion stops there, input_done is not called and the last cue is not
// written.  The SRT of a UTF-16 input begins with a UTF-8 byte order mark
// (when it holds a cue).
bool convert_sami(LineSource* input, TextSink* output, const ConvertProgress* progress);
