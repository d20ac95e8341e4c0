// A run's one-line verdict on a file, written over the dots of its pass.
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

namespace {

plat::ConsoleColour verdict_colour(ResultKind kind) {
    switch (kind) {
        case RESULT_BAD:
        case RESULT_MISS: return plat::ConsoleColour::red;
        case RESULT_SKIP: return plat::ConsoleColour::yellow;
        case RESULT_DIGEST:
        case RESULT_OK: break;
    }
    return plat::ConsoleColour::plain;
}

}  // namespace

void show_result_line(const char* text, std::size_t name_length, ResultKind kind, bool name_utf8) {
    const std::size_t len = std::strlen(text);
    if (name_length > len) name_length = len;
    std::size_t columns = name_utf8 ? plat::console_write_name_utf8(text, name_length, false)
                                    : plat::console_write_name(text, name_length, false);

    // The verdict after the name: " - BAD (...)", its word and what follows
    // in colour on a terminal.
    const char* rest = text + name_length;
    std::size_t rest_len = len - name_length;
    const plat::ConsoleColour colour = verdict_colour(kind);
    std::size_t plain_len = rest_len;
    if (colour != plat::ConsoleColour::plain && plat::console_colours_on()) {
        static const char LEAD[] = " - ";
        plain_len = rest_len >= sizeof LEAD - 1 && std::memcmp(rest, LEAD, sizeof LEAD - 1) == 0 ? sizeof LEAD - 1 : 0;
    }
    plat::console_write(rest, plain_len);
    if (plain_len < rest_len) {
        plat::console_colour(colour);
        plat::console_write(rest + plain_len, rest_len - plain_len);
        plat::console_colour(plat::ConsoleColour::plain);
    }
    columns += plat::console_columns(rest, rest_len);

    // Padded by what the console shows, so that the blanks cover the whole
    // row of dots also where a character takes several bytes; on a narrow
    // terminal to one column short of its width, so that the line does not
    // wrap.
    const std::size_t row = plat::console_row_columns();
    for (std::size_t i = columns; i < row; ++i) plat::console_putc(' ');
    plat::console_putc('\n');
    plat::console_line_done();
}
