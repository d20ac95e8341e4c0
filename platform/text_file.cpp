#include "text_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "byte_blocks.h"

namespace plat {

namespace {

constexpr unsigned char CTRL_Z = bytes::CTRL_Z;
using bytes::plain_run;

// Makes sure at least one unread byte is buffered; false at the end.
bool fill(TextReader* r) {
    if (r->pos < r->len) return true;
    if (r->at_end) return false;
    if (r->wait.ready && !r->wait.ready(r->wait.context, r->file)) {
        r->at_end = true;
        r->pos = r->len = 0;
        return false;
    }
    std::int64_t got = file_read(r->file, r->buf, sizeof r->buf);
    if (got <= 0) {
        r->at_end = true;
        r->read_failed = got < 0;
        r->pos = r->len = 0;
        return false;
    }
    r->pos = 0;
    r->len = static_cast<std::size_t>(got);
    return true;
}

// The number of bytes of text[0..n) before the first LF (n when there is
// none), copied to `out`, which has room for n bytes (whole 16-byte blocks
// may be copied beyond the LF).
inline std::size_t line_feed_run(const char* text, std::size_t n, char* out) {
    std::size_t i = 0;
    if (bytes::BYTE_BLOCKS_FAST) {
        for (; n - i >= bytes::BLOCK; i += bytes::BLOCK) {
            std::memcpy(out + i, text + i, bytes::BLOCK);
            unsigned mask = bytes::block_mask(text + i, '\n');
            if (mask != 0) return i + bytes::lowest_bit(mask);
        }
    }
    for (; i < n && text[i] != '\n'; ++i) out[i] = text[i];
    return i;
}

}  // namespace

void text_attach_read(TextReader* reader, FileHandle file) {
    reader->file = file;
    reader->wait = TextWait{nullptr, nullptr};
    reader->pos = 0;
    reader->len = 0;
    reader->at_end = false;
    reader->read_failed = false;
}

void text_wait_through(TextReader* reader, TextWait wait) { reader->wait = wait; }

bool text_read_failed(const TextReader* reader) { return reader->read_failed; }

bool text_open_read(TextReader* reader, const char* path) {
    FileHandle f = file_open_read(path);
    if (f == NO_FILE) return false;
    text_attach_read(reader, f);
    return true;
}

int text_read_line(TextReader* r, char* line, int capacity) {
    if (capacity < 2) return -1;
    int n = 0;
    const int limit = capacity - 1;
    while (n < limit) {
        if (!fill(r)) break;
        // Copy plain bytes in one sweep up to the next byte that needs a look.
        const unsigned char* p = r->buf + r->pos;
        std::size_t avail = r->len - r->pos;
        std::size_t room = static_cast<std::size_t>(limit - n);
        std::size_t take = avail < room ? avail : room;
        std::size_t i = plain_run(p, take, line + n);
        n += static_cast<int>(i);
        r->pos += i;
        if (i == take) continue;
        unsigned char c = p[i];
        if (c == CTRL_Z) {
            r->at_end = true;
            r->pos = r->len = 0;
            break;
        }
        r->pos += 1;
        if (c == '\n') {
            line[n++] = '\n';
            line[n] = '\0';
            return n;
        }
        // A CR: part of a line end only when LF follows it.
        if (fill(r) && r->buf[r->pos] == '\n') {
            r->pos += 1;
            line[n++] = '\n';
            line[n] = '\0';
            return n;
        }
        line[n++] = '\r';
    }
    if (n == 0 && !(r->pos < r->len) && r->at_end) {
        line[0] = '\0';
        return -1;
    }
    line[n] = '\0';
    return n;
}

bool text_line_buffered(const TextReader* r, int capacity) {
    if (r->at_end) return true;
    std::size_t held = r->pos < r->len ? r->len - r->pos : 0;
    std::size_t piece = static_cast<std::size_t>(capacity > 1 ? capacity - 1 : 0);
    // A whole piece and the byte after it (the LF that may follow a CR).
    if (held > piece) return true;
    const unsigned char* p = r->buf + r->pos;
    std::size_t i = 0;
    for (;;) {
        i += plain_run(p + i, held - i, nullptr);
        if (i == held) return false;
        // A CR followed by a byte already held: the line goes on or ends
        // without a read.
        if (p[i] != '\r') return true;
        i += 1;
    }
}

void text_close_read(TextReader* reader) {
    if (reader->file != NO_FILE) file_close(reader->file);
    reader->file = NO_FILE;
}

void text_attach_write(TextWriter* writer, FileHandle file) {
    writer->file = file;
    writer->store = TextStore{nullptr, nullptr};
    writer->len = 0;
    writer->failed = false;
    writer->held = false;
    writer->written = 0;
    writer->whole_end = 0;
}

bool text_create(TextWriter* writer, const char* path) {
    FileHandle f = file_create(path);
    if (f == NO_FILE) return false;
    text_attach_write(writer, f);
    return true;
}

bool text_create_replacing(TextWriter* writer, const char* path, ReplaceOnSignal on_signal, FileHandle not_this,
                           bool* same_file) {
    FileHandle f = file_replace_begin(path, on_signal, not_this, same_file);
    if (f == NO_FILE) return false;
    text_attach_write(writer, f);
    writer->held = file_replace_hold(f, writer->buf);
    return true;
}

namespace {

void drain(TextWriter* w) {
    if (w->len == 0) return;
    bool stored = w->store.store ? w->store.store(w->store.context, w->buf, w->len) : file_write(w->file, w->buf, w->len);
    if (stored) {
        w->written += w->len;
    } else {
        w->failed = true;
    }
    // Before the buffer takes new bytes, the held text moves on past what
    // is written; after a failed write no text is whole beyond what was.
    if (w->held) {
        if (w->failed && w->whole_end > w->written) w->whole_end = w->written;
        file_replace_progress(w->file, w->written, w->whole_end);
    }
    w->len = 0;
}

}  // namespace

void text_store_through(TextWriter* writer, TextStore store) { writer->store = store; }

void text_write(TextWriter* w, const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        // Room for at least one CR LF pair.
        if (sizeof w->buf - w->len < 2) drain(w);
        // While 16 bytes and a CR LF fit, each step takes a block of 16, or
        // the bytes up to its first LF with the LF as CR LF.  The buffer is
        // handed to the file at the same fill levels as by the steps below.
        if (bytes::BYTE_BLOCKS_FAST) {
            while (length - i >= bytes::BLOCK && sizeof w->buf - w->len >= bytes::BLOCK + 2) {
                char* out = w->buf + w->len;
                std::memcpy(out, text + i, bytes::BLOCK);
                unsigned mask = bytes::block_mask(text + i, '\n');
                if (mask == 0) {
                    w->len += bytes::BLOCK;
                    i += bytes::BLOCK;
                    continue;
                }
                std::size_t k = bytes::lowest_bit(mask);
                out[k] = '\r';
                out[k + 1] = '\n';
                w->len += k + 2;
                i += k + 1;
            }
            if (i == length) break;
            if (sizeof w->buf - w->len < 2) drain(w);
        }
        std::size_t room = sizeof w->buf - w->len - 1;
        std::size_t span = length - i < room ? length - i : room;
        std::size_t plain = line_feed_run(text + i, span, w->buf + w->len);
        w->len += plain;
        i += plain;
        if (plain < span) {
            w->buf[w->len++] = '\r';
            w->buf[w->len++] = '\n';
            i += 1;
        }
    }
}

void text_puts(TextWriter* writer, const char* text) {
    text_write(writer, text, std::strlen(text));
}

void text_printf(TextWriter* writer, const char* format, ...) {
    char piece[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t len = static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1;
    text_write(writer, piece, len);
}

bool text_flush(TextWriter* writer) {
    drain(writer);
    return !writer->failed;
}

bool text_close_write(TextWriter* writer) {
    drain(writer);
    bool ok = !writer->failed;
    if (writer->file != NO_FILE && !file_close(writer->file)) ok = false;
    writer->file = NO_FILE;
    return ok;
}

bool text_mark_whole(TextWriter* writer) {
    if (!writer->held) return text_flush(writer);
    if (writer->failed) return false;
    writer->whole_end = writer->written + writer->len;
    file_replace_progress(writer->file, writer->written, writer->whole_end);
    return true;
}

bool text_commit_replacing(TextWriter* writer) {
    if (!text_flush(writer)) {
        file_replace_abandon(writer->file);
        writer->file = NO_FILE;
        return false;
    }
    bool put = file_replace_commit(writer->file);
    writer->file = NO_FILE;
    return put;
}

void text_abandon_replacing(TextWriter* writer) {
    file_replace_abandon(writer->file);
    writer->file = NO_FILE;
}

}  // namespace plat
