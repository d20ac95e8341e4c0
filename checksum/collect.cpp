// The command line's words and the collection of the files they name.
#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "checksum.h"
#include "console.h"
#include "platform.h"

namespace {

constexpr std::size_t EXTENSION_LENGTH = 4;
static_assert(plat::FIND_NAME_CAP <= NAME_CAP, "every name the search returns fits a row");

bool already_listed(const FileTable& table, const char* name) {
    for (int i = 0; i < table.count; ++i) {
        if (std::strcmp(table.rows[i].name, name) == 0) return true;
    }
    return false;
}

// A name that no listing line can hold: a line feed would split its line,
// a Ctrl-Z would end the listing there for the reader, an SFV entry line
// that begins with ';' reads as a comment, and the reader drops the CRs at
// the end of a line, where an MD5 entry line has its name.
bool is_unlistable(const ListingVariant& variant, const char* name) {
    if (std::strpbrk(name, "\n\x1a") != nullptr) return true;
    if (variant.name_first) return name[0] == ';';
    std::size_t len = std::strlen(name);
    return len > 0 && name[len - 1] == '\r';
}

// Notes a match that is left out; the same name is noted once.  `utf8`:
// the name is in UTF-8.
void leave_out(FileTable* table, const char* name, bool utf8 = false) {
    const int kept = table->left_out_count < LEFT_OUT_CAP ? table->left_out_count : LEFT_OUT_CAP;
    for (int i = 0; i < kept; ++i) {
        if (std::strcmp(table->left_out[i], name) == 0) return;
    }
    if (table->left_out_count < LEFT_OUT_CAP) {
        char* slot = table->left_out[table->left_out_count];
        std::size_t len = ::strnlen(name, NAME_CAP - 1);
        std::memcpy(slot, name, len);
        slot[len] = '\0';
        table->left_out_utf8[table->left_out_count] = utf8;
    }
    ++table->left_out_count;
}

void collect_one_mask(const ListingVariant& variant, const char* mask, FileTable* table) {
    // The files are opened where the search found them.
    const std::size_t folder_length = plat::path_folder_length(mask);
    plat::FindMatch match;
    plat::FindSearch* search = plat::find_first(mask, &match);
    if (!search) return;
    do {
        // Plain files alone: a FIFO, socket or device has no data to list.
        if (match.is_directory || match.is_special) continue;
        if (is_listing_name(variant, match.name)) continue;
        // Such a name is left out, and the run says so at its end.
        if (match.name_inexact) {
            leave_out(table, match.name, match.name_utf8);
            continue;
        }
        if (already_listed(*table, match.name)) continue;
        if (is_unlistable(variant, match.name)) {
            leave_out(table, match.name, match.name_utf8);
            continue;
        }
        if (table->count >= MAX_FILES) {
            table->turned_away = true;
            continue;
        }
        if (is_run_output(mask, folder_length, match.name, match.identity_known ? &match.identity : nullptr)) continue;
        std::size_t len = std::strlen(match.name);  // below FIND_NAME_CAP, so it fits a row
        FileEntry& row = table->rows[table->count++];
        std::memcpy(row.name, match.name, len + 1);
        row.folder = mask;
        row.folder_length = folder_length;
        row.size = match.size;
        row.write_time = match.write_time;
        row.found_regular = true;
        row.name_utf8 = match.name_utf8;
    } while (plat::find_next(search, &match));
    plat::find_close(search);
}

}  // namespace

void show_usage(const ListingVariant& variant) {
    // The example's mask is typed as this system's command line needs it.
    for (const char* line : variant.usage) plat::console_message(line, plat::every_file_mask_as_typed());
    plat::console_flush();
}

void show_left_out(const FileTable& table) {
    if (table.left_out_count == 0) return;
    plat::console_puts("Names that a listing cannot hold are left out (a line end, Ctrl-Z, ';' first in SFV, "
                       "or a character outside the system's code page)\n");
    const int kept = table.left_out_count < LEFT_OUT_CAP ? table.left_out_count : LEFT_OUT_CAP;
    for (int i = 0; i < kept; ++i) {
        plat::console_puts("  ");
        if (table.left_out_utf8[i]) {
            plat::console_write_name_utf8(table.left_out[i], std::strlen(table.left_out[i]), true);
        } else {
            plat::console_write_name(table.left_out[i], std::strlen(table.left_out[i]), true);
        }
        plat::console_putc('\n');
    }
    if (table.left_out_count > kept) {
        char more[64];
        std::snprintf(more, sizeof more, "  ... and %d more\n", table.left_out_count - kept);
        plat::console_puts(more);
    }
    plat::console_flush();
}

bool is_listing_name(const ListingVariant& variant, const char* text) {
    std::size_t len = std::strlen(text);
    if (len < EXTENSION_LENGTH) return false;
    char tail[EXTENSION_LENGTH];
    for (std::size_t i = 0; i < EXTENSION_LENGTH; ++i) {
        tail[i] = ascii::to_lower(text[len - EXTENSION_LENGTH + i]);
    }
    return std::memcmp(tail, variant.extension, EXTENSION_LENGTH) == 0;
}

bool collect_files(const ListingVariant& variant, int argc, const char* const* argv, FileTable* table) {
    bool mask_seen = false;
    for (int i = 0; i < argc; ++i) {
        if (is_listing_name(variant, argv[i])) continue;
        mask_seen = true;
        collect_one_mask(variant, argv[i], table);
    }
    names_to_utf8_where_needed(table);
    return mask_seen;
}

void names_to_utf8_where_needed(FileTable* table) {
    table->names_utf8 = false;
    bool needed = false;
    for (int i = 0; i < table->count && !needed; ++i) needed = table->rows[i].name_utf8;
    if (!needed) return;
    // The rows keep their order; a row whose name grows past a row's room is
    // left out.
    int kept = 0;
    for (int i = 0; i < table->count; ++i) {
        FileEntry& row = table->rows[i];
        if (!row.name_utf8) {
            char name[NAME_CAP];
            if (!plat::path_text_to_utf8(row.name, std::strlen(row.name), name, sizeof name)) {
                leave_out(table, row.name);
                continue;
            }
            std::memcpy(row.name, name, std::strlen(name) + 1);
            row.name_utf8 = true;
        }
        if (kept != i) table->rows[kept] = row;
        ++kept;
    }
    table->count = kept;
    table->names_utf8 = true;
}

void listed_names_spelled(FileTable* table) {
    if (table->names_utf8) return;
    for (int i = 0; i < table->count; ++i) {
        FileEntry& row = table->rows[i];
        if (!row.name_utf8 && plat::path_is_utf8_spelling(row.name)) row.name_utf8 = true;
    }
}
