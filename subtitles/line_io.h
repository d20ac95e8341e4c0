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

// The form of the text that a source hands out: bytes as the file holds
// them, or UTF-8 made from a UTF-16 file (whose SRT then is UTF-8 text with
// a byte order mark).
enum class TextForm { BYTES, UTF16 };

// read_line's results besides a line length.
constexpr int LINE_END = -1;     // the data has ended
constexpr int LINE_FAILED = -2;  // a read failed: the data cannot be had to its end

// Stores the next line, up to and including its "\n", as at most
// capacity - 1 characters and a NUL; returns the number of characters
// stored, LINE_END at the end of the input or LINE_FAILED when the input
// could not be read.  CR LF arrives as "\n", a lone CR stays, LF alone ends a
// line too, a Ctrl-Z byte ends the input.  `form` (null: always BYTES) tells
// the form of the text, known once the first line has been read.
struct LineSource {
    void* context;
    int (*read_line)(void* context, char* line, int capacity);
    TextForm (*form)(void* context);
};

// Takes `length` bytes of text in which "\n" ends a line.  `stored`, where
// not null, takes bytes as the file is to hold them, CR LF line ends already
// made, on the same way out as `write`: a writer that makes its own line ends
// hands its text there and saves the sink the work.
struct TextSink {
    void* context;
    void (*write)(void* context, const char* text, std::size_t length);
    void (*stored)(void* context, const char* bytes, std::size_t length);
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
