/*
 * Cuts a byte stream into lines through a chain of pulls: read_line asks fill for bytes, fill asks
 * start for the first piece and read_source for later ones, and decode_utf16 turns UTF-16 pieces
 * into UTF-8 on the way. They share one SamiInput: `text` between `pos` and `len` is what lines
 * are cut from, `raw` holds undecoded UTF-16 with `carry` bytes kept at its front. An input must
 * be opened before its first line is read. Once at_end is set, the source is not read again.
 */
#include "sami_input.h"

#include <cstring>

#include "byte_blocks.h"

namespace {

constexpr unsigned char CTRL_Z = bytes::CTRL_Z;
using bytes::plain_run;

// The UTF-8 form of a code point below 0x110000; returns its length.
std::size_t put_utf8(unsigned char* out, unsigned cp) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

constexpr unsigned REPLACEMENT = 0xFFFD;

// Turns the `n` UTF-16 bytes at the start of raw into UTF-8 in text.  What
// cannot be decoded yet (an odd byte, a leading surrogate whose partner has
// not been read) is kept at the start of raw, unless `final`: then it, like
// every unpaired surrogate, becomes U+FFFD.  Two bytes give at most three,
// so the UTF-8 of SAMI_UTF16_READ_CAP bytes fits the text buffer.
void decode_utf16(SamiInput* r, std::size_t n, bool final) {
    // With the present caps, 32768 / 2 * 3 + 3 = 49155 bytes against 65536. The extra 3 are for a
    // U+FFFD made from an odd last byte.
    static_assert(SAMI_UTF16_READ_CAP / 2 * 3 + 3 <= SAMI_READ_CAP, "the UTF-8 of a UTF-16 piece fits");
    const unsigned char* q = r->raw;
    const int hi = r->big_endian ? 0 : 1;
    const int lo = 1 - hi;
    std::size_t i = 0;
    std::size_t out = 0;
    while (n - i >= 2) {
        unsigned u = static_cast<unsigned>(q[i + hi]) << 8 | q[i + lo];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (n - i < 4) {
                // Breaking here leaves 2 or 3 bytes unread, which become the carry.
                if (!final) break;
                out += put_utf8(r->text + out, REPLACEMENT);
                i += 2;
                continue;
            }
            unsigned v = static_cast<unsigned>(q[i + 2 + hi]) << 8 | q[i + 2 + lo];
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // A pair takes four bytes and gives four: D83D DE00 is 0x10000 + (0x3D << 10) +
                // 0x200 = U+1F600.
                out += put_utf8(r->text + out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 4;
                continue;
            }
            // Only the leading surrogate is used up: the unit after it is decoded by itself in the
            // next round, so an ordinary character there is not lost.
            u = REPLACEMENT;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = REPLACEMENT;
        }
        out += put_utf8(r->text + out, u);
        i += 2;
    }
    // With `final` the loop runs until fewer than two bytes remain, so this is a single odd byte.
    if (final && i < n) {
        out += put_utf8(r->text + out, REPLACEMENT);
        i = n;
    }
    r->carry = n - i;
    // Source and target can overlap, as when 3 bytes move down by 2, hence memmove.
    std::memmove(r->raw, r->raw + i, r->carry);
    r->pos = 0;
    r->len = out;
}

// Drops the bytes still held as well, so that nothing after a Ctrl-Z can be read; fill then
// reports the end from at_end alone.
void end_data(SamiInput* r, bool failed) {
    r->at_end = true;
    if (failed) r->failed = true;
    r->pos = r->len = 0;
}

std::int64_t read_source(SamiInput* r, void* buffer, std::size_t capacity) {
    if (r->before_read != nullptr) r->before_read();
    return r->source.read(r->source.context, buffer, capacity);
}

// Reads the first bytes (into raw, which holds less than text) and looks
// for a UTF-16 byte order mark.  False when there is no data at all (or the
// read failed).
bool start(SamiInput* r) {
    // Set before the read, so that the look for a mark happens once, whatever it finds.
    r->form_known = true;
    r->form = TextForm::BYTES;
    std::size_t got = 0;
    // A source may hand out a single byte at a time, so the mark can arrive in two reads.
    while (got < 2) {
        std::int64_t n = read_source(r, r->raw + got, sizeof r->raw - got);
        if (n < 0) {
            end_data(r, true);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got >= 2 && ((r->raw[0] == 0xFF && r->raw[1] == 0xFE) || (r->raw[0] == 0xFE && r->raw[1] == 0xFF))) {
        r->form = TextForm::UTF16;
        r->big_endian = r->raw[0] == 0xFE;
        std::memmove(r->raw, r->raw + 2, got - 2);
        // May leave `text` empty, when the mark stands alone or only part of a character followed
        // it. The result is still true, and fill goes on reading.
        decode_utf16(r, got - 2, false);
        return true;
    }
    static_assert(SAMI_UTF16_READ_CAP <= SAMI_READ_CAP, "the first bytes fit the text buffer");
    std::memcpy(r->text, r->raw, got);
    r->pos = 0;
    r->len = got;
    if (got == 0) end_data(r, false);
    return got > 0;
}

// Makes sure at least one unread byte is held; false at the end.
bool fill(SamiInput* r) {
    if (r->pos < r->len) return true;
    if (r->at_end) return false;
    if (!r->form_known) {
        if (!start(r)) return false;
        if (r->pos < r->len) return true;
    }
    for (;;) {
        if (r->form == TextForm::BYTES) {
            std::int64_t n = read_source(r, r->text, sizeof r->text);
            if (n <= 0) {
                end_data(r, n < 0);
                return false;
            }
            r->pos = 0;
            r->len = static_cast<std::size_t>(n);
            return true;
        }
        // The carry is at most 3 bytes, so the capacity asked for is never 0; a read of 0 bytes
        // would pass for the end of the data.
        std::int64_t n = read_source(r, r->raw + r->carry, sizeof r->raw - r->carry);
        if (n < 0) {
            end_data(r, true);
            return false;
        }
        // At the end of the source a leftover carry still becomes text: one odd byte gives the
        // three bytes of U+FFFD, which are returned first. The next call reads 0 again, with no
        // carry, and ends the data.
        decode_utf16(r, r->carry + static_cast<std::size_t>(n), n == 0);
        if (r->len > 0) return true;
        if (n == 0) {
            end_data(r, false);
            return false;
        }
    }
}

int read_line(SamiInput* r, char* line, int capacity) {
    // There must be room for one byte and the NUL; otherwise `line` is left unwritten.
    if (capacity < 2) return LINE_END;
    int n = 0;
    const int limit = capacity - 1;
    while (n < limit) {
        // Most lines lie in the bytes already held.
        if (r->pos >= r->len && !fill(r)) break;
        const unsigned char* p = r->text + r->pos;
        std::size_t avail = r->len - r->pos;
        std::size_t room = static_cast<std::size_t>(limit - n);
        std::size_t take = avail < room ? avail : room;
        // A piece of UTF-8 made here ends between characters (where one fits).
        bool cut = false;
        if (take < avail && r->form == TextForm::UTF16) {
            // Steps back over continuation bytes to the start of a character. With room for 4
            // bytes and "ab" plus a three-byte character and more held, `whole` goes from 4 to 2
            // and the piece is "ab". A character that does not fit even an empty line is split, or
            // no call would advance.
            std::size_t whole = take;
            while (whole > 0 && (p[whole] & 0xC0) == 0x80) --whole;
            if (whole < take && (whole > 0 || n > 0)) {
                take = whole;
                cut = true;
            }
        }
        std::size_t i = plain_run(p, take, line + n);
        n += static_cast<int>(i);
        r->pos += i;
        if (i == take) {
            if (cut) break;
            continue;
        }
        unsigned char c = p[i];
        if (c == CTRL_Z) {
            end_data(r, false);
            break;
        }
        // Used up before the fill below, which may replace the contents of `text` and reset `pos`.
        r->pos += 1;
        if (c == '\n') {
            line[n++] = '\n';
            line[n] = '\0';
            return n;
        }
        // A CR: part of a line end only when LF follows it.
        if ((r->pos < r->len || fill(r)) && r->text[r->pos] == '\n') {
            r->pos += 1;
            line[n++] = '\n';
            line[n] = '\0';
            return n;
        }
        line[n++] = '\r';
    }
    line[n] = '\0';
    // Tested first, so that the beginning of a line broken off by a failed read is not handed out
    // as a line.
    if (r->failed) return LINE_FAILED;
    if (n == 0 && r->at_end) return LINE_END;
    return n;
}

int source_read_line(void* context, char* line, int capacity) {
    return read_line(static_cast<SamiInput*>(context), line, capacity);
}

TextForm source_form(void* context) { return static_cast<SamiInput*>(context)->form; }

// The context is the handle's value itself, not a pointer to it, so nothing has to be kept alive
// for it.
std::int64_t file_bytes(void* context, void* buffer, std::size_t capacity) {
    return plat::file_read(static_cast<plat::FileHandle>(reinterpret_cast<std::intptr_t>(context)), buffer, capacity);
}

// The smallest limit wins. With length 10, piece 4 and fail_at 6 the reads give 4, 2 and then -1.
// A fail_at equal to the length fails in place of the end; a larger one is never reached.
std::int64_t memory_bytes(void* context, void* buffer, std::size_t capacity) {
    MemoryBytes* m = static_cast<MemoryBytes*>(context);
    if (m->fail_at >= 0 && m->pos >= static_cast<std::size_t>(m->fail_at)) return -1;
    std::size_t n = m->length - m->pos;
    if (m->piece > 0 && n > m->piece) n = m->piece;
    if (m->fail_at >= 0 && n > static_cast<std::size_t>(m->fail_at) - m->pos) {
        n = static_cast<std::size_t>(m->fail_at) - m->pos;
    }
    if (n > capacity) n = capacity;
    std::memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return static_cast<std::int64_t>(n);
}

}  // namespace

// The buffers are not cleared: `len` and `carry` at 0 mark them as empty.
void sami_input_open(SamiInput* input, ByteReader source) {
    input->source = source;
    input->before_read = nullptr;
    input->form = TextForm::BYTES;
    input->form_known = false;
    input->big_endian = false;
    input->at_end = false;
    input->failed = false;
    input->pos = 0;
    input->len = 0;
    input->carry = 0;
}

void sami_input_open_file(SamiInput* input, plat::FileHandle file) {
    sami_input_open(input, ByteReader{file_bytes, reinterpret_cast<void*>(static_cast<std::intptr_t>(file))});
}

int sami_input_read_line(SamiInput* input, char* line, int capacity) { return read_line(input, line, capacity); }

// The source refers to `input` itself, which must outlive it and shares its reading position.
LineSource line_source_from_sami_input(SamiInput* input) {
    return LineSource{input, source_read_line, source_form};
}

// The bytes are not copied, so `data` must stay valid while they are read; null counts as empty
// whatever the length.
void memory_bytes_open(MemoryBytes* bytes, const void* data, std::size_t length, std::size_t piece,
                       std::int64_t fail_at) {
    bytes->data = static_cast<const unsigned char*>(data);
    bytes->length = data != nullptr ? length : 0;
    bytes->pos = 0;
    bytes->piece = piece;
    bytes->fail_at = fail_at;
}

ByteReader byte_reader_from_memory(MemoryBytes* bytes) { return ByteReader{memory_bytes, bytes}; }
