// The services the programs take from the operating system.
//
// Everything here is said in terms of what the programs rely on, never in
// terms of how one system provides it: plain files opened by path, a
// directory search by wildcard mask, the clock, the ESC key and the console.
// One implementation per system lives in platform/posix and platform/win32;
// the build picks one.  No system header leaks through this file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// How the bytes of a path or name spell it.  Paths are taken in the
// system's own character set for names (bytes as they are where names are
// bytes; a code page where the system holds names in UTF-16), unless they
// are given as UTF-8, which spells every name the system can hold.  Where
// names are bytes, the two are one.
enum class PathText {
    system,  // the system's character set for names
    utf8,    // UTF-8
};

// An open file.  The value is meaningful only to the implementation.
using FileHandle = std::intptr_t;
constexpr FileHandle NO_FILE = -1;

// What the open itself learnt of a file that file_open_read opened.
struct OpenedFile {
    bool reads_never_wait;  // a file stored on a disk (file_read_would_wait is false)
    std::uint64_t length;   // its length, as file_length gives it (0 when it has none)
};

// Opens an existing file for reading from its start.  Fails (NO_FILE) when
// the path does not exist, cannot be read, or names a directory.  A FIFO of
// the file system waits for its writer, as a shell redirect does, and then
// delivers what the writer sends.  `facts`, when not null, receives what the
// open learnt of the file.
FileHandle file_open_read(const char* path, OpenedFile* facts = nullptr);

// Why file_open_regular opened nothing.
enum RegularRefusal {
    REFUSED_NONE,        // it opened
    REFUSED_FAILED,      // it cannot be opened (absent, not readable, ...)
    REFUSED_OTHER_KIND,  // a pipe, FIFO, device or directory: to be opened
                         // with file_open_read when its turn comes
    REFUSED_NOT_NOW,     // the process or system is short of descriptors or
                         // memory, or the file is held back for a while (a
                         // lease or lock break pending): an open later, with
                         // fewer files open, may well succeed
};

// Opens an existing regular file for reading from its start, and nothing
// else: never waits, and never opens a pipe, FIFO, device or directory.
// NO_FILE with `why` saying why not.
FileHandle file_open_regular(const char* path, RegularRefusal* why, PathText text = PathText::system);

// Opens a file that a directory search has just found to be a regular file
// for reading, as file_open_regular does but without a look at its kind
// first: the open never waits, and a file that is no regular file by now
// (swapped since the search) is closed again unread, REFUSED_OTHER_KIND.
// `facts`, when not null, receives what the open learnt of the file.
FileHandle file_open_found(const char* path, RegularRefusal* why, OpenedFile* facts = nullptr,
                           PathText text = PathText::system);

// Opens an existing regular file or FIFO for reading from its start, and
// nothing else: a device, socket or directory yields NO_FILE, and its kind is
// known without opening it, so that no device is read (nor waited for).  A
// FIFO waits for its writer, as with file_open_read.  `facts`, when not
// null, receives what the open learnt of the file.
FileHandle file_open_data(const char* path, OpenedFile* facts = nullptr, PathText text = PathText::system);

// Opens an existing file for reading as file_open_read does, except that the
// open itself never waits: a FIFO is open at once, before its writer comes.
// Every file_read of such a file follows a file_wait_readable that said true.
FileHandle file_open_read_now(const char* path);

// Waits at most `timeout_ms` milliseconds for the file to have something to
// read.  True when the next file_read returns without waiting (data, the end
// of the data, or an error), false when the time ran out first.
bool file_wait_readable(FileHandle file, unsigned timeout_ms);

// What tells one file from another: the same value under every name and
// link of a file, another value for every other file.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}

// The identity of the file that `path` names (links followed); false when
// it names none or the system cannot say.
bool file_identity(const char* path, FileIdentity* identity);

// The identity of the file that standard output writes to; false when it is
// no file with one (a pipe, a console) or the system cannot say.
bool output_identity(FileIdentity* identity);

// Creates a file for writing, or empties it when it exists.
FileHandle file_create(const char* path);

// Reads at most `capacity` bytes.  Returns the number of bytes read (never
// waits for more than the first piece that is available, so a slow pipe is
// seen as it delivers), 0 at the end of the data, -1 on an error.
std::int64_t file_read(FileHandle file, void* buffer, std::size_t capacity);

// Reads at most `capacity` bytes of a regular file from byte `offset` on,
// whatever its position; several threads may read one file at once.  Short
// only at the end of the data (or where a read fails further on); 0 at or
// past the end, -1 on an error.
std::int64_t file_read_at(FileHandle file, void* buffer, std::size_t capacity, std::uint64_t offset);

// True when the next file_read may have to wait for data to arrive (a pipe or
// FIFO whose writer has sent nothing yet, a terminal).  False when it returns
// at once: data is waiting, the writer has gone, or the file is stored on a
// disk (such reads never wait for a writer).
bool file_read_would_wait(FileHandle file);

// Writes all `length` bytes; false when any of them could not be written.
bool file_write(FileHandle file, const void* bytes, std::size_t length);

// The current length of an open file in bytes; false when it has none.
bool file_length(FileHandle file, std::uint64_t* length);

// Closes the file; false when the system reports a failure (for a file that
// was written: the data may not have reached it).
bool file_close(FileHandle file);

// ---------------------------------------------------------------------------
// Files written anew: the new file takes the place of the old one whole
// ---------------------------------------------------------------------------

// How a replacement ends when a fatal signal (an interrupt, a termination or
// a hang-up; on Windows also Ctrl-Break and closing the console) ends the
// process first.  Either way an earlier file of that name stays exactly as
// it was and the temporary file goes.  Where there was none, KEEP puts what
// was written so far in its place, DROP leaves no file.  A path written
// itself (see below) keeps what reached it.
enum ReplaceOnSignal { REPLACE_KEEP_ON_SIGNAL, REPLACE_DROP_ON_SIGNAL };

// Opens `path` to be written anew.  Where it can, the data goes to a new
// file of a temporary name in the folder of `path` (ending in the last four
// characters of `path`), which takes the place of `path` only at
// file_replace_commit: an earlier file of that name stays as it was until
// the new one is whole, and two runs into one path never mix their lines.
// Where a rename cannot serve (the path names no regular file, such as a
// device or a FIFO; a symbolic link; a file with several names; a folder that
// takes no new file) the path itself is opened and emptied, as a plain create
// does.  Fails (NO_FILE) wherever a plain create would fail: a directory, a
// file that cannot be written, a missing folder.
// `not_this`, unless NO_FILE, is an open file that `path` must not be: when
// `path` names it (under any spelling or link) nothing is opened, created or
// emptied, and NO_FILE comes back with `*same_file` true.  Where the path
// itself is written, the check is made on the open file before it is
// emptied, so that no rename of another process in between can make it
// empty `not_this`.  A new file keeps the permissions of the one it
// replaces.  One replacement at a time.
FileHandle file_replace_begin(const char* path, ReplaceOnSignal on_signal, FileHandle not_this, bool* same_file);

// Text meant for the file that is not written yet, which a fatal signal
// that keeps the new file is to put in place all the same (a signal that
// drops it needs none of it).  `buffer` holds the bytes that belong at the
// file's offset `written` on (what has been written so far);
// file_replace_progress says how far they go and how much of the file, up
// to `whole_end`, is whole.  On such a signal the bytes up to `whole_end`
// are written and the file is cut there, so that it holds whole text alone.
// False where a signal cannot put it (the path itself is written, or the
// system's handler runs on a thread of its own): the caller then writes
// each whole piece at once.
bool file_replace_hold(FileHandle file, const char* buffer);
void file_replace_progress(FileHandle file, std::uint64_t written, std::uint64_t whole_end);

// Closes the file and puts it in place of the old one.  False when the
// close or the move failed: then nothing of the new file is left, and an
// earlier file of that name stays as it was (a path written in place keeps
// what reached it).
bool file_replace_commit(FileHandle file);

// Closes the file and drops it: an earlier file of that name stays as it
// was (a path written in place keeps what reached it).
void file_replace_abandon(FileHandle file);

// `text` (in the system's character set for names) in UTF-8: a
// NUL-terminated result of at most `capacity` bytes.  False when it does not
// fit whole.
bool path_text_to_utf8(const char* text, std::size_t length, char* out, std::size_t capacity);

// True when `path` names nothing as the system's character set spells it,
// and is valid UTF-8 with a byte beyond ASCII: a name from a system whose
// names are UTF-8, to be opened as such (PathText::utf8).  Always false
// where names are bytes, or where the system's character set is UTF-8: the
// two spellings are one there.
bool path_is_utf8_spelling(const char* path);

// The length of the folder part of a path: everything up to and including its
// last folder separator ('/'; on Windows also '\\', and a drive such as "C:"
// on its own).  0 for a path without one, which names an entry of the current
// folder.  Joining the folder part and a bare name found by find_first in it
// gives the path of that entry.
std::size_t path_folder_length(const char* path);

// ---------------------------------------------------------------------------
// Storage and processors
// ---------------------------------------------------------------------------

// Whether reading several files at once from the storage that holds this open
// file pays: false for a disk that incurs a seek penalty (a rotating disk),
// true for any other and wherever the system cannot say.  The answer is kept
// per device; safe to call from several threads.
bool storage_reads_in_parallel(FileHandle file);

// The number of processors this process may run on (at least 1).
unsigned processors_usable();

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// The stack of every thread that thread_start starts: the programs' threads
// keep their state in static storage and need little stack, whatever the
// process's stack limit says for its main thread.
constexpr std::size_t THREAD_STACK_BYTES = 256 * 1024;

// A thread as its starter keeps it: the record must stay in place until
// thread_join has returned.  Fields meaningful only to the implementation.
struct Thread {
    std::intptr_t handle;
    void (*entry)(void* argument);
    void* argument;
};

// Starts `entry(argument)` on a new thread with a stack of THREAD_STACK_BYTES.
// The new thread takes no asynchronous signal (interrupt, termination,
// hang-up, job control...): those reach the thread that started it, the main
// thread of the programs.  False, with nothing started, when the system
// cannot start another thread (too little memory, too many threads).
bool thread_start(Thread* thread, void (*entry)(void* argument), void* argument);

// Waits until the thread has returned from its entry, and releases it.
void thread_join(Thread* thread);

// Lets the thread run on to its end unwaited (a thread stuck in a read that
// may never return): whatever it uses must stay in place for the rest of the
// process.  The record may be reused afterwards.
void thread_leave(Thread* thread);

// ---------------------------------------------------------------------------
// Directory search by wildcard mask
// ---------------------------------------------------------------------------

constexpr std::size_t FIND_NAME_CAP = 260;  // bare name, NUL included

struct FindMatch {
    bool is_directory;
    bool is_special;           // neither a plain file nor a directory: a FIFO, socket or device
    bool name_inexact;         // the name has no exact form of at most 259 bytes, neither in
                               // the system's character set for names nor in UTF-8, or the
                               // path of the match (mask's folder part and name) is too
                               // long to open, so no path made of it opens this file;
                               // `name` then holds a stand-in, good for its extension and
                               // for showing (in UTF-8 where `name_utf8` says so)
    bool name_utf8;            // the name has no exact form in the system's character set
                               // for names: `name` holds it in UTF-8 (PathText::utf8)
    char name[FIND_NAME_CAP];  // bare name, no directory part
    std::uint64_t size;        // bytes
    std::int64_t write_time;   // calendar time in seconds; -1 when unknown
    bool identity_known;       // the search learnt the file's identity (links followed)
    FileIdentity identity;     // ... which is this
};

struct FindSearch;  // owned by the implementation

// Starts a search for `mask`: an optional directory part and a last
// component with the wildcards '*' and '?'.  Returns the search and the first
// match, or nullptr when nothing matches or the search cannot start.
// Matches come in a reproducible order (names compared with the ASCII letters
// folded to capitals, ties broken bytewise).
FindSearch* find_first(const char* mask, FindMatch* match);

// The next match; false at the end of the search.
bool find_next(FindSearch* search, FindMatch* match);

// Ends the search and releases what it holds.
void find_close(FindSearch* search);

// ---------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------

struct LocalTime {
    int year;    // e.g. 2003
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60
};

// The current calendar time in seconds.
std::int64_t clock_now();

// Breaks a calendar time down to local date and time in the machine's time
// zone; false when it cannot be expressed.
bool clock_local(std::int64_t time, LocalTime* local);

// A steady count of milliseconds, for pacing console output.
std::uint64_t clock_steady_ms();

// ---------------------------------------------------------------------------
// Keyboard and message queue
// ---------------------------------------------------------------------------

// Starts watching the ESC key for the rest of the run.  Whatever this changes
// (a terminal's mode, say) is put back by keys_close and on every way out of
// the process, signals included, and before the process is suspended.  Keys
// that the watch takes from the console and that are no ESC press go back to
// the console's input, in order, when the watch ends, where the system lets
// them.  A run that is not in the console's foreground (a background job)
// leaves the console alone and sees no key.  Where watching means changing
// the mode of a terminal, the watch is kept only when standard input and
// standard output are that one terminal: with the output piped or redirected
// the terminal is left as it is and no key is seen.
void keys_open();

// True when ESC is down now or went down since the previous query.
// Without an interactive console no key is ever seen.
bool escape_pressed();

// Handles whatever the thread's message queue holds; nothing to do where
// there is no such queue.
void drain_messages();

// Puts back what keys_open changed.
void keys_close();

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

// Writes bytes to standard output as they are ("\n" becomes the console's
// line end where the system has another one).
void console_write_raw(const char* bytes, std::size_t length);

// The number of columns the console takes to show `length` bytes of text
// as the system hands names over.  In a multibyte console encoding a
// character counts as wide as it is shown (a wide East Asian character two,
// a combining mark none); a byte that is not valid there counts one.  In a
// single-byte encoding every byte is one column.
std::size_t console_columns(const char* text, std::size_t length);

// Converts a text held in the ANSI code page 1251 (the programs' Russian
// messages) into the console's text: one that console_write_raw shows
// right, on an interactive console whatever code page it shows, and in a
// pipe or file in the console's encoding.  Writes a NUL-terminated result
// of at most `capacity` bytes, cutting it where it does not fit (before a
// character that does not fit whole).  Not for the checksum programs'
// console (console_text_in_ansi).
void console_text_from_ansi(const char* text, char* out, std::size_t capacity);

// Converts a command-line argument for display on the console, with the same
// bounds as above.
void console_text_from_argument(const char* argument, char* out, std::size_t capacity);

// True when UTF-8 text (a name in UTF-8) reaches the console only by
// console_write_utf8_raw: the console shows its own text by its characters
// from a code page that is not UTF-8.  False where UTF-8 bytes go in the
// console's own text as they are.
bool console_utf8_apart();

// Writes UTF-8 text to standard output: to an interactive console by its
// characters, elsewhere as its bytes ("\n" as with console_write_raw).
void console_write_utf8_raw(const char* bytes, std::size_t length);

// ---------------------------------------------------------------------------
// Console as a terminal shows it
// ---------------------------------------------------------------------------

// True when standard output is an interactive terminal (a console window),
// false for a pipe, a file or a device.  The same answer for the whole run.
bool console_is_terminal();

// The number of columns of that terminal now; 0 when standard output is no
// terminal or the terminal does not say.
unsigned console_width();

// True when the text that reaches the terminal is taken as UTF-8, so that a
// C1 control character (U+0080 to U+009F) can reach it.
bool console_text_is_utf8();

enum class ConsoleColour { plain, red, yellow };

// What is written from now on shows in `colour` (plain: as the terminal shows
// text by default).  Only for a terminal; text already handed to
// console_write_raw keeps the colour it had.
void console_show_colour(ConsoleColour colour);

// From now on the console text is held in the system's ANSI code page, the
// one in which the directory search hands names over: a console window that
// shows another code page is given it by its characters.  Output to a pipe or
// a file keeps its bytes.
void console_text_in_ansi();

// ---------------------------------------------------------------------------
// Command lines and listings of other systems
// ---------------------------------------------------------------------------

// The wildcard mask that matches every file, as a user types it on this
// system's command line so that it reaches the program unexpanded.
const char* every_file_mask_as_typed();

// For a listed path that names nothing here: the same path with the folder
// separator of another system ('\\') replaced by this system's.  Writes it
// to `out` (a NUL-terminated text of at most `capacity` bytes) and returns
// true when there is such a spelling, the path names nothing as written, and
// the spelling fits; false otherwise (always where '\\' already separates
// folders).
bool path_other_spelling(const char* path, char* out, std::size_t capacity);

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// Prepares the process for a run; every program calls it once, first.
// Afterwards a write that the system refuses (a console pipe closed early, a
// file grown past the process's size limit) fails like any failed write
// instead of ending the process.
void process_start();

// The status the process reports for a program result.  A failure must never
// wrap round to success where the system keeps only a few bits of it.
int exit_status(int result);

}  // namespace plat
