// read_listing over arbitrary listing bytes, for one variant (FUZZ_VARIANT).
//
// The bytes are put in a memory file and read through a TextReader, as the
// verify run reads a listing.  Properties:
//  - at most MAX_FILES rows; every name NUL-terminated inside NAME_CAP and
//    free of Ctrl-Z (and of line feeds but for MD5's escaped names);
//  - the rows are those that a plain model of the reader rules gives (and
//    the "table full" and byte order marks agree);
//  - a row with a damaged value is BAD whatever digest its file has;
//  - the same bytes handed to the reader in pieces (so that its buffer ends
//    inside lines, between a CR and its LF, ...) give the same rows;
//  - a listing written from the rows that a listing can hold (head and
//    entry lines) is CR LF text and reads back to the same rows.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checksum.h"
#include "fuzz_common.h"
#include "md5.h"
#include "text_file.h"

namespace {

const ListingVariant& VARIANT = FUZZ_VARIANT;
const bool MD5_LAYOUT = &VARIANT == &LUMO_MD5_VARIANT;

struct Row {
    std::string name;
    unsigned char md5[16];
    std::uint32_t crc;
    std::string damaged;
};

struct Rows {
    std::vector<Row> rows;
    bool turned_away = false;
    bool bom = false;
};

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool all_hex(const std::string& text) {
    for (char c : text) {
        if (nibble(c) < 0) return false;
    }
    return true;
}

// Letters and digits alone, at most `max` of them, more than half of them
// hexadecimal digits.
bool damaged_value(const std::string& text, std::size_t max) {
    if (text.empty() || text.size() > max) return false;
    std::size_t hex = 0;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 127) return false;
        if (nibble(c) >= 0) ++hex;
    }
    return 2 * hex > text.size();
}

// MD5: the name and the digest text of a line, in the layouts read; `text`:
// md5sum's text layout.
bool model_md5_layout(const std::string& line, std::string* name, std::string* value, bool* text) {
    const std::string open = "MD5 (", close = ") = ";
    *text = false;
    if (line.compare(0, open.size(), open) == 0) {
        std::size_t at = line.rfind(close);
        if (at != std::string::npos && at >= open.size()) {
            *name = line.substr(open.size(), at - open.size());
            *value = line.substr(at + close.size());
            return true;
        }
    }
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 2 >= line.size()) return false;
    if (line[blank + 1] != '*' && line[blank + 1] != ' ') return false;
    *text = line[blank + 1] == ' ';
    *name = line.substr(blank + 2);
    *value = line.substr(0, blank);
    return true;
}

// The escapes of a name that follows a backslash first on its line: two
// backslashes, and a backslash and n; anything else spoils the line.
bool model_unescape(std::string* name) {
    std::string out;
    for (std::size_t i = 0; i < name->size(); ++i) {
        if ((*name)[i] != '\\') {
            out += (*name)[i];
            continue;
        }
        if (i + 1 == name->size()) return false;
        char next = (*name)[++i];
        if (next == '\\') {
            out += '\\';
        } else if (next == 'n') {
            out += '\n';
        } else {
            return false;
        }
    }
    *name = out;
    return true;
}

bool sfv_blank(char c) { return c == ' ' || c == '\t'; }

std::string without_end_blanks(std::string text) {
    while (!text.empty() && sfv_blank(text.back())) text.pop_back();
    return text;
}

// The file a name names, as a row's open finds it; false for none.
bool model_identity(const std::string& name, plat::FileIdentity* identity) {
    if (plat::file_identity(name.c_str(), identity)) return true;
    char other[NAME_CAP];
    return plat::path_other_spelling(name.c_str(), other, sizeof other) && plat::file_identity(other, identity);
}

// Of a name and its other spelling: the name, where it names a file that
// the other does not name.
bool model_choose(const std::string& name, const std::string& other, std::string* chosen) {
    if (name.size() >= NAME_CAP) {
        *chosen = other;
        return other.size() < NAME_CAP;
    }
    plat::FileIdentity a, b;
    bool keep = model_identity(name, &a) && !(model_identity(other, &b) && a.volume == b.volume && a.index == b.index);
    *chosen = keep ? name : other;
    return true;
}

void model_entry(std::string line, Rows* out) {
    Row row = {};
    std::string name, other, value;
    if (MD5_LAYOUT) {
        if (line[0] == '#') return;
        const bool escaped = line[0] == '\\';
        if (escaped) line.erase(0, 1);
        bool text = false;
        if (!model_md5_layout(line, &name, &value, &text)) return;
        if (value.size() == 32 && all_hex(value)) {
            for (std::size_t i = 0; i < 16; ++i) {
                row.md5[i] = static_cast<unsigned char>((nibble(value[2 * i]) << 4) | nibble(value[2 * i + 1]));
            }
        } else if (damaged_value(value, 128)) {
            row.damaged = value;
        } else {
            return;
        }
        if (escaped && !model_unescape(&name)) return;
        if (name.empty()) return;
        if (text && name[0] == '*' && name.size() > 1) other = name.substr(1);
    } else {
        while (!line.empty() && (sfv_blank(line.back()) || line.back() == '\r')) line.pop_back();
        if (line.empty()) return;
        if (line[0] == '#' && (line.size() < 8 || !all_hex(line.substr(line.size() - 8)))) return;
        std::size_t blank = line.find_last_of(" \t");
        if (blank == std::string::npos || blank == 0) return;
        name = line.substr(0, blank);
        value = line.substr(blank + 1);
        std::string trimmed = without_end_blanks(name);
        if (value.size() == 8 && all_hex(value)) {
            for (char c : value) row.crc = (row.crc << 4) | static_cast<std::uint32_t>(nibble(c));
        } else if (damaged_value(value, 16)) {
            // a line whose digest comes first is none
            std::size_t hex = 0;
            while (hex < trimmed.size() && nibble(trimmed[hex]) >= 0) ++hex;
            if (hex >= 8 && (hex == trimmed.size() || sfv_blank(trimmed[hex]))) return;
            row.damaged = value;
        } else {
            return;
        }
        if (!trimmed.empty() && trimmed.size() < name.size()) other = trimmed;
    }
    if (!other.empty()) {
        if (!model_choose(name, other, &name)) return;
    } else if (name.size() >= NAME_CAP) {
        return;
    }
    if (out->rows.size() >= static_cast<std::size_t>(MAX_FILES)) {
        out->turned_away = true;
        return;
    }
    row.name = name;
    out->rows.push_back(row);
}

Rows model_read(const std::string& bytes) {
    Rows out;
    bool first = true;
    for (std::string line : fuzz::text_lines(bytes, LINE_CAP)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            out.bom = true;
            line.erase(0, 3);
        }
        first = false;
        if (line.empty() || line[0] == ';') continue;
        if (line.back() == '\n') line.pop_back();
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.find('\0') != std::string::npos) continue;
        model_entry(line, &out);
    }
    return out;
}

fuzz::MemFile& listing_file() {
    static fuzz::MemFile file("listing");
    return file;
}

fuzz::MemFile& written_file() {
    static fuzz::MemFile file("written");
    return file;
}

Rows read_through_reader(plat::FileHandle file, FileTable* table) {
    static plat::TextReader reader;
    plat::text_attach_read(&reader, file);
    int count = read_listing(&reader, VARIANT, table);
    FUZZ_CHECK(count == table->count);
    FUZZ_CHECK(count >= 0 && count <= MAX_FILES);
    Rows out;
    out.turned_away = table->turned_away;
    out.bom = table->names_utf8;
    for (int i = 0; i < count; ++i) {
        const FileEntry& entry = table->rows[i];
        FUZZ_CHECK(std::memchr(entry.name, '\0', NAME_CAP) != nullptr);
        FUZZ_CHECK(std::memchr(entry.damaged_value, '\0', DAMAGED_VALUE_CAP) != nullptr);
        // (A line feed comes only from an escape.)
        FUZZ_CHECK(MD5_LAYOUT || std::strchr(entry.name, '\n') == nullptr);
        FUZZ_CHECK(std::strchr(entry.name, '\x1a') == nullptr);
        // Never OK with a damaged value, even against the digest it holds.
        char text[LINE_CAP];
        const ResultKind kind = listed_verdict(VARIANT, entry, entry.expected, text, sizeof text);
        FUZZ_CHECK(kind == (entry.damaged_value[0] ? RESULT_BAD : RESULT_OK));
        FUZZ_CHECK(std::strncmp(text, entry.name, std::strlen(entry.name)) == 0);
        Row row = {};
        row.name = entry.name;
        row.damaged = entry.damaged_value;
        if (MD5_LAYOUT) {
            std::memcpy(row.md5, entry.expected.md5, 16);
        } else {
            row.crc = entry.expected.crc;
        }
        out.rows.push_back(row);
    }
    return out;
}

void check_same(const Rows& a, const Rows& b) {
    FUZZ_CHECK(a.rows.size() == b.rows.size());
    FUZZ_CHECK(a.turned_away == b.turned_away);
    FUZZ_CHECK(a.bom == b.bom);
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        FUZZ_CHECK(a.rows[i].name == b.rows[i].name);
        FUZZ_CHECK(a.rows[i].damaged == b.rows[i].damaged);
        if (MD5_LAYOUT) {
            FUZZ_CHECK(std::memcmp(a.rows[i].md5, b.rows[i].md5, 16) == 0);
        } else {
            FUZZ_CHECK(a.rows[i].crc == b.rows[i].crc);
        }
    }
}

// Whether the create run would list a file of this name (it leaves out the
// others).
bool listable(const std::string& name) {
    if (name.find('\n') != std::string::npos) return false;
    if (MD5_LAYOUT) return name.empty() || name.back() != '\r';
    return name.empty() || name[0] != ';';
}

// Writes the rows that a listing can hold as the create run would and reads
// the result back.
void check_round_trip(const Rows& read) {
    // (A damaged row is written with the digest it holds, which reads back
    // as a sound one.)
    Rows rows;
    for (Row row : read.rows) {
        row.damaged.clear();
        if (listable(row.name)) rows.rows.push_back(row);
    }
    static FileTable out;
    out.count = static_cast<int>(rows.rows.size());
    for (int i = 0; i < out.count; ++i) {
        FileEntry& e = out.rows[i];
        std::memcpy(e.name, rows.rows[i].name.c_str(), rows.rows[i].name.size() + 1);
        e.size = static_cast<std::uint64_t>(i) * 123457u;
        e.write_time = i % 2 ? -1 : 1052229787;
    }
    static plat::TextWriter writer;
    fuzz::MemFile& file = written_file();
    file.clear();
    plat::text_attach_write(&writer, file.handle());
    write_listing_head(&writer, VARIANT, out);
    for (int i = 0; i < out.count; ++i) {
        Digest digest = {};
        std::memcpy(digest.md5, rows.rows[i].md5, 16);
        digest.crc = rows.rows[i].crc;
        write_listing_entry(&writer, VARIANT, out.rows[i].name, digest);
    }
    FUZZ_CHECK(plat::text_flush(&writer));

    std::string text = file.contents();
    FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
    FUZZ_CHECK(text[0] == ';');

    static FileTable back;
    file.rewind();
    Rows again = read_through_reader(file.handle(), &back);
    Rows expected = rows;
    expected.turned_away = false;
    expected.bom = false;
    check_same(again, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Rows expected = model_read(bytes);

    static FileTable table;
    fuzz::MemFile& file = listing_file();
    file.load(bytes.data(), bytes.size());
    Rows got = read_through_reader(file.handle(), &table);
    check_same(got, expected);

    if (size > 0 && size <= fuzz::ChunkedSource::MAX_BYTES) {
        fuzz::ChunkedSource pieces(data, size, fuzz::ChunkedSource::piece_for(size, data[size - 1]));
        check_same(read_through_reader(pieces.handle(), &table), expected);
    }

    check_round_trip(got);
    return 0;
}
