// Compiler-style diagnostics on stderr and the kept position map: the message line with its
// place, then the source line read again from the file and a caret under the column.
#include "console/run/compiler/diagnostics.h"
#include "console/lib/regular_file.h"
#include "console/lib/allocation.h"
#include "console/lib/utf8.h"
#include "console/run/compiler/emit.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

// The kept map lives in the heap through the allocation point; without memory for it a
// run-time error is reported without its source place.
struct KEPT_MAP {
    char source_path[4096];   // empty: no map
    POSITION_RECORD *records; // by address
    size_t count;
};
KEPT_MAP kept;

// The part of a source line shown under a diagnostic, and of the caret under it: fixed
// buffers, so that reporting an error (also one of memory running out) needs no memory.
constexpr size_t LINE_SHOWN = 4096;

// Line `number` of the file without its line end (its first LINE_SHOWN - 1 bytes); false when
// the file or the line is missing (a folder or a device is not read).
bool read_source_line(const char *path, int number, char *line, size_t *length) {
    *length = 0;
    FILE *file = open_regular_file(path);
    if (file == nullptr) return false;
    skip_byte_order_mark(file);
    int at = 1, c;
    bool any = false;
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            if (at == number) break;
            at++;
            continue;
        }
        if (at == number) {
            any = true;
            if (*length < LINE_SHOWN - 1) line[(*length)++] = (char)c;
        }
    }
    // A last line without line feed counts; the empty place behind the last line feed does not.
    bool found = at == number && (c == '\n' || any);
    fclose(file);
    if (*length > 0 && line[*length - 1] == '\r') (*length)--;
    line[*length] = 0;
    return found;
}

} // namespace

void print_diagnostic(const char *path, SOURCE_POSITION position, const char *kind,
                      const char *message, const char *name) {
    const char *quote = name != nullptr && name[0] != 0 ? "'" : "";
    const char *named = name != nullptr && name[0] != 0 ? name : "";
    const char *colon = named[0] != 0 ? ": " : "";
    if (position.line < 1) {
        fprintf(stderr, "%s: %s: %s%s%s%s%s\n", path, kind, message, colon, quote, named, quote);
        return;
    }
    fprintf(stderr, "%s:%d:%d: %s: %s%s%s%s%s\n", path, position.line, position.column, kind,
            message, colon, quote, named, quote);
    static char line[LINE_SHOWN], caret[LINE_SHOWN];
    size_t length;
    if (!read_source_line(path, position.line, line, &length)) return;
    // Columns count characters: in a UTF-8 line the continuation bytes take no place.
    bool utf8 = is_utf8_text(reinterpret_cast<const uint8_t *>(line), length);
    size_t placed = 0;
    for (size_t i = 0; i < length && (int)placed + 1 < position.column; i++) {
        if (utf8 && (line[i] & 0xC0) == 0x80) continue;
        caret[placed++] = line[i] == '\t' ? '\t' : ' ';
    }
    while ((int)placed + 1 < position.column && placed < LINE_SHOWN - 1) caret[placed++] = ' ';
    caret[placed] = 0;
    fprintf(stderr, "%s\n%s^\n", line, caret);
}

void keep_position_map(const char *source_path) {
    forget_position_map();
    size_t capacity = 0;
    POSITION_RECORD record;
    for (int32_t after = -1; find_position_after(after, &record) == 0; after = record.address) {
        if (kept.count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            void *grown = reallocate(kept.records, capacity * sizeof record);
            if (grown == nullptr) {
                forget_position_map();
                return;
            }
            kept.records = (POSITION_RECORD *)grown;
        }
        kept.records[kept.count++] = record;
    }
    snprintf(kept.source_path, sizeof kept.source_path, "%s", source_path);
}

void forget_position_map() {
    kept.source_path[0] = 0;
    release(kept.records);
    kept.records = nullptr;
    kept.count = 0;
}

const POSITION_RECORD *kept_positions(size_t *count) {
    *count = kept.count;
    return kept.records;
}

int kept_position(uint32_t address, SOURCE_POSITION *position) {
    const POSITION_RECORD *begin = kept.records, *end = kept.records + kept.count;
    const POSITION_RECORD *at =
        std::lower_bound(begin, end, address, [](const POSITION_RECORD &r, uint32_t a) {
            return (uint32_t)r.address < a;
        });
    if (at == end || (uint32_t)at->address != address) return -1;
    *position = at->position;
    return 0;
}

int print_run_time_diagnostic(uint32_t pc, const char *message, int code) {
    SOURCE_POSITION position;
    if (kept.source_path[0] == 0 || kept_position(pc, &position) != 0) return -1;
    char text[200];
    snprintf(text, sizeof text, "%s (code %d, PC=%lu)", message, code, (unsigned long)pc);
    print_diagnostic(kept.source_path, position, "run-time error", text);
    return 0;
}
