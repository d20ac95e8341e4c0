// read_listing over arbitrary listing bytes, for one variant (FUZZ_VARIANT).
//
// The bytes are put in a memory file and read through a TextReader, as the
// verify run reads a listing.  Properties:
//  - at most MAX_FILES rows; every name NUL-terminated inside NAME_CAP and
//    free of Ctrl-Z (and of line feeds but for MD5's escaped names);
//  - the rows are those that a plain model of the reader rules gives (and
//    the "table full" mark agrees);
//  - the same bytes handed to the reader in pieces (so that its buffer ends
//    inside lines, between a CR and its LF, ...) give the same rows;
//  - a listing written from the rows that a listing can hold (head and
//    entry lines) is CR LF text and reads back to the same rows.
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
};

struct Rows {
    std::vector<Row> rows;
    bool turned_away = false;
};

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_sfv_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

bool all_hex(const std::string& text) {
    for (char c : text) {
        if (nibble(c) < 0) return false;
    }
    return true;
}

// MD5: the name and the digest text of an entry line, in the layouts read.
bool model_md5_layout(const std::string& line, std::string* name, std::string* hex) {
    const std::string open = "MD5 (", close = ") = ";
    if (line.size() >= open.size() + close.size() + 32 && line.compare(0, open.size(), open) == 0 &&
        line.compare(line.size() - 32 - close.size(), close.size(), close) == 0 &&
        all_hex(line.substr(line.size() - 32))) {
        *name = line.substr(open.size(), line.size() - 32 - close.size() - open.size());
        *hex = line.substr(line.size() - 32);
        return true;
    }
    if (line.size() < 34) return false;
    std::size_t star = line.find(" *");
    if (star != std::string::npos) {
        *name = line.substr(star + 2);
    } else {
        if (line[32] != ' ' || line[33] != ' ' || !all_hex(line.substr(0, 32))) return false;
        *name = line.substr(34);
    }
    *hex = line.substr(0, 32);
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

void model_entry(std::string line, Rows* out) {
    Row row = {};
    std::string name;
    if (MD5_LAYOUT) {
        if (line[0] == '#') return;
        const bool escaped = line[0] == '\\';
        if (escaped) line.erase(0, 1);
        std::string hex;
        if (!model_md5_layout(line, &name, &hex)) return;
        if (escaped && !model_unescape(&name)) return;
        // The digest text ends at a NUL; what is missing counts as 0.
        hex = fuzz::c_text(hex);
        hex.resize(32, '0');
        for (std::size_t i = 0; i < 16; ++i) {
            int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
            row.md5[i] = static_cast<unsigned char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
        }
    } else {
        if (line.size() < 9) return;
        std::string tail = line.substr(line.size() - 8);
        std::size_t i = 0;
        while (i < tail.size() && is_sfv_blank(tail[i])) ++i;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; i < tail.size() && nibble(tail[i]) >= 0; ++i, ++digits) {
            value = (value << 4) | static_cast<std::uint32_t>(nibble(tail[i]));
        }
        if (digits == 0) return;
        row.crc = value;
        name = line.substr(0, line.size() - 9);
    }
    if (name.size() >= NAME_CAP) return;
    if (out->rows.size() >= static_cast<std::size_t>(MAX_FILES)) {
        out->turned_away = true;
        return;
    }
    row.name = fuzz::c_text(name);
    out->rows.push_back(row);
}

Rows model_read(const std::string& bytes) {
    Rows out;
    for (std::string line : fuzz::text_lines(bytes, LINE_CAP)) {
        if (line[0] == ';') continue;
        if (line.back() == '\n') line.pop_back();
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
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
    for (int i = 0; i < count; ++i) {
        const FileEntry& entry = table->rows[i];
        FUZZ_CHECK(std::memchr(entry.name, '\0', NAME_CAP) != nullptr);
        // (A line feed comes only from an escape.)
        FUZZ_CHECK(MD5_LAYOUT || std::strchr(entry.name, '\n') == nullptr);
        FUZZ_CHECK(std::strchr(entry.name, '\x1a') == nullptr);
        Row row = {};
        row.name = entry.name;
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
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        FUZZ_CHECK(a.rows[i].name == b.rows[i].name);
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
    Rows rows;
    for (const Row& row : read.rows) {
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
