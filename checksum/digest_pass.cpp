// The digest pass: one file's bytes through the engine, a row of progress
// dots paced by the expected size, and the ESC abort.
//
// The pass behaves exactly as if it read one byte at a time: each read,
// the one that meets the end of the data included, adds 1 to a counter, and
// the read that takes the counter past size / 79 is a progress moment (the
// message queue is drained, ESC is queried, a dot is written).  It reads in
// large blocks, though, and hands each block to the engine in one call, so
// the runs of bytes between moments cost nothing extra.
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "pipeline.h"
#include "platform.h"

int aborted = 0;

namespace {

constexpr std::size_t PASS_BUFFER_CAP = 256 * 1024;

Digest g_result;

// A progress moment: false when ESC says stop.  `dots` counts the pass's
// dots; past PROGRESS_DOTS the moments go on without one.
bool progress_moment(const PassIo& io, unsigned* dots) {
    io.drain(io.context);
    if (io.escape(io.context)) return false;
    if (*dots < PROGRESS_DOTS) {
        io.dot(io.context);
        ++*dots;
    }
    return true;
}

// Dots are collected and handed on before each read, the one place where
// the pass may have to wait: the dots of one block take the engine well under
// a few milliseconds, and a small file's 79 dots cost no clock reading each.
// Before a read that may wait (a slow pipe) whatever is held goes out at
// once, so no dot stays unseen while the read waits.
std::int64_t file_source(void* context, unsigned char* buffer, std::size_t capacity) {
    plat::FileHandle file = *static_cast<plat::FileHandle*>(context);
    // (Only held output needs the question, which costs a system call.)
    if (plat::console_holds_output()) {
        if (plat::file_read_would_wait(file)) {
            plat::console_flush();
        } else {
            plat::console_tick();
        }
    }
    return plat::file_read(file, buffer, capacity);
}

bool console_escape(void*) { return plat::escape_pressed(); }
void console_drain(void*) { plat::drain_messages(); }
void console_dot(void*) { plat::console_putc('.'); }
void console_idle(void*) { plat::console_tick(); }

// Lanes start once the rows digested here add up to this much: a run of
// small files stays on one thread, where thread start-up and hand-overs
// would cost more than they win.
constexpr std::uint64_t LANES_WORTH_BYTES = 1u << 20;

// The rows of the run under way, as the lanes see them.
struct RunRows {
    const FileTable* table;
    const DigestEngine* engine;
    int lanes;                   // when they start
    std::uint64_t bytes_here;    // bytes of the rows read here so far
    bool piped;                  // lanes run
    bool on_caller;              // the row under way is read here, not by a lane
    plat::FileHandle own_file;   // ... opened here
};
RunRows g_run;

RowOpening lane_open(void* context, int row, plat::FileHandle* file, std::uint64_t* length) {
    const RunRows* run = static_cast<const RunRows*>(context);
    plat::RegularRefusal why = plat::REFUSED_FAILED;
    *file = open_row(run->table->rows[row], true, &why);
    if (*file == plat::NO_FILE) {
        switch (why) {
            case plat::REFUSED_OTHER_KIND: return ROW_OTHER_KIND;
            case plat::REFUSED_NOT_NOW: return ROW_NOT_NOW;
            default: return ROW_FAILED;
        }
    }
    if (!plat::file_length(*file, length)) *length = 0;
    return ROW_OPENED;
}

std::int64_t lane_read(void*, plat::FileHandle file, unsigned char* buffer, std::size_t capacity) {
    return plat::file_read(file, buffer, capacity);
}

void lane_close(void*, plat::FileHandle file) { plat::file_close(file); }

bool lane_parallel(void*, plat::FileHandle file) { return plat::storage_reads_in_parallel(file); }

}  // namespace

PassResult digest_pass_with(const PassIo& io, std::uint64_t expected_size, const DigestEngine& engine,
                            unsigned char* buffer, std::size_t capacity) {
    EngineState state;
    engine.begin(&state);
    const std::uint64_t step = expected_size / PROGRESS_DOTS;
    io.escape(io.context);  // forget a press that ended before the pass

    unsigned dots = 0;
    std::uint64_t counter = 0;  // reads since the last moment
    std::size_t pos = 0;        // next unread byte of the buffer
    std::size_t len = 0;        // bytes in the buffer
    for (;;) {
        if (pos == len) {
            // Every byte of the block has been read, its moments handled:
            // the whole block goes to the engine in one call.  (After an
            // ESC the engine is never finished, so what it was not fed
            // does not matter.)
            if (len > 0) engine.feed(&state, buffer, len);
            std::int64_t got = io.read(io.context, buffer, capacity);
            if (got <= 0) {
                // The read that meets the end (or fails) counts like a byte,
                // and its moment comes before the end is noticed.
                if (++counter > step && !progress_moment(io, &dots)) {
                    aborted = 1;
                    return PassResult{PASS_ESCAPED, nullptr};
                }
                if (got < 0) return PassResult{PASS_READ_FAILED, nullptr};
                engine.finish(&state, &g_result);
                return PassResult{PASS_DIGESTED, &g_result};
            }
            pos = 0;
            len = static_cast<std::size_t>(got);
        }
        // Reads that stay at or below the step pass without a moment.
        std::uint64_t quiet = step - counter;
        std::size_t avail = len - pos;
        std::size_t n = quiet < avail ? static_cast<std::size_t>(quiet) : avail;
        pos += n;
        counter += n;
        if (pos < len) {
            // The next read is a moment.
            counter = 0;
            if (!progress_moment(io, &dots)) {
                aborted = 1;
                return PassResult{PASS_ESCAPED, nullptr};
            }
            pos += 1;
        }
    }
}

PassResult DigestPass(plat::FileHandle stream, std::uint64_t expected_size, const DigestEngine& engine) {
    static unsigned char buffer[PASS_BUFFER_CAP];
    plat::FileHandle file = stream;
    PassIo io = {&file, file_source, console_escape, console_drain, console_dot, nullptr};
    PassResult result = digest_pass_with(io, expected_size, engine, buffer, sizeof buffer);
    if (result.outcome != PASS_ESCAPED) plat::file_close(stream);
    return result;
}

void rows_begin(const FileTable& table, const DigestEngine& engine) {
    g_run.table = &table;
    g_run.engine = &engine;
    g_run.on_caller = true;
    g_run.own_file = plat::NO_FILE;
    g_run.lanes = pipeline_lanes(plat::processors_usable(), table.count);
    g_run.bytes_here = 0;
    g_run.piped = false;
}

bool row_open(int row, std::uint64_t* length) {
    if (g_run.piped) {
        std::uint64_t piped_length = 0;
        RowOpening opening = pipeline_opening(row, &piped_length);
        if (opening == ROW_FAILED) return false;
        if (opening == ROW_OPENED) {
            g_run.on_caller = false;
            if (length) *length = piped_length;
            return true;
        }
        if (opening == ROW_NOT_NOW) {
            // A lane was short of descriptors or memory, or met a lease
            // break: the lanes are dropped (their open files with them) and
            // this row and the ones after it are opened here, at their turn,
            // as on one processor.
            pipeline_finish();
            g_run.piped = false;
            g_run.lanes = 0;
        }
    }
    // One processor, the first rows of a run, or a pipe, device or the
    // like: read here, as it comes.
    g_run.on_caller = true;
    const FileEntry& entry = g_run.table->rows[row];
    g_run.own_file = open_row(entry, false, nullptr);
    if (g_run.own_file == plat::NO_FILE) return false;
    std::uint64_t size = entry.size;  // the create run's, from the collection
    if (length) {
        if (!plat::file_length(g_run.own_file, length)) *length = 0;
        size = *length;
    }
    if (g_run.piped || g_run.lanes == 0) return true;
    // Once the rows read here hold enough bytes, the lanes take over this
    // row and the ones after it.  A pipe or device shows no length, so it is
    // never the row they take over.
    g_run.bytes_here += size;
    if (g_run.bytes_here >= LANES_WORTH_BYTES) {
        RowSource source = {&g_run, lane_open, lane_read, lane_close, lane_parallel};
        int digesters = pipeline_digesters(*g_run.engine, plat::processors_usable(), g_run.lanes);
        int started = pipeline_start(source, *g_run.engine, g_run.table->count, g_run.lanes, digesters, row,
                                     g_run.own_file, size);
        if (started == 0) {
            // No thread could start: everything stays here, as on one
            // processor.
            g_run.lanes = 0;
            return true;
        }
        g_run.piped = true;
        g_run.on_caller = false;
    }
    return true;
}

PassResult row_pass(int row, std::uint64_t expected_size) {
    if (g_run.on_caller) return DigestPass(g_run.own_file, expected_size, *g_run.engine);
    PassIo io = {nullptr, nullptr, console_escape, console_drain, console_dot, console_idle};
    return pipeline_pass(row, expected_size, io);
}

void rows_end() {
    if (g_run.piped) pipeline_finish();
    g_run.piped = false;
}
