// Compiler-style diagnostics on stderr and the kept position map: the message line with its
// place, then the source line read again from the file and a caret under the column.
#include "console/run/compiler/diagnostics.h"
#include "console/lib/utf8.h"
#include "console/run/compiler/emit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct KEPT_MAP {
    std::string source_path;
    std::vector<POSITION_RECORD> records; // by address
};
KEPT_MAP kept;

// Line `number` of the file without its line end; false when the file or the line is missing
// (a folder or a device is not read).
bool read_source_line(const char *path, int number, std::string *line) {
    FILE *file = fopen(path, "re");
    if (file == nullptr) return false;
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        fclose(file);
        return false;
    }
    int at = 1, c;
    line->clear();
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            if (at == number) break;
            at++;
            continue;
        }
        if (at == number) line->push_back((char)c);
    }
    // A last line without line feed counts; the empty place behind the last line feed does not.
    bool found = at == number && (c == '\n' || !line->empty());
    fclose(file);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return found;
}

} // namespace

void print_diagnostic(const char *path, SOURCE_POSITION position, const char *kind,
                      const char *message, const char *name) {
    std::string text = message;
    if (name != nullptr && name[0] != 0) text = text + ": '" + name + "'";
    if (position.line < 1) {
        fprintf(stderr, "%s: %s: %s\n", path, kind, text.c_str());
        return;
    }
    fprintf(stderr, "%s:%d:%d: %s: %s\n", path, position.line, position.column, kind, text.c_str());
    std::string line;
    if (!read_source_line(path, position.line, &line)) return;
    // Columns count characters: in a UTF-8 line the continuation bytes take no place.
    bool utf8 = is_utf8_text(reinterpret_cast<const uint8_t *>(line.data()), line.size());
    std::string caret;
    int placed = 0;
    for (size_t i = 0; i < line.size() && placed + 1 < position.column; i++) {
        if (utf8 && (line[i] & 0xC0) == 0x80) continue;
        caret.push_back(line[i] == '\t' ? '\t' : ' ');
        placed++;
    }
    for (; placed + 1 < position.column; placed++) caret.push_back(' ');
    fprintf(stderr, "%s\n%s^\n", line.c_str(), caret.c_str());
}

void keep_position_map(const char *source_path) {
    kept.source_path = source_path;
    kept.records.clear();
    POSITION_RECORD record;
    for (int32_t after = -1; find_position_after(after, &record) == 0; after = record.address)
        kept.records.push_back(record);
}

void forget_position_map() {
    kept.source_path.clear();
    kept.records.clear();
}

int kept_position(uint32_t address, SOURCE_POSITION *position) {
    auto at = std::lower_bound(
        kept.records.begin(), kept.records.end(), address,
        [](const POSITION_RECORD &r, uint32_t a) { return (uint32_t)r.address < a; });
    if (at == kept.records.end() || (uint32_t)at->address != address) return -1;
    *position = at->position;
    return 0;
}

int print_run_time_diagnostic(uint32_t pc, const char *message, int code) {
    SOURCE_POSITION position;
    if (kept.source_path.empty() || kept_position(pc, &position) != 0) return -1;
    char text[200];
    snprintf(text, sizeof text, "%s (code %d, PC=%lu)", message, code, (unsigned long)pc);
    print_diagnostic(kept.source_path.c_str(), position, "run-time error", text);
    return 0;
}
