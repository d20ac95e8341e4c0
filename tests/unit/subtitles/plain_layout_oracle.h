// The converter's line rules for the plain SAMI layout, as a fixed
// reference for tests (see plain_layout_oracle.cpp).
#pragma once

#include "line_io.h"
#include "sami_reader.h"

namespace plain_layout {

// Reads `input` to its end (a read error counts as the end) and writes
// every cue to `output`, by the plain layout's rules.
void convert_sami(LineSource* input, TextSink* output, const ConvertProgress* progress);

}  // namespace plain_layout
