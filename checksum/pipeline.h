// Digesting ahead: while the console shows the file under way, a fixed set of
// threads reads and digests the files of the following rows, and the file
// under way itself with its reading and digesting overlapped.
//
// The threads come in lanes.  A lane's reader claims rows in row order, opens
// each (regular files only) and reads it in blocks; its digester feeds the
// blocks to the engine while the reader fetches the next ones.  A file of at
// most one block is read and digested by the reader alone.  Rows are claimed
// at most a few per lane ahead of the row under way, and a file on storage
// where parallel reading does not pay (a rotating disk) is read only when its
// turn has come.  Storage is fixed: the pool of blocks and one record per
// row; nothing is allocated once the threads run.
//
// The console side stays on the calling thread: the progress moments of a
// row are a pure function of the bytes read and the expected size, so the
// caller replays them from the byte count that the reader publishes, waiting
// where the reader has not got that far, and queries ESC at each of them as
// the single-threaded pass does.  One pipeline at a time; its functions are
// called from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum.h"
#include "platform.h"

constexpr int PIPELINE_LANE_CAP = 16;                    // lanes at most, whatever the processors
constexpr std::size_t PIPELINE_BLOCK_CAP = 128 * 1024;  // one read
constexpr int PIPELINE_POOL_BLOCKS = 96;                // blocks shared out among the lanes' rings
constexpr int PIPELINE_RING_CAP = 32;                   // blocks of one lane's ring at most
constexpr int PIPELINE_ROWS_AHEAD_PER_LANE = 2;         // rows claimed ahead of the row under way
constexpr std::uint64_t PIPELINE_SPLIT_BYTES = 8u << 20; // rows this long may be read by several threads
constexpr int PIPELINE_HELPER_CAP = 3;                   // further readers of one lane's long row

// How a lane's open of a row came out, and what the caller learns of it,
// is the platform's plat::RegularRefusal: REFUSED_NONE, open, to be read by
// the lanes; REFUSED_FAILED, it cannot be opened; REFUSED_OTHER_KIND, a
// pipe, device or the like, which the caller opens at its turn;
// REFUSED_NOT_NOW, short of descriptors or memory or a lease break pending:
// the caller opens it at its turn, and the lanes open no further row (the
// caller drops them).

// Where the lanes take the rows' bytes: the data files in the programs, a
// script in the tests.
struct RowSource {
    void* context;
    // Opens a regular file only, without waiting; its length (0 when unknown).
    plat::RegularRefusal (*open)(void* context, int row, plat::FileHandle* file, std::uint64_t* length);
    std::int64_t (*read)(void* context, plat::FileHandle file, unsigned char* buffer, std::size_t capacity);
    // Reads from `offset` on, whatever the file's position (two threads at
    // once on one file); null where a row can only be read in order.
    std::int64_t (*read_at)(void* context, plat::FileHandle file, unsigned char* buffer, std::size_t capacity,
                            std::uint64_t offset);
    void (*close)(void* context, plat::FileHandle file);
    bool (*reads_in_parallel)(void* context, plat::FileHandle file);
};

// How many lanes a run of `rows` rows gets on `processors` processors; 0 (no
// thread at all) on one processor.
int pipeline_lanes(unsigned processors, int rows);

// For an engine that digests several streams side by side, where that pays
// on this processor: how many lanes a run of `rows` rows gets on
// `processors` processors when one group digester serves them all (as many
// as the engine groups, up to PIPELINE_LANE_CAP and the rows); 0 where lanes
// with a digester each do better, and on one processor.
int pipeline_group_lanes(unsigned processors, int rows, const DigestEngine& engine);
constexpr int PIPELINE_GROUP_MIN_LANES = 3;

// Starts up to `lanes` lanes (1 to PIPELINE_LANE_CAP) over rows `first` to
// rows - 1, each a reader and a digester.  `first_file`, when not NO_FILE,
// is row `first` already opened (a regular file of `first_length` bytes),
// which the first lane takes on.  With `helpers_per_lane` (processors to
// spare; at most PIPELINE_HELPER_CAP), a row of PIPELINE_SPLIT_BYTES or more
// on storage that reads in parallel, for an engine that digests in pieces,
// is read by its lane's reader and that many helpers at once, each taking
// every n-th block (`source.read_at`), and digested in block order.
// With `grouped`, for an engine with a group feed, the lanes have no
// digester of their own: one group digester feeds all their blocks, several
// rows' at once (or, with none to start, each lane its own).
// Returns the number of
// lanes that run: a lane whose threads cannot all start is not used, and
// none after it.  With 0 nothing runs and `first_file` stays the caller's;
// pipeline_finish is then not needed.  Also 0 once a lane has been left
// behind in a read that did not return (see pipeline_finish).
int pipeline_start(const RowSource& source, const DigestEngine& engine, int rows, int lanes, int first,
                   plat::FileHandle first_file, std::uint64_t first_length, int helpers_per_lane,
                   bool grouped = false);

// The row's turn has come (rows are taken in order, each once): waits until
// it has been opened.  REFUSED_OTHER_KIND and REFUSED_NOT_NOW: the lanes
// left it to the caller; after REFUSED_NOT_NOW the caller calls
// pipeline_finish and goes on
// without the lanes.
plat::RegularRefusal pipeline_opening(int row, std::uint64_t* length);

// The digest pass over an opened row, as the console shows it: the moments
// of `expected_size` replayed through `io` (`idle` called before every
// wait), as digest_pass_with would have them over the same bytes
// (PASS_ESCAPED leaves `aborted` to the caller).  The digest stays
// valid until the pipeline starts again.
PassResult pipeline_pass(int row, std::uint64_t expected_size, const PassConsole& io);

// Drops whatever is under way and waits for the threads to end.  A reader
// still inside a read or open PIPELINE_GRACE_MS after that (a hung network or
// FUSE file) is left to end by itself: the run need not wait for a result it
// no longer wants, and no pipeline starts again in this process.
void pipeline_finish();

constexpr unsigned PIPELINE_GRACE_MS = 200;
