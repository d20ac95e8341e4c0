// The SubRip writer: numbered cues, each a number line, a time line, its
// text lines and a blank line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cue.h"
#include "line_io.h"

constexpr std::size_t SRT_TIME_CAP = 128;

// "%02i:%02i:%02i,%03i" of hours, minutes, seconds and milliseconds, the
// time taken as an unsigned 32-bit count (-1 is 1193:02:47,295).  Hours are
// not wrapped at 24.  The result stays valid until the next call.
const char* format_srt_time(std::int32_t ms);

// The text with its character entities decoded, in one pass from left to
// right: "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;" (a blank) and numeric
// references ("&#65;", "&#x41;") to printable ASCII characters (32 to 126).
// Every other "&" stays as written (entities in capitals, references to
// control or non-ASCII characters).  The text is taken up to 1023 bytes.
// The result stays valid until the next call.
const char* decode_entities(const char* text);

// Writes the cue with its number, start and end time and the non-empty
// slots of `lines` (entities decoded) in slot order, then empties every
// slot.  The slots are read in whole 16-byte blocks, beyond their NUL too:
// every byte of `lines` is to be set (zeroed once, then filled with texts).
void write_cue(TextSink* output, std::int32_t cue_number, std::int32_t start_ms, std::int32_t end_ms,
               CueLines* lines);
