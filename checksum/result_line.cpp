// A run's one-line verdict on a file, written over the dots of its pass.
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

void show_result_line(const char* text) {
    std::size_t len = std::strlen(text);
    plat::console_write(text, len);
    // Padded by what the console shows, so that the blanks cover the whole
    // row of dots also where a character takes several bytes.
    for (std::size_t i = plat::console_columns(text, len); i < RESULT_COLUMNS; ++i) plat::console_putc(' ');
    plat::console_putc('\n');
    plat::console_flush();
}
