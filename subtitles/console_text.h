// The converter's console: its Russian texts, held in code page 1251 and
// converted for the console just before they are printed.
#pragma once

#include <cstddef>

// The to_oem result buffer: the 1251 texts grow where the console needs
// more bytes per letter (two in UTF-8, three for a few signs).
constexpr std::size_t TO_OEM_CAP = 3 * 2048;

// A file name as shown in the messages: at most 1023 bytes and its NUL.
constexpr std::size_t DISPLAY_NAME_CAP = 1024;

// "\nИспользование:\n cuevert <file1> <file2>\n   file1 - Исходный файл
// субтитров 'smi'\n   file2 - Создаваемый файл субтитров 'srt'\n"
extern const char USAGE_TEXT[];
// "Ошибка открытия файла на чтение '%s'\n"
extern const char READ_FAILURE_TEXT[];
// "Ошибка открытия файла на запись '%s'\n"
extern const char WRITE_FAILURE_TEXT[];
// "\nВходной файл '%s'\nВыходной файл '%s'\n"
extern const char BANNER_TEXT[];
// "Строка %04i\r"
extern const char LINE_NUMBER_TEXT[];

// The 1251 text converted for the console, in one static buffer shared by
// every call: valid until the next call.
const char* to_oem(const char* text);

// Room for the counter text: the converted words, a sign, ten digits.
constexpr std::size_t LINE_NUMBER_CAP = 64;

// "Строка %04i\r" with the number of lines read, converted for the console,
// in a static buffer valid until the next call; `length` receives its
// length.  The text is kept from call to call: for one more than the last
// number its digits are counted up in place.
const char* line_number_text(int lines_read, std::size_t* length);

// Prints line_number_text(lines_read): the next message overwrites it in
// place.
void show_line_number(int lines_read);

// "OK!" and 43 blanks over the last line number, then a newline.
void show_ok_line();
