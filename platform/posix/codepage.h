// Console encodings on POSIX systems, in a form that takes the encoding as
// a parameter (console_text_from_ansi and console_text_from_argument use the
// one that the locale names).
#pragma once

#include <cstddef>

namespace plat {

enum class ConsoleEncoding {
    utf8,    // also whatever is not named below: C, POSIX, plain ASCII
    cp866,   // CP866, IBM866
    koi8r,   // KOI8-R
    cp1251,  // CP1251, WINDOWS-1251: texts pass unchanged
};

// The encoding for a codeset name as nl_langinfo(CODESET) gives it, or as a
// locale name spells it after its ".": letter case, "-" and "_" do not
// matter ("UTF-8", "utf8", "KOI8-R", "koi8r", "IBM866", "cp1251").
ConsoleEncoding console_encoding_from_codeset(const char* codeset);

// The encoding for a locale name such as "ru_RU.KOI8-R@euro": its codeset
// part, between the "." and an optional "@"; UTF-8 when it has none.
ConsoleEncoding console_encoding_from_locale_name(const char* name);

// The encoding of this process's console: LC_ALL, then LC_CTYPE, then LANG,
// by the codeset of setlocale(LC_CTYPE, ""); where the locale is not
// installed, by the codeset that the first of those variables names.  Worked
// out on the first call and kept.
ConsoleEncoding console_encoding();

// Converts a NUL-terminated code page 1251 text into `target`.  Writes a
// NUL-terminated result of at most `capacity` bytes; where it does not fit
// it is cut before the first character that does not fit whole.  A byte
// with no character in the target becomes "?".
void text_from_cp1251(const char* text, ConsoleEncoding target, char* out, std::size_t capacity);

// The columns that `length` bytes of text take on a console of `console`'s
// encoding (see console_columns in platform.h).
std::size_t text_columns(const char* text, std::size_t length, ConsoleEncoding console);

// Copies a command-line argument for display in a result of at most
// `capacity` bytes and its NUL.  Where it must be cut and the console is
// UTF-8, a multi-byte character at the cut is dropped whole.
void text_from_argument(const char* argument, ConsoleEncoding console, char* out, std::size_t capacity);

}  // namespace plat
