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

// The stop at a file that cannot be read.  When its pass had begun, the
// cursor is back at the start of its row of dots: they are blanked out
// first, so that the message reads as that of a file that cannot be opened.
void show_read_failure(const FileEntry& row, bool over_dots) {
    static char path[OPEN_PATH_CAP];  // off the stack, which may be small (ulimit -s)
    row_open_path(row, path, sizeof path);
    if (over_dots) {
        for (unsigned c = plat::console_row_columns(); c > 0; --c) plat::console_putc(' ');
        plat::console_putc('\r');
    }
    plat::console_message("Can't read file '%s'. Aborting\n", path, row.name_utf8);
    plat::console_flush();
}

// How the loop over the rows ended.
enum RowsOutcome {
    ROWS_FINISHED,     // every row, or up to the row skipped at an ESC
    ROWS_READ_FAILED,  // a file could not be opened or read: the run stops there
    ROWS_WRITE_FAILED  // a listing entry could not be written
};

struct RowsEnd {
    RowsOutcome outcome;
    int row;           // the row that could not be read (ROWS_READ_FAILED)
    bool over_dots;    // its pass had begun: dots are on the console
};

// Digests the rows in order, shows each row's result line and writes its
// listing entry.  The pass over the rows is begun by the caller and ended
// by the caller, whatever this returns.
RowsEnd create_rows(const ListingVariant& variant, const FileTable& table, RunRows* rows,
                    plat::TextWriter* listing) {
    for (int i = 0; i < table.count; ++i) {
        const FileEntry& row = table.rows[i];
        const PassResult pass = rows_digest(rows, i, nullptr);
        if (pass.outcome == PASS_NOT_OPENED) return {ROWS_READ_FAILED, i, false};
        plat::console_putc('\r');
        if (pass.outcome == PASS_READ_FAILED) return {ROWS_READ_FAILED, i, true};
        const Digest* digest = pass.digest;

        char result[LINE_CAP];
        char digest_text[DIGEST_TEXT_CAP];
        if (aborted) {
            std::snprintf(result, sizeof result, "%s - SKIP", row.name);
        } else {
            variant.format_digest(*digest, digest_text, sizeof digest_text);
            std::snprintf(result, sizeof result, "%s %s", row.name, digest_text);
        }
        show_result_line(result, std::strlen(row.name), aborted ? RESULT_SKIP : RESULT_DIGEST, row.name_utf8);
        if (aborted) break;

        write_listing_entry(listing, variant, row.name, *digest);
        if (!plat::text_mark_whole(listing)) return {ROWS_WRITE_FAILED, i, false};
    }
    return {ROWS_FINISHED, table.count, false};
}

}  // namespace

int run_create(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path) {
    if (table->count == 0) {
        show_left_out(*table);
        plat::console_puts("No Files Found. Aborting\n");
        plat::console_flush();
        return -1;
    }
    plat::console_message(variant.create_announcement, listing_path);
    plat::console_flush();

    // The new listing is written under a temporary name and takes the place
    // of an earlier one when the run ends, also when it ends early (ESC, a
    // file that cannot be read: the entries finished so far land).  A fatal
    // signal leaves an earlier listing as it was, and lands the entries so
    // far only where there was none.  A failed write leaves the earlier
    // listing as it was.
    static plat::TextWriter listing;
    bool same_file = false;
    if (!plat::text_create_replacing(&listing, listing_path, plat::REPLACE_KEEP_ON_SIGNAL, plat::NO_FILE,
                                     &same_file))
        return write_failed(variant, listing_path);
    write_listing_head(&listing, variant, *table);
    // A run that stops (a file that cannot be read, a signal) leaves exactly
    // the lines so far: each is marked whole once it is written.
    if (!plat::text_flush(&listing)) {
        plat::text_abandon_replacing(&listing);
        return write_failed(variant, listing_path);
    }

    aborted = 0;
    static RunRows rows;
    rows_begin(&rows, *table, engine);
    RowsEnd end = create_rows(variant, *table, &rows, &listing);
    rows_end(&rows);

    if (end.outcome == ROWS_WRITE_FAILED) {
        plat::text_abandon_replacing(&listing);
        return write_failed(variant, listing_path);
    }
    bool listed = plat::text_commit_replacing(&listing);
    if (end.outcome == ROWS_READ_FAILED) {
        show_read_failure(table->rows[end.row], end.over_dots);
        if (!listed) write_failed(variant, listing_path);
        return -1;
    }
    if (!listed) return write_failed(variant, listing_path);

    show_left_out(*table);
    if (table->turned_away) plat::console_puts("Too many files: only the first 100 are listed\n");
    plat::console_puts("Task Completed\n");
    plat::console_flush();
    return 0;
}
