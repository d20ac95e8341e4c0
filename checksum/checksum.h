// The checksum listing programs: the driver shared by LumoMD5 and LumoSFV,
// parameterised by a ListingVariant and bound to a DigestEngine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "text_file.h"

// ---------------------------------------------------------------------------
// Capacities
// ---------------------------------------------------------------------------

constexpr int MAX_FILES = 100;              // rows of one run
constexpr std::size_t NAME_CAP = 260;       // a name of at most 259 characters and its NUL
constexpr std::size_t LINE_CAP = 512;       // one listing line, or one result text
// The path a run opens for a row: a folder part as long as the systems take
// (4095 characters on Linux), the name and its NUL.
constexpr std::size_t OPEN_PATH_CAP = 4096 + NAME_CAP;
constexpr unsigned RESULT_COLUMNS = 79;     // result lines are padded to this width
constexpr unsigned PROGRESS_DOTS = 79;      // a pass paces its dots by size / 79

// ---------------------------------------------------------------------------
// Digests and engines
// ---------------------------------------------------------------------------

struct Digest {
    unsigned char md5[16];   // LumoMD5: the 16 digest bytes
    std::uint32_t crc;       // LumoSFV: the CRC-32 value
};

// Room for any engine's running state.
struct EngineState {
    alignas(16) unsigned char storage[256];
};

// A digest engine as the pass drives it.
struct DigestEngine {
    void (*begin)(EngineState* state);
    void (*feed)(EngineState* state, const unsigned char* bytes, std::size_t length);
    void (*finish)(EngineState* state, Digest* digest);
    // For an engine that digests a run apart from what precedes it (null
    // otherwise): a piece is begun with begin_piece and fed, and `join`
    // appends it, `piece_length` bytes, to a state fed up to the run.
    void (*begin_piece)(EngineState* piece);
    void (*join)(EngineState* state, const EngineState* piece, std::uint64_t piece_length);
    // For an engine that digests several streams side by side in blocks of
    // `group_block` bytes (0 and nulls otherwise):
    //   group_worth  how many streams are worth digesting together on this
    //                processor (1: none, each alone is as fast);
    //   group_gap    the bytes a state needs fed before it is at a block
    //                boundary (0: it is at one);
    //   group_feed   `blocks` whole blocks at data[i] into each of the
    //                `streams` states[i], every one at a block boundary.
    std::size_t group_block;
    std::size_t (*group_worth)();
    std::size_t (*group_gap)(const EngineState* state);
    void (*group_feed)(EngineState* const* states, const unsigned char* const* data, int streams,
                       std::size_t blocks);
};

// The engines of the two programs (engine_md5.cpp, engine_crc32.cpp).
extern const DigestEngine MD5_ENGINE;
extern const DigestEngine CRC32_ENGINE;

// ---------------------------------------------------------------------------
// The constants in which the two programs differ
// ---------------------------------------------------------------------------

constexpr std::size_t DIGEST_TEXT_CAP = 33;  // the longest digest text (32 digits) and its NUL
// A damaged value is read when it has at most this many characters (the
// longest digest text of the common tools, SHA-512's 128 digits), and kept
// with its NUL for the BAD line.
constexpr std::size_t DAMAGED_VALUE_MAX = 128;
constexpr std::size_t DAMAGED_VALUE_CAP = DAMAGED_VALUE_MAX + 1;

// What a variant's read_entry tells of an entry line.
struct ListedEntry {
    char* name;                 // inside the line, which read_entry may rewrite
    std::size_t name_length;    // at least 1
    // The spelling to take where the name as written names nothing (a part
    // of the name, at least 1 character), or null.
    const char* other_name;
    std::size_t other_length;
    // A value that stands where the digest belongs but is none (too few or
    // too many digits, a letter for a digit): its text as listed, at most
    // DAMAGED_VALUE_MAX characters; null when the digest is sound.
    const char* damaged_value;
    std::size_t damaged_length;
    Digest digest;              // a sound entry's digest
    bool comment;               // read_entry said no entry: the line is a comment of the layout
};

struct ListingVariant {
    const char* extension;            // compared in small letters: ".md5"
    const char* default_listing;      // "CHECK.MD5"
    const char* name_version;         // "LumoMD5 v1.0", in the listing header
    const char* usage[4];             // the example's "%s": the every-file mask as typed here
    const char* create_announcement;  // "Creating MD5-file '%s'\n"
    const char* write_failure;        // "Can't write MD5-file '%s'. Aborting\n"
    const char* verify_announcement;  // "Checking MD5-file: '%s'\n"
    const char* read_failure;         // "Can't read MD5-file '%s'. Aborting\n"

    // The entry layout and the digest's text, bound to the variant's engine.
    bool name_first;  // an entry line begins with the name (so ';' first would read as a comment)
    // The digest as the result and entry lines show it; `out` holds
    // DIGEST_TEXT_CAP bytes.
    void (*format_digest)(const Digest& digest, char* out, std::size_t capacity);
    bool (*same_digest)(const Digest& a, const Digest& b);
    // The verify run's BAD text: name, computed digest and the expected
    // digest's text (as format_digest gives it, or a damaged value as listed).
    void (*mismatch_text)(const char* name, const Digest& computed, const char* need, char* out,
                          std::size_t capacity);
    void (*write_entry)(plat::TextWriter* listing, const char* name, const Digest& digest);
    // One listing line without its "\n" and the CRs before it (not a ';'
    // comment, not empty, no NUL in it): true when it is an entry, told in
    // `entry` (false with `entry->comment` set for a comment line of the
    // layout, such as '#' first).
    bool (*read_entry)(char* line, std::size_t length, ListedEntry* entry);
};

extern const ListingVariant LUMO_MD5_VARIANT;
extern const ListingVariant LUMO_SFV_VARIANT;

// ---------------------------------------------------------------------------
// The rows of one run
// ---------------------------------------------------------------------------

struct FileEntry {
    char name[NAME_CAP];       // as listed: a bare name when it was collected by a mask
    const char* folder;        // the folder part of the mask that found it (`folder_length`
    std::size_t folder_length; // characters of that argument, alive for the whole run); 0 otherwise
    std::uint64_t size;        // bytes
    std::int64_t write_time;   // calendar seconds, -1 when unknown
    bool found_regular;        // a directory search found it a regular file just now
    bool name_utf8;            // `name` is in UTF-8 (plat::PathText::utf8), not in the
                               // system's character set for names; the folder part is in
                               // the latter either way
    Digest expected;           // filled by the listing reader
    // The listing reader: a damaged value as listed, which no file matches;
    // empty when `expected` holds the listed digest.
    char damaged_value[DAMAGED_VALUE_CAP];
};

constexpr int LEFT_OUT_CAP = 20;  // left-out names the create run names one by one

struct FileTable {
    int count;
    bool turned_away;          // a file or entry was left out because the table was full
    // The files left out that way (also those whose path is too long to
    // open): how many, and the names of the first LEFT_OUT_CAP of them.
    int left_out_count;
    char left_out[LEFT_OUT_CAP][NAME_CAP];
    bool left_out_utf8[LEFT_OUT_CAP];  // that name is in UTF-8
    // Every row's name is in UTF-8, and the listing is written in UTF-8 with
    // a byte order mark (or was read so).
    bool names_utf8;
    FileEntry rows[MAX_FILES];
};

// The path to open for a row: its folder part joined to its name, in the
// row name's character set (a UTF-8 name takes its folder part in UTF-8).
// Writes a NUL-terminated text of at most `capacity` bytes; a path that does
// not fit is cut, and false says that it must not be opened (it could name
// another file).
bool row_open_path(const FileEntry& row, char* out, std::size_t capacity);

// ---------------------------------------------------------------------------
// Command line and collection
// ---------------------------------------------------------------------------

void show_usage(const ListingVariant& variant);
bool is_listing_name(const ListingVariant& variant, const char* text);

// A command line of one argument that names a regular file which reads as a
// listing of the variant's kind, whatever its name (every line blank, a
// comment or an entry the verify run reads, at least one entry): that
// argument, to be checked.  Null for any other command line.
const char* lone_listing(const ListingVariant& variant, int argc, const char* const* argv);

// Expands every argument that is not a listing name as a file mask into the
// table.  Returns true when such an argument was met (the create run).
bool collect_files(const ListingVariant& variant, int argc, const char* const* argv, FileTable* table);

// The files the run writes to, which the collection leaves out: names the
// listing path (before collect_files); then is_run_output says whether the
// match `name` in the folder part `folder` (of `folder_length` characters),
// of `identity` (null: looked up by path), is the listing under another name
// or link, or standard output's file.
void run_outputs_note(const char* listing_path);
bool is_run_output(const char* folder, std::size_t folder_length, const char* name,
                   const plat::FileIdentity* identity);

// After a collection that left names out: the message that says so, then
// one line per left-out name (control characters shown as '?', wherever the
// output goes), the names beyond LEFT_OUT_CAP as a count.  Nothing otherwise.
void show_left_out(const FileTable& table);

// After the collection: where some row's name is in UTF-8 (it has no exact
// form in the system's character set), every row's name is put in UTF-8 and
// the table's names_utf8 set, so that the listing is written in UTF-8 as a
// whole; a name whose UTF-8 form does not fit a row is left out.  A table
// whose names all are in the system's character set stays as it is.
void names_to_utf8_where_needed(FileTable* table);

// Before the verify run: a listed name (of a listing not read as UTF-8) that
// names nothing as the system spells names but is valid UTF-8 beyond ASCII
// is taken as UTF-8 (plat::path_is_utf8_spelling).
void listed_names_spelled(FileTable* table);

// The whole program: command line, collection, one run.  Returns the status.
int checksum_main(const ListingVariant& variant, const DigestEngine& engine, int argc, const char* const* argv);

// ---------------------------------------------------------------------------
// Digest pass and result line
// ---------------------------------------------------------------------------

// Set by a pass that saw ESC; cleared by each run before its per-file loop.
extern int aborted;

// Where a pass reports its progress moments.
struct PassConsole {
    void* context;
    bool (*escape)(void* context);   // ESC down now or since the previous query
    void (*drain)(void* context);    // the message queue
    void (*dot)(void* context);      // one progress dot
    void (*idle)(void* context);     // before a wait for digesting threads (may be null)
};

// Where a pass takes its bytes, and its progress moments.
struct PassIo {
    void* context;
    std::int64_t (*read)(void* context, unsigned char* buffer, std::size_t capacity);  // >0 bytes, 0 end, <0 error
    PassConsole console;
};

// How a digest pass ended.  A read that fails is counted like the read that
// meets the end (its progress moment, and an ESC seen there, come first).
enum PassOutcome {
    PASS_DIGESTED,     // read to its end: the digest of every byte
    PASS_ESCAPED,      // ESC at a progress moment: `aborted` is set
    PASS_READ_FAILED,  // a read failed: the file's content is not known
    PASS_NOT_OPENED,   // (rows_digest only) the file could not be opened: no pass
};

struct PassResult {
    PassOutcome outcome;
    const Digest* digest;  // PASS_DIGESTED only (null otherwise): valid until the next pass
};

// The schedule of a pass's progress moments, shared by every pass: reads
// are counted from 1, the one that meets the end (or fails) included, and
// every progress_interval-th read is a moment.  At a moment
// progress_moment drains the message queue, asks ESC (false: stop) and
// writes a dot, the first PROGRESS_DOTS times (`dots` counts them).
std::uint64_t progress_interval(std::uint64_t expected_size);
bool progress_moment(const PassConsole& io, unsigned* dots);

// The pass over any byte source, reading into `buffer`.  The digest lives in
// one process-wide area that the next completed pass overwrites.  However
// many bytes it reads, a pass writes at most PROGRESS_DOTS dots (its moments,
// with their ESC queries, go on).
PassResult digest_pass_with(const PassIo& io, std::uint64_t expected_size, const DigestEngine& engine,
                            unsigned char* buffer, std::size_t capacity);

// The pass over an open data file.  A pass that completes or fails to read
// closes the file; after an ESC it stays open.  `reads_never_wait`: the
// file is known to be stored on a disk, so the pass never asks whether a
// read would wait.
PassResult DigestPass(plat::FileHandle stream, std::uint64_t expected_size, const DigestEngine& engine,
                      bool reads_never_wait = false);

// The console's side of a pass: ESC, the message queue, the dots (the one
// place where they are written); `idle` lets held console output go out.
PassConsole console_pass_console();

// Opens a row's data file for reading: the one place where a row's file is
// opened.  `regular_only`: a regular file and nothing else, never waiting
// (`why` then says why nothing opened); otherwise any kind but a directory,
// waiting for a FIFO's writer (`why` may be null; `facts`, when not null,
// receives what the open learnt of the file).
plat::FileHandle open_data_file(const FileEntry& row, bool regular_only, plat::RegularRefusal* why,
                                plat::OpenedFile* facts = nullptr);

// The rows of one run, taken in order (rows.cpp): rows_begin prepares
// the threads that digest ahead (none on one processor), rows_digest opens a
// row when its turn comes and runs its digest pass as DigestPass does
// (setting `aborted` at an ESC), and rows_end drops whatever is under way
// and ends the threads.  The pass expects the size the collection found
// (`length` null), or the opened file's length, which `length` receives.  Every run that called
// rows_begin calls rows_end on each way out.  The record is the run's, kept
// where it outlives the run (a reader left behind may still look at it).
struct RunRows {
    const FileTable* table;
    const DigestEngine* engine;
    int lanes;                   // when they start
    bool grouped;                // ... digested by one group digester
    std::uint64_t bytes_here;    // bytes of the rows read here so far
    bool piped;                  // lanes run
    bool on_caller;              // the row under way is read here, not by a lane
    plat::FileHandle own_file;   // ... opened here
    bool own_on_disk;            // ... a file on a disk, whose reads never wait
};
void rows_begin(RunRows* run, const FileTable& table, const DigestEngine& engine);
PassResult rows_digest(RunRows* run, int row, std::uint64_t* length);
void rows_end(RunRows* run);

// What a result line says of its file.
enum ResultKind { RESULT_DIGEST, RESULT_OK, RESULT_BAD, RESULT_MISS, RESULT_SKIP };

// Writes the text, blanks up to column 79 and a line end.  The text begins
// with the file's name, `name_length` bytes, which a terminal is shown with
// its control characters as '?'; there BAD and MISS also show in red and SKIP
// in yellow, and a terminal narrower than 80 columns is padded to one column
// short of its width.
// `name_utf8`: the name is in UTF-8 (console_write_name_utf8).
void show_result_line(const char* text, std::size_t name_length, ResultKind kind, bool name_utf8 = false);

// ---------------------------------------------------------------------------
// Listing files
// ---------------------------------------------------------------------------

void write_listing_head(plat::TextWriter* listing, const ListingVariant& variant, const FileTable& table);
void write_listing_entry(plat::TextWriter* listing, const ListingVariant& variant, const char* name,
                         const Digest& digest);

// Reads the listing to its end into the table; returns the number of rows.
// A UTF-8 byte order mark at the start is passed over, and sets `names_utf8`:
// the names are then read as UTF-8.
int read_listing(plat::TextReader* listing, const ListingVariant& variant, FileTable* table);

// How the listing reader takes one line.
enum ListingLine {
    LISTING_LINE_PASSED_OVER,  // empty, blanks alone, or a comment
    LISTING_LINE_ENTRY,        // an entry, told in `entry`
    LISTING_LINE_FOREIGN,      // no line of the layout (another layout, UTF-16 text, ...)
};

// Judges one line as text_read_line gave it (`length` bytes, its "\n"
// included), which it may rewrite.  On the listing's `first` line a UTF-8
// byte order mark is passed over, and `*bom` says whether there was one.
ListingLine read_listing_line(const ListingVariant& variant, char* line, std::size_t length, bool first,
                              bool* bom, ListedEntry* entry);

// Whether `text` of `length` characters, standing where a layout's digest
// stands, reads as a damaged value of at most `max_length` characters (not
// above DAMAGED_VALUE_MAX): ASCII letters and digits only, more than half of
// them hexadecimal digits.  (Words and names fail it; a layout tells a
// sound digest first.)
bool reads_as_damaged_value(const char* text, std::size_t length, std::size_t max_length);

// The verify run's verdict on a row whose file was digested: RESULT_OK, or
// RESULT_BAD with its text in `out`.  A row with a damaged value is BAD,
// with that value as the expected one.
ResultKind listed_verdict(const ListingVariant& variant, const FileEntry& row, const Digest& computed, char* out,
                          std::size_t capacity);

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

int run_create(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path);
int run_verify(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path);
