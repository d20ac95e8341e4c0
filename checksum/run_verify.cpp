// The verify run: every listed file digested again and reported OK, BAD,
// MISS or SKIP.
#include <cstdio>
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "md5.h"
#include "platform.h"

namespace {

bool same_digest(const ListingVariant& variant, const Digest& a, const Digest& b) {
    if (variant.kind == DIGEST_MD5) return std::memcmp(a.md5, b.md5, sizeof a.md5) == 0;
    return a.crc == b.crc;
}

void mismatch_text(const ListingVariant& variant, const FileEntry& row, const Digest& computed, char* out,
                   std::size_t capacity) {
    if (variant.kind == DIGEST_MD5) {
        char is[MD5_HEX_CAP];
        char need[MD5_HEX_CAP];
        digest_to_hex(computed.md5, is, sizeof is);
        digest_to_hex(row.expected.md5, need, sizeof need);
        std::snprintf(out, capacity, "%s - BAD (MD5 is %s, Need %s)", row.name, is, need);
    } else {
        std::snprintf(out, capacity, "%s - BAD (CRC is %08lX, Need %08lX)", row.name,
                      static_cast<unsigned long>(computed.crc), static_cast<unsigned long>(row.expected.crc));
    }
}

}  // namespace

int run_verify(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path) {
    plat::console_message(variant.verify_announcement, listing_path);
    plat::console_flush();

    static plat::TextReader listing;
    if (!plat::text_open_read(&listing, listing_path)) {
        plat::console_message(variant.read_failure, listing_path);
        plat::console_flush();
        return -1;
    }
    int rows = read_listing(&listing, variant, table);
    plat::text_close_read(&listing);

    aborted = 0;
    for (int i = 0; i < rows; ++i) {
        if (aborted) break;
        FileEntry& row = table->rows[i];
        char result[LINE_CAP];
        char path[OPEN_PATH_CAP];
        plat::FileHandle data = row_open_path(row, path, sizeof path) ? plat::file_open_read(path) : plat::NO_FILE;
        if (data == plat::NO_FILE) {
            std::snprintf(result, sizeof result, "%s - MISS", row.name);
            show_result_line(result);
            continue;
        }
        if (!plat::file_length(data, &row.size)) row.size = 0;
        const Digest* digest = DigestPass(data, row.size, engine);
        plat::console_putc('\r');
        if (aborted) {
            std::snprintf(result, sizeof result, "%s - SKIP", row.name);
        } else if (same_digest(variant, *digest, row.expected)) {
            std::snprintf(result, sizeof result, "%s - OK", row.name);
        } else {
            mismatch_text(variant, row, *digest, result, sizeof result);
        }
        show_result_line(result);
    }

    if (table->turned_away) plat::console_puts("Too many entries: only the first 100 are checked\n");
    plat::console_puts("Task Completed\n");
    plat::console_flush();
    return 0;
}
