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

namespace {

// The counter text as last shown: the converted part before the number, the
// decimal digits, the part after them.
struct CounterText {
    char text[LINE_NUMBER_CAP];
    std::size_t length;
    std::size_t digits_at;   // first digit (or the minus sign)
    std::size_t digits_end;  // one past the last digit
    int value;               // the number shown
    bool ready;
};

CounterText g_counter;

// Appends what fits of `bytes` to the text.
void append(CounterText* c, const char* bytes, std::size_t length) {
    if (length > sizeof c->text - c->length) length = sizeof c->text - c->length;
    std::memcpy(c->text + c->length, bytes, length);
    c->length += length;
}

// Makes the whole text for `value` from the format.
void format_counter(CounterText* c, int value) {
    const char* format = to_oem(LINE_NUMBER_TEXT);
    const char* number = std::strstr(format, "%04i");
    std::size_t before = number != nullptr ? static_cast<std::size_t>(number - format) : std::strlen(format);
    const char* after = number != nullptr ? number + 4 : "";
    char digits[16];
    int digit_count = std::snprintf(digits, sizeof digits, "%04i", value);
    if (digit_count < 0) digit_count = 0;
    c->length = 0;
    append(c, format, before);
    c->digits_at = c->length;
    append(c, digits, static_cast<std::size_t>(digit_count));
    c->digits_end = c->length;
    append(c, after, std::strlen(after));
    c->value = value;
    c->ready = true;
}

}  // namespace

const char* line_number_text(int lines_read, std::size_t* length) {
    CounterText* c = &g_counter;
    if (c->ready && lines_read > 0 && c->value == lines_read - 1) {
        // One more than the number shown: count the digits up in place.
        std::size_t i = c->digits_end;
        while (i > c->digits_at && c->text[i - 1] == '9') c->text[--i] = '0';
        if (i > c->digits_at) {
            c->text[i - 1] += 1;
            c->value = lines_read;
        } else {
            format_counter(c, lines_read);  // one digit more
        }
    } else {
        format_counter(c, lines_read);
    }
    *length = c->length;
    return c->text;
}

void show_line_number(int lines_read) {
    std::size_t length;
    const char* text = line_number_text(lines_read, &length);
    plat::console_write(text, length);
    // Reading the clock for every line would cost more than the line; the
    // reader sends out what is held before it waits for input, so a slow
    // source is still shown line by line.
    if ((lines_read & 15) == 0) plat::console_tick();
}

void show_ok_line() {
    plat::console_puts("OK!                                           \n");
    plat::console_flush();
}
