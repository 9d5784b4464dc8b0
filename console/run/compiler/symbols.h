// Symbol tables of the compiler: global and local variables, user routines, the scope rule,
// the static storage of variables and the `var` declarations that create them.
#pragma once
#include <cstdint>
#include "console/lib/bintree.h"
#include "console/run/compiler/scanner.h"

// Type codes, from the last character of a name: '$' is a string, anything else an integer.
constexpr char TYPE_INTEGER = 'I';
constexpr char TYPE_STRING = 'S';

enum VARIABLE_KIND {
    VARIABLE_SCALAR = 1,
    VARIABLE_ARRAY = 2,
    VARIABLE_BLOCK = 3, // an image or data declaration
};

// The largest declared array size (the array then holds one more element).
constexpr int32_t MAX_ARRAY_SIZE = 16777216;

// One declared variable, image or data block; the name is stored behind the record in the
// same heap allocation. Owned by its table.
struct VARIABLE {
    const char *name;      // must stay the first field: the tables compare by it
    char type;             // TYPE_INTEGER or TYPE_STRING
    uint8_t kind;          // VARIABLE_KIND
    int32_t element_count; // 1 scalar, size + 1 array, 0 block
    int32_t address;       // offset inside the integer, string variable or data zone
};

constexpr int MAX_PARAMETERS = 32;

// Routine kinds.
constexpr char ROUTINE_PROCEDURE = 'P';
// (TYPE_INTEGER and TYPE_STRING stand for functions with that result.)

// A user procedure or function (and, in the same layout, a built-in routine).
struct ROUTINE {
    const char *name; // must stay the first field: the tables compare by it
    char kind;        // ROUTINE_PROCEDURE, TYPE_INTEGER or TYPE_STRING
    int32_t minimum_arguments;
    int32_t maximum_arguments;
    // 'I', 'S' values; 'i', 's' variables passed by address (built-ins only); 0 beyond the count
    char parameter_kinds[MAX_PARAMETERS];
    int32_t address; // code address of the first instruction, or the built-in number
};

struct VARIABLE_INFO {
    BINARY_TREE global_table;
    BINARY_TREE local_table; // open only while level is 1
    int level;               // 0 at top level, 1 inside a routine body
};

extern VARIABLE_INFO variable_info;

// Lifecycle of one compilation: empty global and routine tables at level 0; closing frees
// every record (a local scope left open by a failure included).
void open_symbol_tables();
void close_symbol_tables();

void begin_local_scope();
void end_local_scope();

// Declares name in the table of the current level. size is the declared array size (kind
// VARIABLE_ARRAY only). 0 with *record set, or -1 with the compile error set.
int declare_variable(const char *name, int kind, int32_t size, SOURCE_POSITION name_position,
                     SOURCE_POSITION size_position, VARIABLE **record);
// Local table first (inside a routine), then the global table; null when not declared.
VARIABLE *find_variable(const char *name);

// A routine record with a heap copy of name behind it, all other fields zero; null when out
// of memory. Ownership passes to the routine table with a successful add_routine; otherwise
// the caller releases it with free().
ROUTINE *new_routine(const char *name);
ROUTINE *find_routine(const char *name);
// 0, -2 when the name is already present, another negative value on failure.
int add_routine(ROUTINE *record);

// The `var` declaration part at the current token (nothing when it is not `var`).
int compile_variable_declarations();

// Copies the current token's text (a name) into a buffer of TOKEN_TEXT_SIZE bytes, so that it
// survives the reading of the next token.
void copy_token_text(char *name);

// Type code of a name: TYPE_STRING when it ends in '$'.
char type_of_name(const char *name);
