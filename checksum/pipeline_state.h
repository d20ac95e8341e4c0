// The digesting threads' shared state (pipeline.cpp, pipeline_lane.cpp,
// pipeline_split.cpp).
//
// Three kinds of wait point (see wait_point.h), each guarding the fields
// listed under it:
// - the pipeline's `point`: the claims (next row, row under way), every
//   row's state and byte count, what the caller waits for, and each reader's
//   place (running, inside a read, ended).  The caller and every reader wait
//   on it.
// - each lane's `own_point`: the lane's ring.  Its reader and digester wait
//   on it.  With one group digester for all lanes (`grouped`), every lane's
//   ring is guarded by the mutex of the pipeline's `group_point`, which also
//   guards which lanes it serves: the group digester waits on `group_point`,
//   each reader on its lane's `own_point` (sharing that mutex), so that a
//   slot released wakes that lane's reader alone.
// - each helper's `point`: the blocks a lane's reader allows its helper to
//   read and those the helper has answered.  The two wait on it.
// `stop` is stored under every point and also polled by the threads between
// their steps; nobody sleeps on it but through a point.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <thread>

#include "pipeline.h"
#include "wait_point.h"

// A row's course: WORK_WAITING until a lane has opened it, or WORK_REFUSED
// when it did not (`refusal` says why), WORK_READING while it is read,
// WORK_READ_ALL once the end was read (its last blocks still in the ring),
// WORK_DONE once the digest is there; or WORK_READ_FAILED when a read
// failed.  Only these moves are made: WAITING to READING or REFUSED,
// READING to READ_ALL, DONE or READ_FAILED, READ_ALL to DONE.
enum WorkState {
    WORK_WAITING,
    WORK_READING,
    WORK_READ_ALL,
    WORK_DONE,
    WORK_READ_FAILED,
    WORK_REFUSED,
};

// Whether the row's byte count is final: read to its end, or to a failed read.
inline bool count_final(int state) {
    return state == WORK_READ_ALL || state == WORK_DONE || state == WORK_READ_FAILED;
}

struct RowWork {
    // Under the pipeline's point: the claiming lane's reader (its digester
    // for WORK_DONE) writes, the caller reads.
    int state = WORK_WAITING;
    std::uint64_t bytes = 0;   // bytes read so far
    std::uint64_t length = 0;  // written with WORK_READING (or by the caller before the start)
    plat::RegularRefusal refusal = plat::REFUSED_NONE;  // written with WORK_REFUSED
    // The claiming lane's: its reader begins it, then its digester (or the
    // reader alone, for a short or split row) feeds and finishes it.
    EngineState engine;
    Digest digest;  // written before WORK_DONE, read by the caller after
};

// A filled ring slot: a block of a row, or (length 0) the row's end.
struct Slot {
    int row;             // written by the reader before `produced` counts the slot,
    std::size_t length;  // read by the digester after that
};

// A lane's further readers, for a long row read at several offsets at once.
// With n - 1 helpers the row's blocks go round in rounds of n: block 0 of
// each round is the lane's reader's, block j the j-th helper's.  Each reads
// its block into a block of its own that stays in its processor's cache and
// digests it there as a piece; the reader feeds its own block and joins the
// helpers' pieces on in block order.  The reader lets each helper run up to
// HELPER_AHEAD blocks ahead of the piece it joins next.  Helpers are started
// by the reader at the first such row and joined by it when it ends; the
// reader waits for every block it allowed before it goes on, so the helpers
// are idle whenever the reader is not inside a split row.
constexpr int HELPER_AHEAD = 4;

struct Helper {
    plat::Thread thread;         // the lane's reader alone
    unsigned char* block = nullptr;  // the helper's own block: set before it starts
    int number = 0;                  // its place among the lane's helpers (1 on): ditto
    WaitPoint point;
    // Under `point`.  The row's place: the reader writes them, with
    // `allowed`, while the helper is idle (answered == allowed); the helper
    // reads them once `allowed` has grown.
    plat::FileHandle file = plat::NO_FILE;
    std::int64_t row_base = 0;  // the count of blocks allowed when the row began
    int position = 0;           // its block in each round (1 to round - 1)
    int round = 0;              // blocks in a round
    std::int64_t allowed = 0;   // blocks it may read: the reader writes
    std::int64_t answered = 0;  // blocks read and digested: the helper writes; answered <= allowed
    bool quit = false;          // the reader writes
    // Block m's read and its digest as a piece, in slot m % HELPER_AHEAD:
    // the helper writes them before `answered` counts the block, the reader
    // reads them after, and allows block m + HELPER_AHEAD only once it has.
    std::int64_t got[HELPER_AHEAD] = {};
    EngineState piece[HELPER_AHEAD];
};

// Where a lane's reader is, for pipeline_finish (which may leave a reader
// behind inside a read that does not return).
enum ReaderPlace { READER_RUNS, READER_IN_IO, READER_ENDED };

// The ring counts its slots in two sequences that only grow: produced by
// the reader, released by the digester once fed to its row's engine;
// released <= produced <= released + ring_slots at all times.  Slot n of a
// sequence is slots[n % ring_slots], its block g_pool[ring_base + n % ring_slots].
struct Lane {
    // Set by the caller before the lane's threads start; read-only after.
    plat::Thread reader;
    plat::Thread digester;  // not started when the lanes are grouped
    int index = 0;
    int ring_slots = 0;
    int ring_base = 0;

    ReaderPlace place = READER_RUNS;  // under the pipeline's point: the reader writes, the caller reads

    // The ring's reader waits on own_point (which the digester's releases
    // wake), its digester on digester_point(lane) (which the reader's fills
    // wake): own_point too, or, grouped, the group's point, whose mutex
    // own_point then shares.
    WaitPoint own_point;
    // Under the ring's points.
    std::int64_t produced = 0;  // the reader writes
    std::int64_t released = 0;  // the digester writes
    int ends_filled = 0;        // row-end slots produced and not yet released: both write
    bool reader_done = false;   // the reader writes (or the caller, for a reader that did not start)
    Slot slots[PIPELINE_RING_CAP];
    // The reader's alone: `produced`, and `released` as it saw it last.
    std::int64_t mine_produced = 0;
    std::int64_t seen_released = 0;

    Helper helpers[PIPELINE_HELPER_CAP];
    int last_row = -1;           // the reader's alone: the row it took last (rows are taken in order)
    int helpers_started = 0;     // ditto
    bool helpers_tried = false;  // ditto: they are started once a run
};

struct Pipeline {
    // Set by the caller before the threads start; read-only while they run.
    RowSource source;
    const DigestEngine* engine;
    int rows;
    plat::FileHandle first_file = plat::NO_FILE;  // for lane 0: a row opened by the caller
    int first_row = 0;                            // ... which row
    int helpers_per_lane = 0;                     // further readers of a long row
    bool grouped = false;                         // one group digester serves every lane

    // When grouped: the group digester, which feeds the filled slots of all
    // lanes' rings, whole blocks of several rows at once (pipeline_group.cpp).
    plat::Thread group_digester;  // the caller's alone
    WaitPoint group_point;
    // Under `group_point`: the caller writes, the group digester reads.
    int group_lanes = 0;        // lanes 0 to group_lanes - 1 have their reader running (or ended)
    bool group_sealed = false;  // no further lane starts

    // The caller's alone.
    int lanes = 0;
    bool running = false;
    bool left_behind = false;  // a reader was left in a read: never start again
    std::thread::id caller;    // the thread that started the pipeline
    int opened = -1;           // the last row whose opening the caller asked for
    bool pass_due = false;     // ... which was opened for a lane's reading and not yet passed

    WaitPoint point;
    // Under `point`.
    int rows_ahead = 0;          // the caller writes, readers read
    int next_row = 0;            // the next row to claim: readers write
    int current = 0;             // the row under way: the caller writes
    bool claims_closed = false;  // no further row is opened ahead: a reader writes
    bool finishing = false;      // the caller waits for the readers to end: the caller writes
    // What the caller sleeps for: row `caller_row` to have read
    // `caller_bytes` bytes (or to change its state).  The caller writes.
    int caller_row = -1;
    std::uint64_t caller_bytes = 0;
    RowWork work[MAX_FILES];

    // Stored under every point by the caller; read anywhere.
    std::atomic<bool> stop{false};

    Lane lane[PIPELINE_LANE_CAP];
};

extern Pipeline& g_pipeline;

// Where a lane's digester waits, and what the lane's reader wakes when it
// fills a slot or is done: the lane's own point, or the group digester's.
inline WaitPoint& digester_point(Lane& lane) {
    return g_pipeline.grouped ? g_pipeline.group_point : lane.own_point;
}

extern unsigned char g_pool[PIPELINE_POOL_BLOCKS][PIPELINE_BLOCK_CAP];
extern unsigned char g_own[PIPELINE_LANE_CAP][PIPELINE_BLOCK_CAP];

// pipeline.cpp: what the lanes tell the caller.  Each takes the pipeline's
// point.
void publish_state(int row, WorkState state);
void publish_refusal(int row, plat::RegularRefusal refusal);
// With `out_of_io`, that lane's reader is also out of its read.
void publish_bytes(int row, std::uint64_t bytes, Lane* out_of_io = nullptr);
void set_place(Lane& lane, ReaderPlace place);

// A reader inside an open, read or close of the source (or waiting for a
// helper's read), for pipeline_finish.
struct InIo {
    Lane& lane;
    explicit InIo(Lane& inside) : lane(inside) { set_place(lane, READER_IN_IO); }
    ~InIo() { set_place(lane, READER_RUNS); }
    InIo(const InIo&) = delete;
    InIo& operator=(const InIo&) = delete;
};

// pipeline_lane.cpp: a lane's two threads.
void reader_main(void* lane_record);
void digester_main(void* lane_record);
void end_digester(Lane& lane);
void close_row(Lane& lane, plat::FileHandle file);
// Whether a sleeping digester may go on for this lane.  Under the lane's point.
bool digester_may_go(const Lane& lane);
// The digester's release of the lane's slots up to `released` (the last
// released one a row's end slot when `end`), which wakes the reader when it
// may go on.
void release_slots(Lane& lane, std::int64_t released, bool end);
// The digester's part at a row's end slot: the digest finished unless a
// read failed.
void finish_row(int row);

// pipeline_group.cpp: the group digester of grouped lanes.
void group_digester_main(void* unused);

// pipeline_split.cpp: a long row read by a lane's reader and its helpers.
int helpers_ready(Lane& lane);
void helpers_end(Lane& lane);
void read_row_split(Lane& lane, int row, plat::FileHandle file, int helpers);
