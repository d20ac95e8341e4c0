// The SAMI reader: one pass over the input, line by line, assembling cues
// and handing each to the SRT writer.
//
// Each line is one of, tested in this order: empty or a closing line
// (holding "</TABLE>", "</BODY>" or "</SAMI>"), skipped; a sync line
// (holding a "<SYNC" tag, any letter case, with a Start value among its
// attributes), which ends the pending cue unless it bears the cue's own
// start time, and whose text after the tag is read as a text line; a header
// line (anything before the first sync line), ignored; a clear line (text
// "&nbsp;"), which ends the pending cue at the latest sync time; a text line,
// held for the cue, one cue line per piece between line-break tags.  From
// the first sync line on, what lies in HTML comments is no part of a line.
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
