// Symbol tables of the compiler: variables and routines kept in binary trees keyed by name,
// the scope rule (locals hide globals), static storage and the `var` declaration syntax.
#include "console/run/compiler/symbols.h"
#include "console/run/compiler/debug_info.h"
#include "console/lib/allocation.h"

#include <cstdlib>
#include <cstring>

#include "console/lib/check.h"
#include "console/run/compiler/emit.h"

// At level 0 only the global table is open; at level 1 the local table is open as well. Declaring
// and finding variables both choose their table by this level.
VARIABLE_INFO variable_info;

namespace {

// Stores record pointers like the variable tables, but has no local counterpart, so routines are
// found the same way at either level.
BINARY_TREE routine_table;

// A tree entry is the pointer to a heap record whose first field is its name.
const char *entry_name(const void *entry) {
    // Two steps: the entry's bytes give the record's address, and the record's first field gives
    // the name. The memcpy avoids assuming that the tree keeps its entries aligned for a pointer.
    const char *const *record;
    memcpy(&record, entry, sizeof record);
    return *record;
}

// Key and stored entry have the same form, so a search key must also be a pointer to something
// that starts with a name pointer. The comparison is by bytes: `a`, `A` and `a$` are three names.
int compare_names(intptr_t, const void *key, int, const void *record, int) {
    return strcmp(entry_name(key), entry_name(record));
}

// The name lies in the same allocation as its record and goes with it. The tree's pointer dangles
// afterwards, so nothing may search the tree before it is closed.
int free_entry(intptr_t, const void *entry, int) {
    void *record;
    memcpy(&record, entry, sizeof record);
    release(record);
    return 0;
}

// Frees every record of an open tree and closes it. A failing walk means the store itself
// broke, which no source text can cause.
void empty_table(BINARY_TREE *table, const char *caller) {
    // Comes before close_btree because the tree holds only pointers, and the walk is what reaches
    // the records to release them.
    int result = traverse_btree(table, free_entry, +1);
    if (result != 0) {
        internal_compiler_error("%s() : traverse_btree() returned %d", caller, result);
    }
    close_btree(table);
}

// Exact search by name; null when absent.
void *find_entry(BINARY_TREE *table, const char *name, const char *caller) {
    const char *key_name = name;
    const char *const *key = &key_name; // laid out like the records' leading field
    void *buffer;
    // The buffer goes in as the search key, holding the address of key_name as if that were a
    // record, and comes back holding the pointer to the record found.
    memcpy(&buffer, &key, sizeof buffer);
    int length = 0;
    int result = retrieve_btree(table, &buffer, sizeof buffer, sizeof buffer, &length, 2);
    if (result == -1) return nullptr;
    if (result != 0) {
        internal_compiler_error("%s() : retrieve_btree() returned %d", caller, result);
    }
    return buffer;
}

} // namespace

// The target needs TOKEN_TEXT_SIZE bytes. A length outside 0 to 511 is cut to 511, which leaves
// room for the final NUL.
void copy_token_text(char *name) {
    int length = current_token.length;
    if (length < 0 || length >= TOKEN_TEXT_SIZE) length = TOKEN_TEXT_SIZE - 1;
    memcpy(name, current_token.text, length);
    name[length] = 0;
}

// The last character alone decides: `a$` is a string, `a` an integer. An empty name counts as
// integer.
char type_of_name(const char *name) {
    size_t n = strlen(name);
    return n > 0 && name[n - 1] == '$' ? TYPE_STRING : TYPE_INTEGER;
}

void open_symbol_tables() {
    open_btree(&variable_info.global_table, 0, compare_names);
    open_btree(&routine_table, 0, compare_names);
    variable_info.level = 0;
}

// A compilation that stops inside a routine can leave the local scope open, so that table is
// emptied first.
void close_symbol_tables() {
    if (variable_info.level == 1) end_local_scope();
    empty_table(&variable_info.global_table, "close_symbol_tables");
    empty_table(&routine_table, "close_symbol_tables");
}

// There is a single local table, so scopes do not nest; each begin needs its end before the next.
void begin_local_scope() {
    LIB_ASSERT(variable_info.level == 0);
    open_btree(&variable_info.local_table, 0, compare_names);
    variable_info.level = 1;
}

void end_local_scope() {
    LIB_ASSERT(variable_info.level == 1);
    empty_table(&variable_info.local_table, "end_local_scope");
    variable_info.level = 0;
}

// Only the table of the current scope is checked for duplicates, so a local may reuse a global's
// name. On success the table owns the record and *record merely points to it.
int declare_variable(const char *name, int kind, int32_t size, SOURCE_POSITION name_position,
                     SOURCE_POSITION size_position, VARIABLE **record) {
    // A hexadecimal size of 0x80000000 or more arrives negative; it is as unusable as a huge one.
    if (kind == VARIABLE_ARRAY && (size < 0 || size > MAX_ARRAY_SIZE))
        return set_compile_error_at(size_position, "array is too large");
    size_t length = strlen(name);
    // One allocation holds the record and, right behind it, its name with the NUL, so a single
    // release frees both.
    VARIABLE *v = (VARIABLE *)allocate(sizeof(VARIABLE) + length + 1);
    if (v == nullptr) {
        note_out_of_memory();
        return set_compile_error_at(name_position, "too many symbols");
    }
    char *text = (char *)(v + 1);
    memcpy(text, name, length + 1);
    v->name = text;
    v->type = type_of_name(name);
    v->kind = (uint8_t)kind;
    // A block gets no variable storage; its address is the data size at the moment of declaration.
    if (kind == VARIABLE_BLOCK) {
        v->element_count = 0;
        v->address = data_size();
    } else {
        // The declared size is the highest index: `var a[10]` gives 11 elements, 0 to 10, and 44
        // bytes. The size check above has to come first, as it keeps negative and huge values out
        // of this arithmetic.
        v->element_count = kind == VARIABLE_ARRAY ? size + 1 : 1;
        int32_t bytes = 4 * v->element_count;
        v->address = v->type == TYPE_STRING ? reserve_string_variables(bytes)
                                            : reserve_integer_variables(bytes);
    }
    BINARY_TREE *table =
        variable_info.level == 1 ? &variable_info.local_table : &variable_info.global_table;
    // What is stored is the pointer v itself, not the record, so the record must stay in place
    // until the table is emptied.
    int result = insert_btree(table, &v, sizeof v);
    if (result != 0) {
        if (result == -3) note_out_of_memory();
        // The tree did not take the record, so it is released here. The messages below use the
        // caller's name, not the freed copy.
        release(v);
        if (result == -2) return set_name_error_at(name_position, name, "name already declared");
        return set_compile_error_at(name_position, "too many symbols");
    }
    debug_note_variable(v);
    *record = v;
    return 0;
}

// The local table is searched first, which is what lets a local hide a global. Null means neither
// has the name.
VARIABLE *find_variable(const char *name) {
    if (variable_info.level == 1) {
        void *local = find_entry(&variable_info.local_table, name, "find_variable");
        if (local != nullptr) return (VARIABLE *)local;
    }
    return (VARIABLE *)find_entry(&variable_info.global_table, name, "find_variable");
}

// Apart from the name, all fields start as zero bytes. The record belongs to the caller until
// add_routine succeeds, and null means out of memory, with no compile error set.
ROUTINE *new_routine(const char *name) {
    size_t length = strlen(name);
    ROUTINE *r = (ROUTINE *)allocate_zeroed(1, sizeof(ROUTINE) + length + 1);
    if (r == nullptr) return nullptr;
    char *text = (char *)(r + 1);
    memcpy(text, name, length + 1);
    r->name = text;
    return r;
}

ROUTINE *find_routine(const char *name) {
    return (ROUTINE *)find_entry(&routine_table, name, "find_routine");
}

// Gives back the raw insert result, 0 on success, and sets no compile error; a refused record is
// not released here.
int add_routine(ROUTINE *record) {
    return insert_btree(&routine_table, &record, sizeof record);
}

// Handles any number of `var` lines. In `var a, b[5]; var c;` the comma and the second `var` both
// lead back to the top of the loop, where next_token steps over them to the next name.
int compile_variable_declarations() {
    if (current_token.kind != TOKEN_VAR) return 0;
    for (;;) {
        if (next_token() < 0) return -1;
        if (current_token.kind != TOKEN_IDENTIFIER)
            return set_compile_error("variable identifier expected");
        char name[TOKEN_TEXT_SIZE];
        copy_token_text(name);
        SOURCE_POSITION name_position = current_token.position;
        if (next_token() < 0) return -1;
        VARIABLE *v;
        if (current_token.kind == TOKEN_LEFT_BRACKET) {
            if (next_token() < 0) return -1;
            if (current_token.kind != TOKEN_NUMBER)
                return set_compile_error("numeric literal expected");
            // Declared while the number is still the current token, since its value and position
            // are needed. An error in the closing bracket thus comes after the variable exists.
            if (declare_variable(name, VARIABLE_ARRAY, current_token.value, name_position,
                                 current_token.position, &v) < 0)
                return -1;
            if (next_token() < 0) return -1;
            if (current_token.kind != TOKEN_RIGHT_BRACKET)
                return set_compile_error("closing ']' expected");
            if (next_token() < 0) return -1;
        } else if (declare_variable(name, VARIABLE_SCALAR, 0, name_position, name_position, &v) <
                   0) {
            return -1;
        }
        if (current_token.kind == TOKEN_COMMA) continue;
        if (current_token.kind != TOKEN_SEMICOLON) return set_compile_error("',' or ';' expected");
        if (next_token() < 0) return -1;
        if (current_token.kind != TOKEN_VAR) return 0;
    }
}
