// Listing file and compile error report: numbers the source line by line (a long line whole),
// marks the compile error or the code addresses under their source places, and reports an
// error on stderr in the usual compiler form.
#include "console/run/compiler/listing.h"
#include "console/lib/allocation.h"
#include "console/lib/calendar.h"
#include "console/lib/file_replacement.h"
#include "console/lib/regular_file.h"
#include "console/lib/utf8.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/diagnostics.h"
#include "console/run/compiler/emit.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The start of the source line listed last: markers under it repeat its tabs, so that the
// caret stands under the right character in a viewer that expands them.
constexpr int LINE_KEPT = 4096;
struct LISTED_LINE {
    char text[LINE_KEPT];
    int length; // bytes kept, at most LINE_KEPT
};
LISTED_LINE listed_line;

// The caret stands under the column-th character of the source text printed above it (after
// the 9 characters of the line number).
// In a UTF-8 line the column counts characters: continuation bytes take no place.
void write_marker(FILE *listing, int column) {
    for (int i = 0; i < 9; i++) fputc('-', listing);
    const uint8_t *text = reinterpret_cast<const uint8_t *>(listed_line.text);
    bool utf8 = is_utf8_text(text, size_t(listed_line.length));
    int placed = 1, at = 0;
    for (; at < listed_line.length && placed < column; at++) {
        if (utf8 && (text[at] & 0xC0) == 0x80) continue;
        fputc(text[at] == '\t' ? '\t' : '-', listing);
        placed++;
    }
    for (; placed < column; placed++) fputc('-', listing);
    fputs("^\n", listing);
}

void write_error_block(FILE *listing, int column, const char *message) {
    write_marker(listing, column);
    fprintf(listing, "***ERROR: %s\n\n", message);
}

void write_pc_block(FILE *listing, const POSITION_RECORD &record) {
    write_marker(listing, record.position.column);
    fprintf(listing, "*** PC=%lu\n\n", (unsigned long)(uint32_t)record.address);
}

// Every record of the position map, ordered by source line and, within a line, by code address.
// Code does not always follow the text (a string '+' records its place after the code of its
// right operand, which may stand on later lines), and a walk in address order alone would lose
// the records that fall behind the line being listed.
// The marks go into *marks (released by the caller) and their number into *count: 0, or -1
// when memory ran out. Records come in address order, so ordering by line and address keeps
// that order within a line.
int marks_by_line(POSITION_RECORD **marks, size_t *count) {
    *marks = nullptr;
    *count = 0;
    size_t capacity = 0;
    POSITION_RECORD record;
    for (int32_t after = 0; find_position_after(after, &record) == 0; after = record.address) {
        if (*count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            void *grown = reallocate(*marks, capacity * sizeof record);
            if (grown == nullptr) {
                release(*marks);
                *marks = nullptr;
                *count = 0;
                return -1;
            }
            *marks = (POSITION_RECORD *)grown;
        }
        (*marks)[(*count)++] = record;
    }
    std::sort(*marks, *marks + *count, [](const POSITION_RECORD &a, const POSITION_RECORD &b) {
        return a.position.line != b.position.line ? a.position.line < b.position.line
                                                  : a.address < b.address;
    });
    return 0;
}

// Copies one source line (through its line feed) behind its number; a last line without
// line feed still ends its line. False at the end of the source, or after *budget bytes (the
// compiler reads no more of a source either).
bool copy_line(FILE *source, FILE *listing, int number, size_t *budget) {
    int c = *budget > 0 ? getc_unlocked(source) : EOF;
    if (c == EOF) return false;
    fprintf(listing, "%6d | ", number);
    listed_line.length = 0;
    while (c != EOF && c != '\n') {
        (*budget)--;
        putc_unlocked(c, listing);
        if (listed_line.length < LINE_KEPT) listed_line.text[listed_line.length++] = (char)c;
        c = *budget > 0 ? getc_unlocked(source) : EOF;
    }
    if (c == '\n') (*budget)--;
    putc_unlocked('\n', listing);
    return true;
}

} // namespace

std::string base_name(const char *source_path) {
    std::string base = source_path;
    size_t slash = base.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The dot that starts a hidden file's name is no extension: cutting there would give every
    // such source in a folder the same ".run" and ".lis".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > name) base.resize(dot);
    return base;
}

namespace {

// Makes folder and its parents (mode 0700 for new ones): 0, or -1.
int make_folders(const std::string &folder) {
    for (size_t at = 1; at < folder.size(); at++) {
        if (folder[at] != '/') continue;
        if (mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : -1;
}

// The cache folder for compilations beside an unwritable source, made if needed, with a
// final '/'; empty when there is none.
std::string cache_folder() {
    const char *cache = getenv("XDG_CACHE_HOME");
    const char *home = getenv("HOME");
    std::string folder;
    if (cache && cache[0] == '/')
        folder = std::string(cache) + "/console";
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.cache/console";
    else
        return "";
    if (make_folders(folder) != 0) return "";
    return folder + "/";
}

bool cache_announced = false;

std::string error_listing_path; // the last error listing written whole, else empty

} // namespace

std::string output_base(const char *source_path) {
    std::string base = base_name(source_path);
    size_t slash = base.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : base.substr(0, slash);
    if (access(folder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS && errno != EPERM))
        return base;
    std::string cache = cache_folder();
    if (cache.empty()) return base;
    std::string name = base.substr(slash + 1); // npos + 1: all of it
    if (!cache_announced) {
        cache_announced = true;
        fprintf(stderr, "run: %s cannot be written: %s.run and %s.lis go to %s\n", folder.c_str(),
                name.c_str(), name.c_str(), cache.c_str());
    }
    return cache + name;
}

const char *written_error_listing() {
    return error_listing_path.empty() ? nullptr : error_listing_path.c_str();
}

int write_listing(const char *source_path, int line, int column, const char *message,
                  const char *name, FILE_REPLACEMENT *kept) {
    error_listing_path.clear();
    bool error_mode = message[0] != 0;
    if (error_mode) print_diagnostic(source_path, {column, line}, "error", message, name);
    std::string listing_path = output_base(source_path) + ".lis";
    // A source named like its listing is not overwritten by it.
    if (listing_path == source_path) return 0;
    // A source that cannot be opened has nothing to list: no listing is left behind for it.
    // Only a regular file is listed: a folder given as the source is listed without lines, and
    // one the compiler refused as too large is not copied either.
    // A device or a FIFO is no place for a listing beside it (/dev/zero.lis) either.
    FILE *source = open_regular_file(source_path);
    struct stat status;
    if (source == nullptr && (errno != ENOTSUP || stat(source_path, &status) != 0 ||
                              !S_ISDIR(status.st_mode)))
        return 0;
    if (source && (fstat(fileno(source), &status) != 0 || status.st_size > SOURCE_SIZE_LIMIT)) {
        fclose(source);
        source = nullptr;
    }
    POSITION_RECORD *marks = nullptr;
    size_t mark_count = 0;
    if (!error_mode && marks_by_line(&marks, &mark_count) != 0) {
        if (source != nullptr) fclose(source);
        return set_compile_error_without_position("cannot allocate heap memory");
    }
    // Built apart and renamed when complete: a compilation running beside this one writes its
    // own, and the listing on disk is always one of them whole.
    FILE_REPLACEMENT own;
    FILE_REPLACEMENT &replacement = kept && !error_mode ? *kept : own;
    FILE *listing = nullptr;
    if (begin_replacement(&replacement, listing_path.c_str()) == 0)
        listing = replacement_stream(&replacement);
    if (listing == nullptr) {
        int error = errno;
        release(marks);
        if (source != nullptr) fclose(source);
        if (error_mode) return 0;
        return set_compile_error_without_position("cannot create %s: %s", listing_path.c_str(),
                                                  strerror(error));
    }
    DATE_TIME now;
    local_time(&now);
    fprintf(listing, "LISTING of %s\n", source_path);
    for (size_t i = strlen(source_path) + 11; i > 0; i--) fputc('=', listing);
    fputs("\n\n", listing);
    size_t next_mark = 0;
    if (error_mode) {
        fprintf(listing, "\nERROR: %s\n", message);
        if (line > 0) fprintf(listing, "AT LINE: %d COLUMN: %d\n", line, column);
    }
    fprintf(listing, "GENERATED AT: %02d/%02d/%04d %02d:%02d:%02d\n\n", now.day, now.month,
            (int)now.year, now.hour, now.minute, now.second);
    listed_line.length = 0;
    if (source != nullptr) {
        // Lines are numbered and printed whole, so that the numbers stay those of the compiler
        // (and of every editor) after a long line; the bytes are copied as they are, since a NUL
        // that the scanner skips must not end a line early.
        // A byte-order mark before the first line is no text of it (the scanner skips it too).
        size_t budget = SOURCE_SIZE_LIMIT;
        skip_byte_order_mark(source);
        int number = 0;
        while (copy_line(source, listing, number + 1, &budget)) {
            number++;
            if (line == number) write_error_block(listing, column, message);
            while (next_mark < mark_count && marks[next_mark].position.line <= number)
                write_pc_block(listing, marks[next_mark++]);
        }
        fclose(source);
        listed_line.length = 0; // places behind the last line stand under no text
        if (error_mode && line > number) write_error_block(listing, column, message);
        while (next_mark < mark_count) write_pc_block(listing, marks[next_mark++]);
    }
    release(marks);
    if (!error_mode) {
        if (close_replacement_stream(&replacement, listing) != 0)
            return set_compile_error_without_position("cannot write %s: %s",
                                                      listing_path.c_str(), strerror(errno));
        if (!kept && finish_replacement(&replacement) != 0)
            return set_compile_error_without_position("cannot create %s: %s",
                                                      listing_path.c_str(), strerror(errno));
        return 0;
    }
    if (finish_replacement_stream(&replacement, listing) != 0) return 0;
    error_listing_path = listing_path;
    return 0;
}
