// The SAMI reader: one pass over the input, line by line, assembling cues
// and handing each to the SRT writer.
//
// Each line is one of, tested in this order: empty or a closing line
// (holding "</TABLE>", "</BODY>" or "</SAMI>"), skipped; a sync line
// (holding "<sync start=" in any letter case, then the time in
// milliseconds), which ends the pending cue; a header line (anything before
// the first sync line), ignored; a clear line (text "&nbsp;"), which ends
// the pending cue at the latest sync time; a text line, held for the cue.
#pragma once

#include "line_io.h"

// What the reader reports while it runs; either may be null.
struct ConvertProgress {
    void (*line_read)(int lines_read);  // after each line, the first is 1
    void (*input_done)();               // once, before the last cue is written
};

// Reads `input` to its end and writes every cue to `output`.  `progress`
// may be null.
void convert_sami(LineSource* input, TextSink* output, const ConvertProgress* progress);
