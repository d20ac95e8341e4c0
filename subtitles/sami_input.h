// The converter's input: the bytes of the SAMI file cut into lines by the
// rules of text files, with UTF-16 text (marked by its byte order mark)
// turned into UTF-8 first.
//
// Text rules: CR LF arrives as "\n", a CR that is not followed by LF stays in
// the line, LF alone is a line end as well, and a Ctrl-Z character ends the
// data as if the file ended there.  In UTF-16 text these rules apply to the
// characters (a U+001A ends the data, U+000D U+000A is one line end), and the
// byte order mark itself is no part of the text.  A file without such a mark
// is taken byte for byte: no code page is converted.
//
// Unlike a plain text reader, a read that fails is told apart from the end
// of the data: the conversion of a file that cannot be read to its end fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line_io.h"
#include "platform.h"

// Bytes taken from the file at a time.
constexpr std::size_t SAMI_READ_CAP = 64 * 1024;
// UTF-16 bytes taken at a time: their UTF-8 form (at most three bytes for
// two) fits SAMI_READ_CAP.
constexpr std::size_t SAMI_UTF16_READ_CAP = 32 * 1024;

// Where the bytes come from: read at most `capacity` bytes, return how many
// (never waiting for more than the first piece available), 0 at the end of
// the data, -1 when the read failed.
struct ByteReader {
    std::int64_t (*read)(void* context, void* buffer, std::size_t capacity);
    void* context;
};

struct SamiInput {
    ByteReader source;
    void (*before_read)();  // called before each read of the source (null: nothing)
    TextForm form;         // known once the first bytes are in (form_known)
    bool form_known;
    bool big_endian;       // UTF-16 text: the byte order its mark gave
    bool at_end;           // end of the data, Ctrl-Z seen, or a read failed
    bool failed;           // a read failed
    std::size_t pos;       // next unread byte of text
    std::size_t len;       // bytes held in text
    unsigned char text[SAMI_READ_CAP];  // the bytes lines are cut from (UTF-8 for UTF-16 input)
    std::size_t carry;     // UTF-16 bytes kept for the next piece: an odd byte,
                           // a leading surrogate (at most 3)
    unsigned char raw[SAMI_UTF16_READ_CAP];
};

// Starts reading through `source`.  Sets before_read to null: a caller that
// must act before a read that may wait (send out what a console holds) sets
// it afterwards.
void sami_input_open(SamiInput* input, ByteReader source);

// Over a file that is open for reading (the caller closes it).
void sami_input_open_file(SamiInput* input, plat::FileHandle file);

// Reads the next line, up to and including its "\n", into `line`: at most
// `capacity` - 1 bytes and a NUL; a longer line arrives in pieces.  In UTF-16
// text a piece ends before a character that does not fit whole.  Returns the
// number of bytes stored, LINE_END at the end of the data, LINE_FAILED when a
// read failed (no line is returned once one has).
int sami_input_read_line(SamiInput* input, char* line, int capacity);

// The lines of the input as a LineSource.
LineSource line_source_from_sami_input(SamiInput* input);

// A ByteReader over bytes in memory, handed out in pieces of at most `piece`
// bytes (0: as many as asked for), and optionally failing once `fail_at`
// bytes have been handed out (fail_at < 0: never).
struct MemoryBytes {
    const unsigned char* data;
    std::size_t length;
    std::size_t pos;
    std::size_t piece;
    std::int64_t fail_at;
};

void memory_bytes_open(MemoryBytes* bytes, const void* data, std::size_t length, std::size_t piece,
                       std::int64_t fail_at);
ByteReader byte_reader_from_memory(MemoryBytes* bytes);
