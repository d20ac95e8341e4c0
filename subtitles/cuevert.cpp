#include "cuevert.h"

#include <cstring>

#include "console.h"
#include "console_text.h"
#include "line_io.h"
#include "platform.h"
#include "sami_input.h"
#include "sami_reader.h"
#include "text_file.h"
#include "write_behind.h"

namespace {

// The SRT's bytes are gathered here and handed to the writing thread a
// whole buffer at a time: one hand-over per cue would cost more than the
// copy.
constexpr std::size_t GATHER_CAP = 64 * 1024;

struct Gathered {
    std::size_t length;
    char bytes[GATHER_CAP];
};

Gathered g_gathered;

void hand_gathered() {
    // A failure shows in write_behind_finish.
    plat::TextStore store = write_behind_store();
    if (g_gathered.length > 0) store.store(store.context, g_gathered.bytes, g_gathered.length);
    g_gathered.length = 0;
}

void store_behind(void*, const char* bytes, std::size_t length) {
    if (length > GATHER_CAP - g_gathered.length) {
        hand_gathered();
        if (length > GATHER_CAP) {
            plat::TextStore store = write_behind_store();
            store.store(store.context, bytes, length);
            return;
        }
    }
    std::memcpy(g_gathered.bytes + g_gathered.length, bytes, length);
    g_gathered.length += length;
}

// Prints the 1251 message `format` with each "%s" in turn replaced by the
// next of `names` (already in the console's encoding, shown as names are:
// console_write_name).  Returns the length of the message as formatted with
// the names as typed, `typed`: the same whatever the console's encoding.
// A name's length as the messages count it: as typed, up to the length that
// a message shows.
std::size_t typed_length(const char* name) {
    const std::size_t n = std::strlen(name);
    return n < DISPLAY_NAME_CAP ? n : DISPLAY_NAME_CAP - 1;
}

int print_message(const char* format, const char* const* names, const char* const* typed, int name_count) {
    static char text[TO_OEM_CAP];
    const char* converted = to_oem(format);
    std::size_t n = 0;
    int used = 0;
    int length = static_cast<int>(std::strlen(format));
    for (const char* p = converted; *p != '\0' && n + 1 < sizeof text;) {
        if (p[0] == '%' && p[1] == 's' && used < name_count) {
            const char* name = names[used++];
            plat::console_write(text, n);
            n = 0;
            plat::console_write_name(name, std::strlen(name), false);
            length += static_cast<int>(typed_length(typed[used - 1])) - 2;
            p += 2;
        } else {
            text[n++] = *p++;
        }
    }
    plat::console_write(text, n);
    plat::console_flush();
    return length;
}

}  // namespace

int cuevert_main(int argc, char** argv) {
    if (argc < 3) {
        plat::console_puts(to_oem(USAGE_TEXT));
        plat::console_flush();
        return static_cast<int>(std::strlen(USAGE_TEXT));
    }

    // Files are opened under the arguments as they are; the names are only
    // converted (and cut to 1023 bytes) for the messages.
    static char input_name[DISPLAY_NAME_CAP];
    static char output_name[DISPLAY_NAME_CAP];
    plat::console_text_from_argument(argv[1], input_name, sizeof input_name);
    plat::console_text_from_argument(argv[2], output_name, sizeof output_name);

    static SamiInput reader;
    static plat::TextWriter writer;
    plat::FileHandle input_file = plat::file_open_read(argv[1]);
    if (input_file == plat::NO_FILE) {
        const char* names[] = {input_name};
        return print_message(READ_FAILURE_TEXT, names, argv + 1, 1);
    }
    sami_input_open_file(&reader, input_file);
    // What the console holds goes out before a read that may have to wait:
    // the counter of the line before is seen while a slow pipe delivers the
    // next one.
    reader.before_read = plat::console_flush;
    // The SRT is written under a temporary name and takes the place of an
    // earlier one only once it is whole.  An output that is the input under
    // another spelling or a link is refused like an output that cannot be
    // opened, before anything is created or emptied; the check is made on
    // open files, so that no rename in between can make it empty the input.
    bool same_file = false;
    if (!plat::text_create_replacing(&writer, argv[2], plat::REPLACE_DROP_ON_SIGNAL, input_file, &same_file)) {
        plat::file_close(input_file);
        const char* names[] = {output_name};
        return print_message(WRITE_FAILURE_TEXT, names, argv + 2, 1);
    }

    const char* names[] = {input_name, output_name};
    print_message(BANNER_TEXT, names, argv + 1, 2);

    // The system stores each piece of the output while the next is made.
    g_gathered.length = 0;
    write_behind_start(writer.file);
    plat::text_store_through(&writer, write_behind_store());

    LineSource input = line_source_from_sami_input(&reader);
    // The SRT writer makes its own CR LF line ends and hands its bytes
    // straight to the writing thread; nothing else goes through the writer.
    TextSink output = text_sink_from_writer(&writer);
    output.stored = store_behind;
    const ConvertProgress progress = {show_line_number, show_ok_line};
    // A read error ends the conversion without its "OK!" line: it failed.
    bool read_whole = convert_sami(&input, &output, &progress);

    plat::file_close(input_file);
    hand_gathered();
    bool stored = plat::text_flush(&writer);
    stored = write_behind_finish() && stored;
    // A conversion that failed, in reading or in writing, leaves no SRT:
    // an earlier one stays as it was.
    bool closed = false;
    if (read_whole && stored) {
        closed = plat::text_commit_replacing(&writer);
    } else {
        plat::text_abandon_replacing(&writer);
    }
    plat::console_flush();
    return closed && read_whole ? 0 : -1;
}
