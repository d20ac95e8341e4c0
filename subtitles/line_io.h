// Where the converter's lines come from and where its text goes.
//
// The converter reads through a LineSource and writes through a TextSink, so
// that it runs the same over open text files (the program) and over bytes in
// memory (tests, fuzzing).  Both memory forms keep the rules of text files:
// the same lines come from a memory input as from a file of the same bytes,
// and a memory output receives the same bytes as the file would.
#pragma once

#include <cstddef>

#include "text_file.h"

// Stores the next line, up to and including its "\n", as at most
// capacity - 1 characters and a NUL; returns the number of characters
// stored, or -1 at the end of the input.  CR LF arrives as "\n", a lone CR
// stays, LF alone ends a line too, a Ctrl-Z byte ends the input.
struct LineSource {
    int (*read_line)(void* context, char* line, int capacity);
    void* context;
};

// Takes `length` bytes of text in which "\n" ends a line.
struct TextSink {
    void (*write)(void* context, const char* text, std::size_t length);
    void* context;
};

// Over an open text file; the file stays the caller's to close.
LineSource line_source_from_reader(plat::TextReader* reader);
TextSink text_sink_from_writer(plat::TextWriter* writer);

// Bytes in memory, read as a text file holding them would be read.
struct MemoryInput {
    const char* data;
    std::size_t length;
    std::size_t pos;
    bool ended;  // end of the bytes or a Ctrl-Z met
};

void memory_input_open(MemoryInput* input, const char* data, std::size_t length);
LineSource line_source_from_memory(MemoryInput* input);

// A caller's buffer that receives the text as a text file would store it,
// each "\n" as CR LF.  What does not fit is dropped and `overflow` is set;
// `data` is not NUL-terminated.
struct MemoryOutput {
    char* data;
    std::size_t capacity;
    std::size_t length;
    bool overflow;
};

void memory_output_open(MemoryOutput* output, char* data, std::size_t capacity);
TextSink text_sink_from_memory(MemoryOutput* output);
