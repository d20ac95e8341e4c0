/*
 * Connects the converter's line and text callbacks to open text files, by plain forwarding, or to
 * byte buffers, where the text file rules are applied here. Each factory returns a small struct
 * that only points at the caller's object, so that object must outlive it. A memory input or
 * output has to be opened before use, since its position and flags are kept there between calls.
 */
#include "line_io.h"

#include <cstring>

namespace {

constexpr char CTRL_Z = 0x1A;

int reader_read_line(void* context, char* line, int capacity) {
    return plat::text_read_line(static_cast<plat::TextReader*>(context), line, capacity);
}

void writer_write(void* context, const char* text, std::size_t length) {
    plat::text_write(static_cast<plat::TextWriter*>(context), text, length);
}

int memory_read_line(void* context, char* line, int capacity) {
    MemoryInput* in = static_cast<MemoryInput*>(context);
    // One character and the NUL need two bytes; with less, no call could move on.
    if (capacity < 2) return -1;
    const int limit = capacity - 1;
    int n = 0;
    while (n < limit && !in->ended) {
        // The Ctrl-Z is not stepped over: `ended` is what makes later calls return -1.
        if (in->pos >= in->length || in->data[in->pos] == CTRL_Z) {
            in->ended = true;
            break;
        }
        char c = in->data[in->pos++];
        // The pair is stored as one character, so a full line cannot split it.
        if (c == '\r' && in->pos < in->length && in->data[in->pos] == '\n') {
            in->pos += 1;
            c = '\n';
        }
        line[n++] = c;
        if (c == '\n') break;
    }
    line[n] = '\0';
    // A last line without "\n" is returned first; the call after it gives -1.
    return n == 0 && in->ended ? -1 : n;
}

void memory_append(MemoryOutput* out, const char* bytes, std::size_t length) {
    std::size_t room = out->capacity - out->length;
    // The part that fits is still copied, so the buffer holds a prefix of the output: with
    // capacity 2, "a\n" leaves "a\r".
    if (length > room) {
        length = room;
        out->overflow = true;
    }
    // Null data has capacity 0, so this also keeps memcpy from a null pointer.
    if (length == 0) return;
    std::memcpy(out->data + out->length, bytes, length);
    out->length += length;
}

void memory_stored(void* context, const char* bytes, std::size_t length) {
    memory_append(static_cast<MemoryOutput*>(context), bytes, length);
}

void memory_write(void* context, const char* text, std::size_t length) {
    MemoryOutput* out = static_cast<MemoryOutput*>(context);
    while (length > 0) {
        const void* nl = std::memchr(text, '\n', length);
        std::size_t plain = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : length;
        memory_append(out, text, plain);
        if (nl == nullptr) break;
        memory_append(out, "\r\n", 2);
        text += plain + 1;
        length -= plain + 1;
    }
}

}  // namespace

LineSource line_source_from_reader(plat::TextReader* reader) { return LineSource{reader, reader_read_line, nullptr}; }

TextSink text_sink_from_writer(plat::TextWriter* writer) { return TextSink{writer, writer_write, nullptr}; }

void memory_input_open(MemoryInput* input, const char* data, std::size_t length) {
    input->data = data;
    input->length = data != nullptr ? length : 0;
    input->pos = 0;
    input->ended = false;
}

LineSource line_source_from_memory(MemoryInput* input) { return LineSource{input, memory_read_line, nullptr}; }

void memory_output_open(MemoryOutput* output, char* data, std::size_t capacity) {
    output->data = data;
    output->capacity = data != nullptr ? capacity : 0;
    output->length = 0;
    output->overflow = false;
}

TextSink text_sink_from_memory(MemoryOutput* output) { return TextSink{output, memory_write, memory_stored}; }
