// The verify run: every listed file digested again and reported OK, BAD,
// MISS or SKIP.
#include <cstdio>
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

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
    rows_begin(*table, engine);
    for (int i = 0; i < rows; ++i) {
        if (aborted) break;
        FileEntry& row = table->rows[i];
        char result[LINE_CAP];
        if (!rows_open(i, &row.size)) {
            std::snprintf(result, sizeof result, "%s - MISS", row.name);
            show_result_line(result, std::strlen(row.name), RESULT_MISS);
            continue;
        }
        const PassResult pass = rows_pass(i, row.size);
        const Digest* digest = pass.digest;
        plat::console_putc('\r');
        ResultKind kind = RESULT_SKIP;
        if (pass.outcome == PASS_READ_FAILED) {
            std::snprintf(result, sizeof result, "%s - MISS", row.name);
            kind = RESULT_MISS;
        } else if (aborted) {
            std::snprintf(result, sizeof result, "%s - SKIP", row.name);
        } else if (variant.same_digest(*digest, row.expected)) {
            std::snprintf(result, sizeof result, "%s - OK", row.name);
            kind = RESULT_OK;
        } else {
            variant.mismatch_text(row.name, *digest, row.expected, result, sizeof result);
            kind = RESULT_BAD;
        }
        show_result_line(result, std::strlen(row.name), kind);
    }
    rows_end();

    if (table->turned_away) plat::console_puts("Too many entries: only the first 100 are checked\n");
    plat::console_puts("Task Completed\n");
    plat::console_flush();
    return 0;
}
