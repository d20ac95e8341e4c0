#include "write_behind.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr int PIECES = 2;

struct Piece {
    std::size_t length;  // bytes held
    bool handed_on;      // waiting for the thread or being written by it
    char bytes[WRITE_BEHIND_PIECE_CAP];
};

// The converter's thread fills pieces and hands them on; the writing thread
// writes them.  `lock` guards `handed_on`, `length` of a handed-on piece,
// `next_to_write` and `finishing`; `failed` is written by the writing thread
// and read by the converter only after the join.
struct WriteBehind {
    plat::FileHandle file;
    bool threaded;        // written and read by the converter's thread
    Piece pieces[PIECES];
    int filling;          // the piece the converter fills
    int next_to_write;    // the piece the thread writes next
    bool finishing;       // nothing more will be handed on
    bool failed;          // a write failed (read by the converter after the join)
    std::mutex lock;
    std::condition_variable changed;
    plat::Thread writer;
};

WriteBehind g_behind;

void write_pieces(void*) {
    WriteBehind& w = g_behind;
    for (;;) {
        Piece* piece;
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.changed.wait(hold, [&] { return w.pieces[w.next_to_write].handed_on || w.finishing; });
            piece = &w.pieces[w.next_to_write];
            if (!piece->handed_on) return;  // finishing, and everything is written
        }
        if (!plat::file_write(w.file, piece->bytes, piece->length)) w.failed = true;
        {
            std::lock_guard<std::mutex> hold(w.lock);
            piece->length = 0;
            piece->handed_on = false;
            w.next_to_write = (w.next_to_write + 1) % PIECES;
        }
        w.changed.notify_all();
    }
}

// Hands the piece being filled to the thread and waits for the next one to
// be free.
void hand_on() {
    WriteBehind& w = g_behind;
    {
        std::unique_lock<std::mutex> hold(w.lock);
        w.pieces[w.filling].handed_on = true;
        w.filling = (w.filling + 1) % PIECES;
        w.changed.notify_all();
        w.changed.wait(hold, [&] { return !w.pieces[w.filling].handed_on; });
    }
}

bool store(void*, const char* bytes, std::size_t length) {
    WriteBehind& w = g_behind;
    if (!w.threaded) {
        if (!plat::file_write(w.file, bytes, length)) w.failed = true;
        return !w.failed;
    }
    while (length > 0) {
        Piece& piece = w.pieces[w.filling];
        std::size_t room = sizeof piece.bytes - piece.length;
        std::size_t take = length < room ? length : room;
        std::memcpy(piece.bytes + piece.length, bytes, take);
        piece.length += take;
        bytes += take;
        length -= take;
        if (piece.length == sizeof piece.bytes) hand_on();
    }
    // A failure shows at the end: the writer keeps what it was handed in
    // order, and the conversion runs to its end either way.
    return true;
}

}  // namespace

void write_behind_start(plat::FileHandle file) {
    WriteBehind& w = g_behind;
    w.file = file;
    for (Piece& piece : w.pieces) {
        piece.length = 0;
        piece.handed_on = false;
    }
    w.filling = 0;
    w.next_to_write = 0;
    w.finishing = false;
    w.failed = false;
    // Without a thread to be had the bytes are written as they come.
    w.threaded = plat::thread_start(&w.writer, write_pieces, nullptr);
}

plat::TextStore write_behind_store() { return plat::TextStore{nullptr, store}; }

bool write_behind_finish() {
    WriteBehind& w = g_behind;
    if (w.threaded) {
        if (w.pieces[w.filling].length > 0) hand_on();
        {
            std::lock_guard<std::mutex> hold(w.lock);
            w.finishing = true;
        }
        w.changed.notify_all();
        plat::thread_join(&w.writer);
        w.threaded = false;
    }
    return !w.failed;
}
