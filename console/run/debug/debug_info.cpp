// Reads the debug information file line by line; every record is checked, and lookups by
// address are binary searches over the sorted routine and line tables.
#include "console/run/debug/debug_info.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Reads one record by its first word and appends it to the matching table; an unknown word or a
// missing field gives false. A routine must come before the variables that name it as their scope,
// since that name is looked up at once.
bool parse_record(const std::string &text, DEBUG_INFO_FILE *info) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word == "routine") {
        DEBUG_ROUTINE_INFO r;
        // Routines are compiled one after the other: their ranges ascend and never overlap.
        if (!(in >> r.name >> r.start >> r.end >> r.line >> r.column) || r.end < r.start ||
            (!info->routines.empty() && r.start < info->routines.back().end))
            return false;
        info->routines.push_back(r);
    } else if (word == "var") {
        std::string scope, kind, type;
        DEBUG_VARIABLE_INFO v;
        if (!(in >> scope >> v.name >> kind >> type >> v.address >> v.count)) return false;
        v.scope = scope == "-" ? -1 : routine_named(*info, scope);
        // -1 from the lookup means an unknown routine, but stored it would mean a global, so it is
        // refused here.
        if (scope != "-" && v.scope < 0) return false;
        if (kind == "scalar")
            v.kind = DEBUG_SCALAR;
        else if (kind == "array")
            v.kind = DEBUG_ARRAY;
        else if (kind == "block")
            v.kind = DEBUG_BLOCK;
        else
            return false;
        if (type != "integer" && type != "string") return false;
        v.string = type == "string";
        info->variables.push_back(v);
    } else if (word == "line") {
        DEBUG_LINE_INFO l;
        if (!(in >> l.address >> l.line >> l.column)) return false;
        // Equal addresses are allowed, a falling one is not, because line_record_at searches by
        // halves.
        if (!info->lines.empty() && l.address < info->lines.back().address) return false;
        info->lines.push_back(l);
    } else if (word == "code") {
        if (!(in >> info->code_end)) return false;
    } else {
        return false;
    }
    return true;
}

} // namespace

// On failure *info is not usable as a whole: it keeps the records read before the bad one.
int read_debug_info(const char *path, DEBUG_INFO_FILE *info, std::string *why) {
    *info = DEBUG_INFO_FILE{};
    // The e closes the file in any program started meanwhile.
    FILE *f = fopen(path, "re");
    if (!f) {
        *why = std::string("cannot read ") + path;
        return -1;
    }
    char buffer[4096];
    int number = 0;
    int result = 0;
    while (fgets(buffer, sizeof buffer, f)) {
        number++;
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        bool ok;
        // The first line must be exactly this signature, so another kind of file is refused before
        // any record is read.
        if (number == 1)
            ok = text == "CONSOLE-DEBUG 1";
        else if (text.compare(0, 7, "source ") == 0) {
            // Everything after the 7 characters of "source " is taken, because a path may contain
            // spaces, which the word by word reading of parse_record would split.
            info->source = text.substr(7);
            ok = true;
        } else
            ok = parse_record(text, info);
        if (!ok) {
            *why = std::string(path) + ":" + std::to_string(number) + ": bad debug record";
            result = -1;
            break;
        }
    }
    fclose(f);
    // An empty file never enters the loop, so the signature check alone would not catch it.
    if (result == 0 && number == 0) {
        *why = std::string(path) + ": empty";
        result = -1;
    }
    return result;
}

int routine_named(const DEBUG_INFO_FILE &info, const std::string &name) {
    for (size_t i = 0; i < info.routines.size(); i++)
        if (info.routines[i].name == name) return int(i);
    return -1;
}

int routine_at(const DEBUG_INFO_FILE &info, uint32_t address) {
    // Finds the first routine that starts after address; the one before it is the only candidate,
    // and its end decides. With ranges 10 to 50 and 60 to 90, address 55 leads to the first, but
    // 55 is not below 50, so the result is -1.
    auto it = std::upper_bound(info.routines.begin(), info.routines.end(), address,
                               [](uint32_t a, const DEBUG_ROUTINE_INFO &r) { return a < r.start; });
    if (it == info.routines.begin()) return -1;
    --it;
    return address < it->end ? int(it - info.routines.begin()) : -1;
}

int line_record_at(const DEBUG_INFO_FILE &info, uint32_t address) {
    // With records at 0, 8 and 20, address 12 finds the one at 20 and gives index 1. Of several
    // records at one address the last is taken. There is no upper bound: an address behind all
    // code still gives the last record.
    auto it = std::upper_bound(info.lines.begin(), info.lines.end(), address,
                               [](uint32_t a, const DEBUG_LINE_INFO &l) { return a < l.address; });
    if (it == info.lines.begin()) return -1;
    return int(it - info.lines.begin()) - 1;
}

int line_at(const DEBUG_INFO_FILE &info, uint32_t address) {
    int i = line_record_at(info, address);
    return i < 0 ? 0 : info.lines[size_t(i)].line;
}
