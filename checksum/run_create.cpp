// The create run: a new listing for the collected files.
#include <cstdio>
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

namespace {

int write_failed(const ListingVariant& variant, const char* listing_path) {
    plat::console_message(variant.write_failure, listing_path);
    plat::console_flush();
    return -1;
}

}  // namespace

int run_create(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path) {
    if (table->count == 0) {
        plat::console_puts("No Files Found. Aborting\n");
        plat::console_flush();
        return -1;
    }
    plat::console_message(variant.create_announcement, listing_path);
    plat::console_flush();

    static plat::TextWriter listing;
    if (!plat::text_create(&listing, listing_path)) return write_failed(variant, listing_path);
    write_listing_head(&listing, variant, *table);
    // Every line reaches the file before the next pass, so a run that stops
    // (a file that cannot be read, a signal) leaves exactly the lines so far.
    if (!plat::text_flush(&listing)) return write_failed(variant, listing_path);

    aborted = 0;
    rows_begin(*table, engine);
    for (int i = 0; i < table->count; ++i) {
        const FileEntry& row = table->rows[i];
        if (!rows_open(i, nullptr)) {
            rows_end();
            char path[OPEN_PATH_CAP];
            row_open_path(row, path, sizeof path);
            plat::console_message("Can't read file '%s'. Aborting\n", path);
            plat::console_flush();
            return -1;
        }
        const PassResult pass = rows_pass(i, row.size);
        plat::console_putc('\r');
        if (pass.outcome == PASS_READ_FAILED) {
            rows_end();
            char path[OPEN_PATH_CAP];
            row_open_path(row, path, sizeof path);
            // The file's dots blanked out, then the message of a file that
            // cannot be opened.
            for (unsigned c = plat::console_row_columns(); c > 0; --c) plat::console_putc(' ');
            plat::console_putc('\r');
            plat::console_message("Can't read file '%s'. Aborting\n", path);
            plat::console_flush();
            return -1;
        }
        const Digest* digest = pass.digest;

        char result[LINE_CAP];
        char digest_text[DIGEST_TEXT_CAP];
        if (aborted) {
            std::snprintf(result, sizeof result, "%s - SKIP", row.name);
        } else {
            variant.format_digest(*digest, digest_text, sizeof digest_text);
            std::snprintf(result, sizeof result, "%s %s", row.name, digest_text);
        }
        show_result_line(result, std::strlen(row.name), aborted ? RESULT_SKIP : RESULT_DIGEST);
        if (aborted) break;

        write_listing_entry(&listing, variant, row.name, *digest);
        if (!plat::text_flush(&listing)) {
            rows_end();
            return write_failed(variant, listing_path);
        }
    }
    rows_end();
    if (!plat::text_close_write(&listing)) return write_failed(variant, listing_path);

    show_left_out(*table);
    if (table->turned_away) plat::console_puts("Too many files: only the first 100 are listed\n");
    plat::console_puts("Task Completed\n");
    plat::console_flush();
    return 0;
}
