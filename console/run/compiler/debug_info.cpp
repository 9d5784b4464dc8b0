// Debug information: the parser notes routines, variables and statement starts as it emits
// them (offsets inside their zones), and the writer turns them into machine addresses once the
// zone sizes are final, in the text format of NAME.dbg.
#include "console/run/compiler/debug_info.h"
#include <algorithm>
#include "console/lib/file_replacement.h"
#include "console/run/compiler/emit.h"
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct DEBUG_ROUTINE {
    std::string name;
    int32_t start, end;
    SOURCE_POSITION position;
};

struct DEBUG_VARIABLE {
    std::string name;
    int scope; // index of the routine, -1 global
    char type;
    uint8_t kind;
    int32_t element_count;
    int32_t offset; // inside its zone
};

struct DEBUG_LINE {
    int32_t address;
    SOURCE_POSITION position;
};

struct DEBUG_INFO {
    std::vector<DEBUG_ROUTINE> routines;
    std::vector<DEBUG_VARIABLE> variables;
    std::vector<DEBUG_LINE> lines;
    int current; // the routine being compiled, -1 at top level
};
DEBUG_INFO info;

const char *kind_name(const DEBUG_VARIABLE &v) {
    if (v.kind == VARIABLE_ARRAY) return "array";
    if (v.kind == VARIABLE_BLOCK) return "block";
    return "scalar";
}

} // namespace

void begin_debug_info() {
    info = DEBUG_INFO{};
    info.current = -1;
}

void end_debug_info() {
    info = DEBUG_INFO{};
    info.current = -1;
}

void debug_begin_routine(const char *name, int32_t address, SOURCE_POSITION position) {
    info.routines.push_back({name, address, address, position});
    info.current = int(info.routines.size()) - 1;
}

void debug_end_routine(int32_t end_address) {
    if (info.current >= 0) info.routines[size_t(info.current)].end = end_address;
    info.current = -1;
}

void debug_note_variable(const VARIABLE *v) {
    int scope = variable_info.level == 1 ? info.current : -1;
    info.variables.push_back({v->name, scope, v->type, v->kind, v->element_count, v->address});
}

void debug_note_line(int32_t address, SOURCE_POSITION position) {
    // The last place noted at an address wins: an empty statement or a block's brace emits
    // nothing, and the statement that follows owns the address.
    if (!info.lines.empty() && info.lines.back().address == address) {
        info.lines.back().position = position;
        return;
    }
    info.lines.push_back({address, position});
}

void write_debug_info(const char *source_path, const char *base) {
    std::string path = std::string(base) + ".dbg";
    if (path == source_path) return;
    FILE_REPLACEMENT replacement;
    if (begin_replacement(&replacement, path.c_str()) != 0) return;
    FILE *f = replacement_stream(&replacement);
    if (!f) return;
    uint32_t code_end = uint32_t(current_address());
    uint32_t data_base = code_end + uint32_t(string_constant_size());
    uint32_t integer_base = data_base + uint32_t(data_size());
    uint32_t string_base = integer_base + uint32_t(integer_variables_size());
    fprintf(f, "CONSOLE-DEBUG 1\n");
    fprintf(f, "source %s\n", source_path);
    fprintf(f, "code %lu\n", (unsigned long)code_end);
    for (const DEBUG_ROUTINE &r : info.routines)
        fprintf(f, "routine %s %ld %ld %d %d\n", r.name.c_str(), (long)r.start, (long)r.end,
                r.position.line, r.position.column);
    for (const DEBUG_VARIABLE &v : info.variables) {
        uint32_t address = v.kind == VARIABLE_BLOCK ? data_base + uint32_t(v.offset)
                           : v.type == TYPE_STRING  ? string_base + uint32_t(v.offset)
                                                    : integer_base + uint32_t(v.offset);
        const char *scope = v.scope >= 0 ? info.routines[size_t(v.scope)].name.c_str() : "-";
        fprintf(f, "var %s %s %s %s %lu %ld\n", scope, v.name.c_str(), kind_name(v),
                v.type == TYPE_STRING ? "string" : "integer", (unsigned long)address,
                (long)v.element_count);
    }
    for (const DEBUG_LINE &l : info.lines)
        fprintf(f, "line %ld %d %d\n", (long)l.address, l.position.line, l.position.column);
    finish_replacement_stream(&replacement, f);
}

std::string largest_blocks(int count) {
    // Blocks lie one after another in source order: each ends where the next begins.
    std::vector<std::pair<int64_t, std::string>> blocks; // (offset, name)
    for (const DEBUG_VARIABLE &v : info.variables)
        if (v.kind == VARIABLE_BLOCK) blocks.push_back({v.offset, v.name});
    std::sort(blocks.begin(), blocks.end());
    std::vector<std::pair<int64_t, std::string>> sizes;
    for (size_t i = 0; i < blocks.size(); i++) {
        int64_t end = i + 1 < blocks.size() ? blocks[i + 1].first : int64_t(data_size());
        sizes.push_back({end - blocks[i].first, blocks[i].second});
    }
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    std::string text;
    for (size_t i = 0; i < sizes.size() && int(i) < count; i++)
        text += (i ? ", " : "") + sizes[i].second + " " + std::to_string(sizes[i].first);
    return text;
}
