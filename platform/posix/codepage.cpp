// Console encoding of the programs' texts on POSIX systems.
//
// The programs hold their Russian messages in code page 1251.  A terminal
// here shows the encoding that the locale names: UTF-8 almost always, now
// and then CP866, KOI8-R or CP1251 itself.  The messages are converted by
// the tables below; the file-name arguments already are in the terminal's
// encoding and are shown as they are.
#include "codepage.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include "../ascii.h"
#include "../platform.h"
#include "../utf8.h"

namespace plat {

namespace {

// The characters of bytes 0x80 to 0xFF of code page 1251 (0: no character).
const unsigned short CP1251_TO_UCS[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Bytes 0x80 to 0xFF of code page 1251 in code page 866.
const unsigned char CP1251_TO_CP866[128] = {
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    0xFF, 0xF6, 0xF7, '?', 0xFD, '?', '?', '?',
    0xF0, '?', 0xF2, '?', '?', '?', '?', 0xF4,
    0xF8, '?', '?', '?', '?', '?', '?', 0xFA,
    0xF1, 0xFC, 0xF3, '?', '?', '?', '?', 0xF5,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
};

// Bytes 0x80 to 0xFF of code page 1251 in KOI8-R.
const unsigned char CP1251_TO_KOI8R[128] = {
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?',
    0x9A, '?', '?', '?', '?', '?', '?', '?',
    0xB3, 0xBF, '?', '?', '?', '?', '?', '?',
    0x9C, '?', '?', '?', '?', '?', '?', 0x9E,
    0xA3, '?', '?', '?', '?', '?', '?', '?',
    0xE1, 0xE2, 0xF7, 0xE7, 0xE4, 0xE5, 0xF6, 0xFA,
    0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
    0xF2, 0xF3, 0xF4, 0xF5, 0xE6, 0xE8, 0xE3, 0xFE,
    0xFB, 0xFD, 0xFF, 0xF9, 0xF8, 0xFC, 0xE0, 0xF1,
    0xC1, 0xC2, 0xD7, 0xC7, 0xC4, 0xC5, 0xD6, 0xDA,
    0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD2, 0xD3, 0xD4, 0xD5, 0xC6, 0xC8, 0xC3, 0xDE,
    0xDB, 0xDD, 0xDF, 0xD9, 0xD8, 0xDC, 0xC0, 0xD1,
};

// True when `name` spells `canonical` (capitals and digits only) with any
// letter case and any "-" or "_" in between.
bool codeset_is(const char* name, const char* canonical) {
    const char* p = name;
    const char* q = canonical;
    for (;;) {
        while (*p == '-' || *p == '_') ++p;
        char c = *p;
        c = ascii::to_upper(c);
        if (c != *q) return false;
        if (c == '\0') return true;
        ++p;
        ++q;
    }
}

void copy_bytes(const char* text, std::size_t length, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    if (length >= capacity) length = capacity - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void to_single_byte(const char* text, const unsigned char table[128], char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && n + 1 < capacity; ++p) {
        unsigned char c = *p;
        out[n++] = static_cast<char>(c < 0x80 ? c : table[c - 0x80]);
    }
    out[n] = '\0';
}

void to_utf8(const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        unsigned c = *p;
        if (c >= 0x80) {
            c = CP1251_TO_UCS[c - 0x80];
            if (c == 0) c = '?';
        }
        char bytes[4];
        const std::size_t size = utf8::encode(c, bytes);
        if (n + size >= capacity) break;  // a character goes in whole or not at all
        std::memcpy(out + n, bytes, size);
        n += size;
    }
    out[n] = '\0';
}

}  // namespace

ConsoleEncoding console_encoding_from_codeset(const char* codeset) {
    if (codeset == nullptr) return ConsoleEncoding::utf8;
    if (codeset_is(codeset, "CP866") || codeset_is(codeset, "IBM866")) return ConsoleEncoding::cp866;
    if (codeset_is(codeset, "KOI8R")) return ConsoleEncoding::koi8r;
    if (codeset_is(codeset, "CP1251") || codeset_is(codeset, "WINDOWS1251")) return ConsoleEncoding::cp1251;
    return ConsoleEncoding::utf8;
}

ConsoleEncoding console_encoding_from_locale_name(const char* name) {
    if (name == nullptr) return ConsoleEncoding::utf8;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return ConsoleEncoding::utf8;
    char codeset[64];
    std::size_t n = 0;
    for (const char* p = dot + 1; *p != '\0' && *p != '@' && n + 1 < sizeof codeset; ++p) codeset[n++] = *p;
    codeset[n] = '\0';
    return console_encoding_from_codeset(codeset);
}

ConsoleEncoding console_encoding() {
    static bool known = false;
    static ConsoleEncoding encoding = ConsoleEncoding::utf8;
    if (!known) {
        known = true;
        if (std::setlocale(LC_CTYPE, "") != nullptr) {
            encoding = console_encoding_from_codeset(nl_langinfo(CODESET));
        } else {
            // The locale is not installed; the terminal still uses the
            // encoding its name gives.
            const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
            for (const char* variable : names) {
                const char* value = std::getenv(variable);
                if (value != nullptr && *value != '\0') {
                    encoding = console_encoding_from_locale_name(value);
                    break;
                }
            }
        }
    }
    return encoding;
}

void text_from_cp1251(const char* text, ConsoleEncoding target, char* out, std::size_t capacity) {
    switch (target) {
        case ConsoleEncoding::cp866: to_single_byte(text, CP1251_TO_CP866, out, capacity); return;
        case ConsoleEncoding::koi8r: to_single_byte(text, CP1251_TO_KOI8R, out, capacity); return;
        case ConsoleEncoding::cp1251: copy_bytes(text, std::strlen(text), out, capacity); return;
        case ConsoleEncoding::utf8: break;
    }
    to_utf8(text, out, capacity);
}

void text_from_argument(const char* argument, ConsoleEncoding console, char* out, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t length = std::strlen(argument);
    if (length >= capacity && console == ConsoleEncoding::utf8) {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(argument);
        std::size_t cut = capacity - 1;
        // The cut falls inside a character when the first byte left out is
        // a continuation byte of a lead byte at most three bytes before it.
        std::size_t lead = cut;
        while (lead > 0 && cut - lead < 3 && (a[lead] & 0xC0) == 0x80) --lead;
        if (lead < cut && (a[lead] & 0xC0) == 0xC0) {
            std::size_t size = a[lead] >= 0xF0 ? 4 : a[lead] >= 0xE0 ? 3 : 2;
            if (lead + size > cut) cut = lead;
        }
        length = cut;
    }
    copy_bytes(argument, length, out, capacity);
}

namespace {

// Columns of one character, by the C library's table for UTF-8 whatever
// locale the process runs in.  A character the table calls unprintable
// counts one, like a byte that starts no character.
int character_columns(std::uint32_t code) {
    if (code < 0x80) return 1;
    static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return 1;
    locale_t previous = ::uselocale(utf8);
    int width = ::wcwidth(static_cast<wchar_t>(code));
    ::uselocale(previous);
    return width < 0 ? 1 : width;
}

}  // namespace

std::size_t text_columns(const char* text, std::size_t length, ConsoleEncoding console) {
    if (console != ConsoleEncoding::utf8) return length;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t columns = 0;
    std::size_t i = 0;
    while (i < length) {
        std::uint32_t code;
        std::size_t size = utf8::character(p + i, length - i, &code);
        if (size == 0) {
            columns += 1;
            i += 1;
        } else {
            columns += static_cast<std::size_t>(character_columns(code));
            i += size;
        }
    }
    return columns;
}

std::size_t console_columns(const char* text, std::size_t length) {
    return text_columns(text, length, console_encoding());
}

void console_text_from_ansi(const char* text, char* out, std::size_t capacity) {
    text_from_cp1251(text, console_encoding(), out, capacity);
}

void console_text_from_argument(const char* argument, char* out, std::size_t capacity) {
    text_from_argument(argument, console_encoding(), out, capacity);
}

}  // namespace plat
