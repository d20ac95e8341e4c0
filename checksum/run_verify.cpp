// The verify run: every listed file digested again and reported OK, BAD,
// MISS or SKIP.
#include <cstdio>
#include <cstring>

#include "checksum.h"
#include "console.h"
#include "platform.h"

namespace {

// How long one look at a listing that has nothing to read yet waits before
// the keyboard is asked again.
constexpr unsigned LISTING_LOOK_MS = 50;

// The listing is read as it arrives (a FIFO, a device) with ESC watched
// while it has nothing to read: ESC ends the run there.
struct ListingWatch {
    bool first;      // the next query is the first: a press before it is forgotten
    bool escaped;    // ESC ended the reading
};

bool listing_ready(void* context, plat::FileHandle file) {
    ListingWatch* watch = static_cast<ListingWatch*>(context);
    bool first = watch->first;
    watch->first = false;
    for (;;) {
        plat::drain_messages();
        if (plat::escape_pressed() && !first) {
            watch->escaped = true;
            return false;
        }
        first = false;
        if (plat::file_wait_readable(file, LISTING_LOOK_MS)) return true;
    }
}

int read_failed(const ListingVariant& variant, const char* listing_path) {
    plat::console_message(variant.read_failure, listing_path);
    plat::console_flush();
    return -1;
}

}  // namespace

int run_verify(const ListingVariant& variant, const DigestEngine& engine, FileTable* table, const char* listing_path) {
    plat::console_message(variant.verify_announcement, listing_path);
    plat::console_flush();

    static plat::TextReader listing;
    plat::FileHandle listing_file = plat::file_open_read_now(listing_path);
    if (listing_file == plat::NO_FILE) return read_failed(variant, listing_path);
    plat::text_attach_read(&listing, listing_file);
    ListingWatch watch = {true, false};
    plat::text_wait_through(&listing, plat::TextWait{listing_ready, &watch});
    int rows = read_listing(&listing, variant, table);
    bool listing_failed = plat::text_read_failed(&listing);
    plat::text_close_read(&listing);
    // A listing cut short by a read error is not checked in part.
    if (listing_failed) return read_failed(variant, listing_path);
    if (watch.escaped) rows = 0;
    listed_names_spelled(table);

    aborted = 0;
    static RunRows run_rows;
    rows_begin(&run_rows, *table, engine);
    for (int i = 0; i < rows; ++i) {
        if (aborted) break;
        FileEntry& row = table->rows[i];
        char result[LINE_CAP];
        const PassResult pass = rows_digest(&run_rows, i, &row.size);
        if (pass.outcome == PASS_NOT_OPENED) {
            std::snprintf(result, sizeof result, "%s - MISS", row.name);
            show_result_line(result, std::strlen(row.name), RESULT_MISS, row.name_utf8);
            continue;
        }
        const Digest* digest = pass.digest;
        plat::console_putc('\r');
        ResultKind kind = RESULT_SKIP;
        if (pass.outcome == PASS_READ_FAILED) {
            // The file could not be read whole.
            std::snprintf(result, sizeof result, "%s - MISS", row.name);
            kind = RESULT_MISS;
        } else if (aborted) {
            std::snprintf(result, sizeof result, "%s - SKIP", row.name);
        } else {
            kind = listed_verdict(variant, row, *digest, result, sizeof result);
        }
        show_result_line(result, std::strlen(row.name), kind, row.name_utf8);
    }
    rows_end(&run_rows);

    if (table->turned_away) plat::console_puts("Too many entries: only the first 100 are checked\n");
    plat::console_puts("Task Completed\n");
    plat::console_flush();
    return 0;
}
