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
#include "platform.h"

int aborted = 0;

namespace {

constexpr std::size_t PASS_BUFFER_CAP = 256 * 1024;

Digest g_result;

// The file a pass reads.
struct PassFile {
    plat::FileHandle file;
    bool reads_never_wait;
};

// Dots are collected and handed on before each read, the one place where
// the pass may have to wait: the dots of one block take the engine well under
// a few milliseconds, and a small file's 79 dots cost no clock reading each.
// Before a read that may wait (a slow pipe) whatever is held goes out at
// once, so no dot stays unseen while the read waits.

std::int64_t file_source(void* context, unsigned char* buffer, std::size_t capacity) {
    const PassFile& source = *static_cast<const PassFile*>(context);
    const plat::FileHandle file = source.file;
    // (Only held output needs the question, which costs a system call, and
    // only for a file not known to be on a disk.)
    if (plat::console_holds_output()) {
        if (!source.reads_never_wait && plat::file_read_would_wait(file)) {
            plat::console_flush();
        } else {
            plat::console_tick();
        }
    }
    return plat::file_read(file, buffer, capacity);
}

bool console_escape(void*) { return plat::escape_pressed(); }
void console_drain(void*) { plat::drain_messages(); }
// Every progress dot goes out here.
void console_dot(void*) { plat::console_progress_dot(); }
// Before a wait that may last: whatever the console holds goes out.
void console_idle(void*) {
    if (plat::console_holds_output()) plat::console_flush();
}

}  // namespace

std::uint64_t progress_interval(std::uint64_t expected_size) { return expected_size / PROGRESS_DOTS + 1; }

bool progress_moment(const PassConsole& io, unsigned* dots) {
    io.drain(io.context);
    if (io.escape(io.context)) return false;
    if (*dots < PROGRESS_DOTS) {
        io.dot(io.context);
        ++*dots;
    }
    return true;
}

PassResult digest_pass_with(const PassIo& io, std::uint64_t expected_size, const DigestEngine& engine,
                            unsigned char* buffer, std::size_t capacity) {
    EngineState state;
    engine.begin(&state);
    const std::uint64_t step = progress_interval(expected_size) - 1;  // quiet reads between two moments
    const PassConsole& console = io.console;
    console.escape(console.context);  // forget a press that ended before the pass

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
                if (++counter > step && !progress_moment(console, &dots)) {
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
            if (!progress_moment(console, &dots)) {
                aborted = 1;
                return PassResult{PASS_ESCAPED, nullptr};
            }
            pos += 1;
        }
    }
}

PassResult DigestPass(plat::FileHandle stream, std::uint64_t expected_size, const DigestEngine& engine,
                      bool reads_never_wait) {
    static unsigned char buffer[PASS_BUFFER_CAP];
    PassFile file = {stream, reads_never_wait};
    PassIo io = {&file, file_source, console_pass_console()};
    PassResult result = digest_pass_with(io, expected_size, engine, buffer, sizeof buffer);
    if (result.outcome != PASS_ESCAPED) plat::file_close(stream);
    return result;
}

PassConsole console_pass_console() {
    return PassConsole{nullptr, console_escape, console_drain, console_dot, console_idle};
}
