// The reader of NAME.dbg (docs/format.md): routines, variables and line starts of a compiled
// application, and the lookups a debugger and a profiler make by code address.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DEBUG_ROUTINE_INFO {
    std::string name;
    uint32_t start, end; // code range
    int line, column;    // the place of its name
};

enum DEBUG_VARIABLE_KIND { DEBUG_SCALAR, DEBUG_ARRAY, DEBUG_BLOCK };

struct DEBUG_VARIABLE_INFO {
    std::string name;
    int scope; // index into routines, -1 global
    DEBUG_VARIABLE_KIND kind;
    bool string;
    uint32_t address;
    uint32_t count;
};

struct DEBUG_LINE_INFO {
    uint32_t address;
    int line, column;
};

struct DEBUG_INFO_FILE {
    std::string source; // as the compiler was given it
    uint32_t code_end;
    std::vector<DEBUG_ROUTINE_INFO> routines; // ascending start
    std::vector<DEBUG_VARIABLE_INFO> variables;
    std::vector<DEBUG_LINE_INFO> lines; // ascending address
};

// Reads path into *info: 0, or -1 with a reason in why (a missing file, a bad record).
int read_debug_info(const char *path, DEBUG_INFO_FILE *info, std::string *why);
// The routine whose code holds address (-1: none) and the line record that starts the code at
// or below address (-1: none).
int routine_at(const DEBUG_INFO_FILE &info, uint32_t address);
int line_record_at(const DEBUG_INFO_FILE &info, uint32_t address);
// The source line of address, 0 when unknown.
int line_at(const DEBUG_INFO_FILE &info, uint32_t address);
// The routine by name, -1 when none.
int routine_named(const DEBUG_INFO_FILE &info, const std::string &name);
