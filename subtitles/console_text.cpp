#include "console_text.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "platform.h"

// "\nИспользование:\n cuevert <file1> <file2>\n   file1 - Исходный файл
// субтитров 'smi'\n   file2 - Создаваемый файл субтитров 'srt'\n"
const char USAGE_TEXT[] =
    "\n\xC8\xF1\xEF\xEE\xEB\xFC\xE7\xEE\xE2\xE0\xED\xE8\xE5:\n"
    " cuevert <file1> <file2>\n"
    "   file1 - \xC8\xF1\xF5\xEE\xE4\xED\xFB\xE9 \xF4\xE0\xE9\xEB \xF1\xF3\xE1\xF2\xE8\xF2\xF0\xEE\xE2 'smi'\n"
    "   file2 - \xD1\xEE\xE7\xE4\xE0\xE2\xE0\xE5\xEC\xFB\xE9 \xF4\xE0\xE9\xEB \xF1\xF3\xE1\xF2\xE8\xF2\xF0\xEE\xE2 'srt'\n";

// "Ошибка открытия файла на чтение '%s'\n"
const char READ_FAILURE_TEXT[] =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF4\xE0\xE9\xEB\xE0 \xED\xE0 "
    "\xF7\xF2\xE5\xED\xE8\xE5 '%s'\n";

// "Ошибка открытия файла на запись '%s'\n"
const char WRITE_FAILURE_TEXT[] =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xF4\xE0\xE9\xEB\xE0 \xED\xE0 "
    "\xE7\xE0\xEF\xE8\xF1\xFC '%s'\n";

// "\nВходной файл '%s'\nВыходной файл '%s'\n"
const char BANNER_TEXT[] =
    "\n\xC2\xF5\xEE\xE4\xED\xEE\xE9 \xF4\xE0\xE9\xEB '%s'\n"
    "\xC2\xFB\xF5\xEE\xE4\xED\xEE\xE9 \xF4\xE0\xE9\xEB '%s'\n";

// "Строка %04i\r"
const char LINE_NUMBER_TEXT[] = "\xD1\xF2\xF0\xEE\xEA\xE0 %04i\r";

const char* to_oem(const char* text) {
    static char buffer[TO_OEM_CAP];
    plat::console_text_from_ansi(text, buffer, sizeof buffer);
    return buffer;
}

void show_line_number(int lines_read) {
    // The converted text is the same for every line, so it is converted on
    // the first call only and kept as the part before the number and the
    // part after it.
    static char before[64];
    static std::size_t before_length = 0;
    static char after[16];
    static std::size_t after_length = 0;
    static bool ready = false;
    if (!ready) {
        ready = true;
        const char* format = to_oem(LINE_NUMBER_TEXT);
        const char* number = std::strstr(format, "%04i");
        if (number != nullptr) {
            before_length = static_cast<std::size_t>(number - format);
            if (before_length >= sizeof before) before_length = sizeof before - 1;
            std::memcpy(before, format, before_length);
            after_length = std::strlen(number + 4);
            if (after_length >= sizeof after) after_length = sizeof after - 1;
            std::memcpy(after, number + 4, after_length);
        }
    }

    char text[sizeof before + 16 + sizeof after];
    std::size_t n = before_length;
    std::memcpy(text, before, n);
    if (lines_read >= 0) {
        // "%04i": four digits at least, more when needed.
        char reversed[10];
        int k = 0;
        unsigned value = static_cast<unsigned>(lines_read);
        do {
            reversed[k++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = 4 - k; pad > 0; --pad) text[n++] = '0';
        while (k > 0) text[n++] = reversed[--k];
    } else {
        n += static_cast<std::size_t>(std::snprintf(text + n, 16, "%04i", lines_read));
    }
    std::memcpy(text + n, after, after_length);
    n += after_length;
    plat::console_write(text, n);
    // Reading the clock for every line would cost more than the line; the
    // reader sends out what is held before it waits for input, so a slow
    // source is still shown line by line.
    if ((lines_read & 15) == 0) plat::console_tick();
}

void show_ok_line() {
    plat::console_puts("OK!                                           \n");
    plat::console_flush();
}
