// The rows of one run, taken in order: read here, on the calling thread,
// until they add up to enough bytes, then by the lanes that digest ahead
// (pipeline.h).
#include "checksum.h"
#include "pipeline.h"

namespace {

// Lanes start once the rows digested here add up to this much: a run of
// small files stays on one thread, where thread start-up and hand-overs
// would cost more than they win.
constexpr std::uint64_t LANES_WORTH_BYTES = 1u << 20;

plat::RegularRefusal lane_open(void* context, int row, plat::FileHandle* file, std::uint64_t* length) {
    const RunRows* run = static_cast<const RunRows*>(context);
    plat::RegularRefusal why = plat::REFUSED_FAILED;
    *file = open_data_file(run->table->rows[row], true, &why);
    if (*file == plat::NO_FILE) return why == plat::REFUSED_NONE ? plat::REFUSED_FAILED : why;
    if (!plat::file_length(*file, length)) *length = 0;
    return plat::REFUSED_NONE;
}

std::int64_t lane_read(void*, plat::FileHandle file, unsigned char* buffer, std::size_t capacity) {
    return plat::file_read(file, buffer, capacity);
}

std::int64_t lane_read_at(void*, plat::FileHandle file, unsigned char* buffer, std::size_t capacity,
                          std::uint64_t offset) {
    return plat::file_read_at(file, buffer, capacity, offset);
}

void lane_close(void*, plat::FileHandle file) { plat::file_close(file); }

bool lane_parallel(void*, plat::FileHandle file) { return plat::storage_reads_in_parallel(file); }

}  // namespace

void rows_begin(RunRows* run, const FileTable& table, const DigestEngine& engine) {
    run->table = &table;
    run->engine = &engine;
    run->on_caller = true;
    run->own_file = plat::NO_FILE;
    const unsigned processors = plat::processors_usable();
    run->lanes = pipeline_lanes(processors, table.count);
    // Many rows for few processors: more lanes than processors, their blocks
    // digested several rows at once by one group digester.
    const int grouped = pipeline_group_lanes(processors, table.count, engine);
    run->grouped = grouped > 0;
    if (run->grouped) run->lanes = grouped;
    run->bytes_here = 0;
    run->piped = false;
}

namespace {

// Opens the row when its turn comes: false when it cannot be opened.
bool rows_open(RunRows* run, int row, std::uint64_t* length) {
    if (run->piped) {
        std::uint64_t piped_length = 0;
        const plat::RegularRefusal opening = pipeline_opening(row, &piped_length);
        if (opening == plat::REFUSED_FAILED) return false;
        if (opening == plat::REFUSED_NONE) {
            run->on_caller = false;
            if (length) *length = piped_length;
            return true;
        }
        if (opening == plat::REFUSED_NOT_NOW) {
            // A lane was short of descriptors or memory, or met a lease
            // break: the lanes are dropped (their open files with them) and
            // this row and the ones after it are opened here, at their turn,
            // as on one processor.
            pipeline_finish();
            run->piped = false;
            run->lanes = 0;
        }
    }
    // One processor, the first rows of a run, or a pipe, device or the
    // like: read here, as it comes.
    run->on_caller = true;
    const FileEntry& entry = run->table->rows[row];
    plat::OpenedFile facts;
    run->own_file = open_data_file(entry, false, nullptr, &facts);
    if (run->own_file == plat::NO_FILE) return false;
    run->own_on_disk = facts.reads_never_wait;
    std::uint64_t size = entry.size;  // the create run's, from the collection
    if (length) {
        *length = facts.length;
        size = *length;
    }
    if (run->piped || run->lanes == 0) return true;
    // Once the rows read here hold enough bytes, the lanes take over this
    // row and the ones after it.  A pipe or device shows no length, so it is
    // never the row they take over.
    run->bytes_here += size;
    if (run->bytes_here >= LANES_WORTH_BYTES) {
        RowSource source = {run, lane_open, lane_read, lane_read_at, lane_close, lane_parallel};
        // A lane reading a long row with helpers leaves its digester idle:
        // each lane's share of the processors, less its reader, are its
        // helpers.
        const int processors = static_cast<int>(plat::processors_usable());
        const int helpers = processors / run->lanes - 1;
        int started = pipeline_start(source, *run->engine, run->table->count, run->lanes, row, run->own_file,
                                     size, helpers, run->grouped);
        if (started == 0) {
            // No thread could start: everything stays here, as on one
            // processor.
            run->lanes = 0;
            return true;
        }
        run->piped = true;
        run->on_caller = false;
    }
    return true;
}

PassResult rows_pass(RunRows* run, int row, std::uint64_t expected_size) {
    if (run->on_caller) return DigestPass(run->own_file, expected_size, *run->engine, run->own_on_disk);
    PassResult result = pipeline_pass(row, expected_size, console_pass_console());
    if (result.outcome == PASS_ESCAPED) aborted = 1;
    return result;
}

}  // namespace

PassResult rows_digest(RunRows* run, int row, std::uint64_t* length) {
    if (!rows_open(run, row, length)) return PassResult{PASS_NOT_OPENED, nullptr};
    return rows_pass(run, row, length ? *length : run->table->rows[row].size);
}

void rows_end(RunRows* run) {
    if (run->piped) pipeline_finish();
    run->piped = false;
}
