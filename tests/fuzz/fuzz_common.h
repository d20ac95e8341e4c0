// Pieces shared by the fuzz targets: checks that abort with a message (so
// libFuzzer keeps the input), files in memory for the code that reads and
// writes through plat::FileHandle, and a plain model of text-mode reading.
//
// The models here are written with std::string and the standard algorithms
// on purpose: they state the reading rules once more, in the simplest way,
// so that the fixed-buffer code can be compared with them.
#pragma once

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

// A file that lives in memory (memfd): the real plat::file_read and
// file_write work on it, and nothing touches a disk.
class MemFile {
public:
    explicit MemFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) { FUZZ_CHECK(fd_ >= 0); }
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    plat::FileHandle handle() const { return fd_; }

    // Empties the file; the next read or write starts at its beginning.
    void clear() {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        rewind();
    }

    void rewind() { FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0); }

    // The file holds exactly these bytes, read from the start.
    void load(const void* data, std::size_t size) {
        clear();
        const char* p = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < size) {
            ssize_t put = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(put > 0);
            done += static_cast<std::size_t>(put);
        }
    }

    std::string contents() const {
        std::string out;
        char buf[65536];
        off_t at = 0;
        for (;;) {
            ssize_t got = ::pread(fd_, buf, sizeof buf, at);
            FUZZ_CHECK(got >= 0);
            if (got == 0) break;
            out.append(buf, static_cast<std::size_t>(got));
            at += got;
        }
        return out;
    }

private:
    int fd_;
};

// A source that hands its bytes out in pieces of a chosen size: each read
// returns at most one piece (a datagram of a socket pair), so a reader's
// buffer ends wherever the pieces end.  All pieces are queued at once, so the
// bytes must fit the socket's buffer: keep them to 64 pieces of at most a
// few KiB.
class ChunkedSource {
public:
    ChunkedSource(const void* data, std::size_t size, std::size_t piece) {
        int fds[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
        read_end_ = fds[0];
        const char* p = static_cast<const char*>(data);
        for (std::size_t at = 0; at < size; at += piece) {
            std::size_t n = size - at < piece ? size - at : piece;
            FUZZ_CHECK(::send(fds[1], p + at, n, MSG_DONTWAIT) == static_cast<ssize_t>(n));
        }
        ::close(fds[1]);  // the reader then sees the end after the last piece
    }
    ~ChunkedSource() { ::close(read_end_); }
    ChunkedSource(const ChunkedSource&) = delete;
    ChunkedSource& operator=(const ChunkedSource&) = delete;

    plat::FileHandle handle() const { return read_end_; }

    // A piece size for `size` bytes taken from `hint`, with at most 64 pieces.
    static std::size_t piece_for(std::size_t size, unsigned char hint) {
        std::size_t piece = 1 + hint;
        std::size_t least = size / 64 + 1;
        return piece < least ? least : piece;
    }

    static constexpr std::size_t MAX_BYTES = 16 * 1024;

private:
    int read_end_;
};

// The lines a text-mode reader hands out for `bytes` with a line buffer of
// `capacity` bytes: the data ends at the first Ctrl-Z, CR LF is "\n", a lone
// CR stays, and a line longer than capacity - 1 characters (its "\n"
// counted) comes in pieces of capacity - 1; with `whole_utf8`, a piece that
// would end inside a UTF-8 character ends before it.
inline std::vector<std::string> text_lines(const std::string& bytes, std::size_t capacity, bool whole_utf8 = false) {
    std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        text += data[i];
    }
    std::vector<std::string> lines;
    const std::size_t piece = capacity - 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (end - at > piece) {
            end = at + piece;
            std::size_t whole = end;
            while (whole_utf8 && whole > at && (static_cast<unsigned char>(text[whole]) & 0xC0) == 0x80) --whole;
            if (whole > at) end = whole;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The text a file written in text mode holds: every "\n" stored as CR LF.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The C text at the start of `s` (up to its first NUL).
inline std::string c_text(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace fuzz
