// Text files with the same bytes on every system.
//
// Reading: CR LF arrives as "\n", a CR that is not followed by LF stays in
// the line, LF alone is a line end as well, and a Ctrl-Z byte (0x1A) ends the
// data as if the file ended there.  Writing: every "\n" is stored as CR LF.
// Both sides work in fixed buffers and never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace plat {

constexpr std::size_t TEXT_READ_CAP = 64 * 1024;
constexpr std::size_t TEXT_WRITE_CAP = 64 * 1024;

// Asked before each read of the file: false stops the reading there, as if
// the data ended (the caller knows why).
struct TextWait {
    bool (*ready)(void* context, FileHandle file);
    void* context;
};

struct TextReader {
    FileHandle file;
    TextWait wait;           // wait.ready null: every read is made at once
    std::size_t pos;         // next unread byte of buf
    std::size_t len;         // bytes held in buf
    bool at_end;             // end of data, read error or Ctrl-Z seen
    bool read_failed;        // the data ended in a read error
    unsigned char buf[TEXT_READ_CAP];
};

// Opens `path` for text reading; false when it cannot be opened.
bool text_open_read(TextReader* reader, const char* path);

// Starts text reading on a file that is already open.
void text_attach_read(TextReader* reader, FileHandle file);

// From now on asks `wait` before each read of the file.
void text_wait_through(TextReader* reader, TextWait wait);

// Reads the next line, up to and including its "\n", into `line`: at most
// `capacity` - 1 characters and a NUL.  A longer line arrives in pieces.
// Returns the number of characters stored, or -1 at the end of the data
// (a read error ends the data too: text_read_failed then tells it apart).  Only the bytes already available are
// waited for: a line that has arrived is returned at once.
int text_read_line(TextReader* reader, char* line, int capacity);

// True when the next text_read_line with `capacity` returns without waiting
// for the file: a whole line (or a whole piece of one) is already buffered,
// or the data has ended.
bool text_line_buffered(const TextReader* reader, int capacity);

// True when the data ended in a read error rather than at the file's end.
bool text_read_failed(const TextReader* reader);

// Closes the file under the reader.
void text_close_read(TextReader* reader);

// Where a text writer hands its bytes, as stored: by default straight to its
// file.  False when they could not all be stored.
struct TextStore {
    void* context;
    bool (*store)(void* context, const char* bytes, std::size_t length);
};

struct TextWriter {
    FileHandle file;
    TextStore store;          // store.store null: file_write on `file`
    std::size_t len;          // bytes waiting in buf
    bool failed;              // some write did not reach the file
    bool held;                // a fatal signal puts the whole text of buf in place (file_replace_hold)
    std::uint64_t written;    // bytes handed to the file so far
    std::uint64_t whole_end;  // the text up to here is whole (text_mark_whole)
    char buf[TEXT_WRITE_CAP];
};

// Creates (or empties) `path` for text writing; false when it cannot.
bool text_create(TextWriter* writer, const char* path);

// Opens `path` for text writing as file_replace_begin does: the new text
// takes the place of an earlier file only at text_commit_replacing.
bool text_create_replacing(TextWriter* writer, const char* path, ReplaceOnSignal on_signal, FileHandle not_this,
                           bool* same_file);

// The text so far is whole: a fatal signal that keeps the new file (see
// file_replace_begin) leaves it with this text and nothing after it.  Where
// the platform can do that from the buffer, the text stays there until the
// buffer is full; elsewhere it is handed to the file now.  False when any
// write so far failed.
bool text_mark_whole(TextWriter* writer);

// Flushes and puts the new text in place.  False when any write, the close
// or the move failed: the new text is then dropped as by
// text_abandon_replacing, and an earlier file stays as it was.
bool text_commit_replacing(TextWriter* writer);

// Drops the new text; an earlier file stays as it was.
void text_abandon_replacing(TextWriter* writer);

// Starts text writing on a file that is already open.
void text_attach_write(TextWriter* writer, FileHandle file);

// From now on hands the bytes to `store` instead of writing them to the file
// itself (the file is still the one text_close_write closes).
void text_store_through(TextWriter* writer, TextStore store);

// Appends `length` bytes, each "\n" stored as CR LF.
void text_write(TextWriter* writer, const char* text, std::size_t length);

// Appends a NUL-terminated text.
void text_puts(TextWriter* writer, const char* text);

// Appends formatted text (printf rules); output beyond 1023 bytes is cut.
void text_printf(TextWriter* writer, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Hands everything buffered to the file.  False when any write so far failed.
bool text_flush(TextWriter* writer);

// Flushes and closes.  False when any write or the close failed.
bool text_close_write(TextWriter* writer);

}  // namespace plat
