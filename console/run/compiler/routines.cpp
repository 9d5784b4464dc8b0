// Procedures, functions and built-in routines: top-level structure, routine declarations with
// their prologue and epilogue, call compilation with argument checks, the rules for main.
#include "console/run/compiler/routines.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/run/compiler/declarations.h"
#include "console/run/compiler/emit.h"
#include "console/run/compiler/expressions.h"
#include "console/run/compiler/parser.h"
#include "console/run/compiler/statements.h"
#include "console/run/vm/opcodes.h"

#define KINDS_8 'I', 'I', 'I', 'I', 'I', 'I', 'I', 'I'

const ROUTINE builtin_routines[BUILTIN_ROUTINE_COUNT] = {
    {"len", 'I', 1, 1, "S", 0},
    {"dup$", 'S', 2, 2, "SI", 1},
    {"chr$", 'S', 1, 32, {KINDS_8, KINDS_8, KINDS_8, KINDS_8}, 2},
    {"asc", 'I', 1, 2, "SI", 3},
    {"str$", 'S', 1, 1, "I", 4},
    {"val", 'I', 1, 1, "S", 5},
    {"left$", 'S', 2, 2, "SI", 6},
    {"right$", 'S', 2, 2, "SI", 7},
    {"mid$", 'S', 3, 3, "SII", 8},
    {"pos", 'I', 2, 2, "SS", 9},
    {"now$", 'S', 0, 0, "", 10},
    {"weekday", 'I', 1, 1, "S", 11},
    {"nb_days_since_1901", 'I', 1, 1, "S", 12},
    {"add_date$", 'S', 2, 2, "SI", 13},
    {"random", 'I', 2, 2, "II", 14},
    {"abs", 'I', 1, 1, "I", 15},
    {"screen", 'P', 2, 2, "II", 16},
    {"font", 'P', 2, 2, "II", 17},
    {"define_font", 'P', 2, 4, "IIII", 18},
    {"scroll", 'P', 3, 3, "III", 19},
    {"blit", 'P', 6, 6, "IIIIII", 20},
    {"fill", 'P', 5, 5, "IIIII", 21},
    {"at", 'P', 2, 2, "II", 22},
    {"nl", 'P', 0, 0, "", 23},
    {"ink", 'P', 1, 1, "I", 24},
    {"paper", 'P', 1, 1, "I", 25},
    {"print", 'P', 1, 1, "S", 26},
    {"sync", 'P', 0, 0, "", 27},
    {"async", 'I', 0, 0, "", 28},
    {"sleep", 'P', 1, 1, "I", 29},
    {"mouse", 'P', 3, 3, "iii", 30},
    {"define_color", 'P', 4, 4, "IIII", 31},
    {"sprite_on", 'P', 2, 2, "II", 32},
    {"sprite_pos", 'P', 3, 3, "III", 33},
    {"sprite_image", 'P', 2, 3, "III", 34},
    {"sprite_color", 'P', 2, 2, "II", 35},
    {"sprite_zoom", 'P', 3, 3, "III", 36},
    {"sprite_collision", 'I', 1, 1, "I", 37},
    {"volume", 'P', 2, 2, "II", 38},
    {"wave", 'P', 2, 2, "II", 39},
    {"adsr", 'P', 6, 6, "IIIIII", 40},
    {"freq", 'P', 2, 2, "II", 41},
    {"duration", 'P', 2, 2, "II", 42},
    {"play", 'P', 1, 1, "I", 43},
    {"note", 'I', 1, 1, "I", 44},
    {"midi", 'P', 3, 3, "III", 45},
    {"song", 'P', 2, 2, "II", 46},
    {"pulse", 'P', 2, 2, "II", 47},
    {"hard_sync", 'P', 2, 2, "II", 48},
    {"ring_mod", 'P', 2, 2, "II", 49},
    {"filter", 'P', 3, 4, "IIII", 50},
    {"peek", 'I', 1, 1, "I", 51},
    {"poke", 'P', 2, 2, "II", 52},
    {"bot_message_arrived", 'I', 0, 0, "", 53},
    {"bot_message", 'P', 1, 1, "s", 54},
    {"bot_event", 'P', 1, 1, "S", 55},
    {"justify", 'P', 1, 1, "I", 56},
    {"sin", 'I', 2, 2, "II", 57},
    {"cos", 'I', 2, 2, "II", 58},
    {"atan2", 'I', 2, 2, "II", 59},
    {"sqrt", 'I', 2, 2, "II", 60},
};

namespace {

// The routine being compiled: its kind for `return` and the start of its variable ranges,
// which every RETURN clears.
struct CURRENT_ROUTINE {
    char kind;
    int32_t integer_start;
    int32_t string_start;
};

CURRENT_ROUTINE current_routine;

int is_declaration_word(const char *word) {
    return current_token.kind == TOKEN_IDENTIFIER && strcasecmp(current_token.text, word) == 0;
}

} // namespace

const ROUTINE *find_builtin(const char *name) {
    for (const ROUTINE &r : builtin_routines)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

char current_routine_kind() {
    return current_routine.kind;
}

void emit_routine_return() {
    int32_t integer_size = integer_variables_size() - current_routine.integer_start;
    int32_t string_size = string_variables_size() - current_routine.string_start;
    emit_byte(OP_RETURN);
    store_address_relocation(current_address(), RELOCATION_INTEGER_VARIABLE);
    emit_u32((uint32_t)current_routine.integer_start);
    emit_u32((uint32_t)integer_size);
    store_address_relocation(current_address(), RELOCATION_STRING_VARIABLE);
    emit_u32((uint32_t)current_routine.string_start);
    emit_u32((uint32_t)string_size);
}

int compile_top_level() {
    for (;;) {
        int result;
        if (is_declaration_word("image"))
            result = compile_image();
        else if (is_declaration_word("data"))
            result = compile_data();
        else if (current_token.kind == TOKEN_PROC || current_token.kind == TOKEN_FUNC)
            result = compile_routine();
        else
            return 0;
        if (result < 0) return -1;
    }
}

int compile_routine() {
    char kind = current_token.kind == TOKEN_PROC ? ROUTINE_PROCEDURE : TYPE_INTEGER;
    int32_t address = current_address();
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_IDENTIFIER)
        return set_compile_error("function identifier expected");
    char name[TOKEN_TEXT_SIZE];
    copy_token_text(name);
    SOURCE_POSITION name_position = current_token.position;
    if (type_of_name(name) == TYPE_STRING) {
        if (kind == ROUTINE_PROCEDURE)
            return set_compile_error_at(name_position,
                                        "string name$ is not allowed for a procedure");
        kind = TYPE_STRING;
    }
    if (find_routine(name) != nullptr)
        return set_compile_error_at(name_position, "proc/func is already declared");
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0) return -1;

    begin_local_scope();
    current_routine.kind = kind;
    current_routine.integer_start = integer_variables_size();
    current_routine.string_start = string_variables_size();
    VARIABLE *parameters[MAX_PARAMETERS];
    char parameter_kinds[MAX_PARAMETERS] = {};
    int count = 0;
    if (current_token.kind != TOKEN_RIGHT_PAREN) {
        for (;;) {
            if (current_token.kind != TOKEN_IDENTIFIER)
                return set_compile_error("parameter identifier expected");
            if (count == MAX_PARAMETERS) return set_compile_error("too many parameters");
            char parameter[TOKEN_TEXT_SIZE];
            copy_token_text(parameter);
            SOURCE_POSITION position = current_token.position;
            parameter_kinds[count] = type_of_name(parameter);
            if (next_token() < 0) return -1;
            if (declare_variable(parameter, VARIABLE_SCALAR, 0, position, position,
                                 &parameters[count]) < 0)
                return -1;
            count++;
            if (current_token.kind == TOKEN_RIGHT_PAREN) break;
            if (current_token.kind != TOKEN_COMMA) return set_compile_error("',' or ')' expected");
            if (next_token() < 0) return -1;
        }
    }
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_BRACE) return set_compile_error("'{' expected");
    if (next_token() < 0) return -1;

    // The caller pushed the arguments first to last: the last one is on top.
    for (int i = count - 1; i >= 0; i--) {
        VARIABLE *p = parameters[i];
        emit_relocated_address(OP_STORE,
                               p->type == TYPE_STRING ? RELOCATION_STRING_VARIABLE
                                                      : RELOCATION_INTEGER_VARIABLE,
                               p->address);
    }
    if (compile_variable_declarations() < 0 || compile_body_statements() < 0) return -1;
    SOURCE_POSITION closing_brace = current_token.position;
    if (next_token() < 0) return -1;
    if (kind == ROUTINE_PROCEDURE) {
        emit_routine_return();
    } else {
        // Running off the end of a function is a run-time error reported at the brace.
        add_position(current_address(), closing_brace);
        emit_byte(OP_NO_RETURN);
    }
    end_local_scope();

    ROUTINE *record = new_routine(name);
    if (record == nullptr) return set_compile_error("out of space");
    record->kind = kind;
    record->minimum_arguments = count;
    record->maximum_arguments = count;
    memcpy(record->parameter_kinds, parameter_kinds, sizeof parameter_kinds);
    record->address = address;
    if (add_routine(record) != 0) {
        free(record);
        return set_compile_error("too many functions");
    }
    return 0;
}

int compile_call(const char *name, SOURCE_POSITION name_position, int procedure_wanted,
                 char *result_type) {
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0) return -1;
    const ROUTINE *routine = find_routine(name);
    int builtin = 0;
    if (routine == nullptr) {
        routine = find_builtin(name);
        builtin = 1;
    }
    if (routine == nullptr)
        return set_compile_error_at(name_position, procedure_wanted ? "procedure not found"
                                                                    : "function not found");
    *result_type = routine->kind;
    if (procedure_wanted && routine->kind != ROUTINE_PROCEDURE)
        return set_compile_error_at(name_position, "procedure required instead of function");
    if (!procedure_wanted && routine->kind == ROUTINE_PROCEDURE)
        return set_compile_error_at(name_position, "function required instead of procedure");

    int count = 0;
    if (current_token.kind != TOKEN_RIGHT_PAREN) {
        if (routine->maximum_arguments == 0) return set_compile_error("')' expected");
        for (;;) {
            char kind = routine->parameter_kinds[count];
            if (kind == TYPE_INTEGER || kind == TYPE_STRING) {
                if (compile_typed_expression(kind) < 0) return -1;
            } else {
                if (current_token.kind != TOKEN_IDENTIFIER)
                    return set_compile_error("variable name expected");
                char variable[TOKEN_TEXT_SIZE];
                copy_token_text(variable);
                SOURCE_POSITION position = current_token.position;
                if (next_token() < 0) return -1;
                char type;
                int is_block;
                if (compile_variable_reference(variable, position, &type, &is_block) < 0) return -1;
                char wanted = kind == 'i' ? TYPE_INTEGER : TYPE_STRING;
                if (is_block || type != wanted)
                    return set_compile_error_at(position, kind == 'i' ? "numeric variable expected"
                                                                      : "string variable expected");
            }
            count++;
            if (current_token.kind == TOKEN_RIGHT_PAREN) break;
            if (count == routine->maximum_arguments) return set_compile_error("')' expected");
            if (current_token.kind != TOKEN_COMMA)
                return set_compile_error(
                    count < routine->minimum_arguments ? "',' expected" : "',' or ')' expected");
            if (next_token() < 0) return -1;
        }
    }
    if (count < routine->minimum_arguments) return set_compile_error("',' expected");
    if (routine->minimum_arguments != routine->maximum_arguments) emit_push_constant(count);
    if (builtin) {
        // Run-time errors of a built-in are reported at its name.
        add_position(current_address(), name_position);
        emit_byte(OP_CALL_BUILTIN);
        emit_u16(routine->address);
    } else {
        emit_byte(OP_CALL);
        emit_u32((uint32_t)routine->address);
    }
    return next_token();
}

int check_main() {
    const ROUTINE *main_routine = find_routine("main");
    if (main_routine == nullptr)
        return set_compile_error("cannot find procedure 'main' to start program");
    if (main_routine->kind != ROUTINE_PROCEDURE)
        return set_compile_error("'main' must be a procedure");
    if (main_routine->minimum_arguments != 0)
        return set_compile_error("procedure 'main' must not have parameters");
    fix_code_zone_address(1, main_routine->address);
    return 0;
}

int parse_application() {
    open_symbol_tables();
    // The first instruction jumps to main, whose address is known only at the end.
    emit_byte(OP_JUMP);
    emit_u32(0);
    int result = next_token();
    if (result == 0) result = compile_variable_declarations();
    if (result == 0) result = compile_top_level();
    if (result == 0 && current_token.kind != TOKEN_END)
        result = set_compile_error("end of source expected");
    if (result == 0) result = check_main();
    close_symbol_tables();
    return result;
}
