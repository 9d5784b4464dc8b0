// Procedures, functions and built-in routines: top-level structure, routine declarations with
// their prologue and epilogue, call compilation with argument checks, the rules for main.
#include "console/run/compiler/routines.h"
#include "console/lib/allocation.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/run/compiler/debug_info.h"
#include "console/run/compiler/declarations.h"
#include "console/run/compiler/emit.h"
#include "console/run/compiler/expressions.h"
#include "console/run/compiler/parser.h"
#include "console/run/compiler/statements.h"
#include "console/run/vm/builtin_table.h"
#include "console/run/vm/opcodes.h"

namespace {

// The compiler's record of each built-in, made from the shared built-in table at compile time;
// the address field holds the built-in number.
constexpr ROUTINE builtin_routine(const BUILTIN_SIGNATURE &b) {
    // The initialisers go in by position, so their order must follow the fields of ROUTINE. The
    // empty braces zero the parameter kinds; the loop then fills only the first maximum_arguments
    // of them.
    ROUTINE r{b.name, b.result, b.minimum_arguments, b.maximum_arguments, {}, b.number};
    for (int k = 0; k < b.maximum_arguments; k++) r.parameter_kinds[k] = b.argument_kinds[k];
    return r;
}

// The table has static storage, so a pointer returned by find_builtin stays valid for the whole
// run, unlike the records of declared routines, which are allocated one by one.
struct BUILTIN_ROUTINES {
    ROUTINE routine[BUILTIN_COUNT] = {};
    constexpr BUILTIN_ROUTINES() {
        // The number a call emits comes from the signature, not from i, so this code does not
        // depend on the table's order.
        for (int i = 0; i < BUILTIN_COUNT; i++) routine[i] = builtin_routine(BUILTIN_SIGNATURES[i]);
    }
};
constexpr BUILTIN_ROUTINES BUILTINS;

// The routine being compiled: its kind for `return` and the start of its variable ranges,
// which every RETURN clears.
struct CURRENT_ROUTINE {
    char kind;
    int32_t integer_start;
    int32_t string_start;
};

// Set by compile_routine before the parameters are declared and not reset at the routine's end;
// its kind is 0 until the first routine.
CURRENT_ROUTINE current_routine;

// The scanner has no keywords for these words and delivers them as plain identifiers. Case is
// ignored here, whereas keywords such as proc must match exactly.
int is_declaration_word(const char *word) {
    return current_token.kind == TOKEN_IDENTIFIER && strcasecmp(current_token.text, word) == 0;
}

} // namespace

const ROUTINE *find_builtin(const char *name) {
    for (const ROUTINE &r : BUILTINS.routine)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

char current_routine_kind() {
    return current_routine.kind;
}

// The ranges reach from the routine's start to the variables declared so far, so parameters are
// cleared as well. With integer_start 40 and a present integer size of 52, the operands are 40 and
// 12.
void emit_routine_return() {
    int32_t integer_size = integer_variables_size() - current_routine.integer_start;
    int32_t string_size = string_variables_size() - current_routine.string_start;
    emit_byte(OP_RETURN);
    // The relocation must be stored before the operand is emitted, while current_address() is
    // still the place where the operand will go. Only the starts are relocated; the sizes are
    // plain lengths.
    store_address_relocation(current_address(), RELOCATION_INTEGER_VARIABLE);
    emit_u32((uint32_t)current_routine.integer_start);
    emit_u32((uint32_t)integer_size);
    store_address_relocation(current_address(), RELOCATION_STRING_VARIABLE);
    emit_u32((uint32_t)current_routine.string_start);
    emit_u32((uint32_t)string_size);
}

// An unknown token is no error here: parse_application then demands the end of the source. A `var`
// after the first routine is therefore reported as "end of source expected".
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
    // A function counts as integer until its name is read; a string name changes the kind to
    // TYPE_STRING below.
    char kind = current_token.kind == TOKEN_PROC ? ROUTINE_PROCEDURE : TYPE_INTEGER;
    // The entry point, taken before the parameter stores are emitted, because a call has to run
    // them first.
    int32_t address = current_address();
    SOURCE_POSITION routine_position = current_token.position;
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_IDENTIFIER)
        return set_compile_error("function identifier expected");
    char name[TOKEN_TEXT_SIZE];
    // next_token overwrites the token's text and position, so both are saved before it moves on.
    copy_token_text(name);
    SOURCE_POSITION name_position = current_token.position;
    if (type_of_name(name) == TYPE_STRING) {
        if (kind == ROUTINE_PROCEDURE)
            return set_name_error_at(name_position, name,
                                     "string name$ is not allowed for a procedure");
        kind = TYPE_STRING;
    }
    if (find_routine(name) != nullptr)
        return set_name_error_at(name_position, name, "proc/func is already declared");
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0) return -1;
    SOURCE_POSITION parameters_position = current_token.position;

    // The scope opens before the parameters so that they are local. The error returns below leave
    // it open; parse_application closes all symbol tables on failure too.
    begin_local_scope();
    debug_begin_routine(name, address, name_position);
    debug_note_line(address, routine_position);
    current_routine.kind = kind;
    // Both starts are read before the first declare_variable; taken later, they would leave
    // parameters out of the range that RETURN clears.
    current_routine.integer_start = integer_variables_size();
    current_routine.string_start = string_variables_size();
    VARIABLE *parameters[MAX_PARAMETERS];
    // Zeroed because the whole array is copied into the record, including the entries beyond
    // count.
    char parameter_kinds[MAX_PARAMETERS] = {};
    int count = 0;
    if (current_token.kind != TOKEN_RIGHT_PAREN) {
        for (;;) {
            if (current_token.kind != TOKEN_IDENTIFIER)
                return set_compile_error("parameter identifier expected");
            // Tested before the arrays are written: exactly MAX_PARAMETERS parameters pass, and
            // the next one is refused at its own name.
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
    // The rules for main are told at its declaration, not at the end of the source.
    if (strcmp(name, "main") == 0 && kind != ROUTINE_PROCEDURE)
        return set_compile_error_at(name_position, "'main' must be a procedure");
    if (strcmp(name, "main") == 0 && count != 0)
        return set_compile_error_at(parameters_position,
                                    "procedure 'main' must not have parameters");
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_BRACE) return set_compile_error("'{' expected");
    if (next_token() < 0) return -1;

    // The caller pushed the arguments first to last: the last one is on top.
    for (int i = count - 1; i >= 0; i--) {
        // For f(a, b$) this emits the store to b$ first and then the store to a.
        VARIABLE *p = parameters[i];
        emit_relocated_address(OP_STORE,
                               p->type == TYPE_STRING ? RELOCATION_STRING_VARIABLE
                                                      : RELOCATION_INTEGER_VARIABLE,
                               p->address);
    }
    if (compile_variable_declarations() < 0 || compile_body_statements() < 0) return -1;
    SOURCE_POSITION closing_brace = current_token.position;
    if (next_token() < 0) return -1;
    // The token after the brace is already current, hence the saved position. The note ties the
    // closing instruction, emitted next, to the brace's line.
    debug_note_line(current_address(), closing_brace);
    if (kind == ROUTINE_PROCEDURE) {
        emit_routine_return();
    } else {
        // Running off the end of a function is a run-time error reported at the brace.
        add_position(current_address(), closing_brace);
        emit_byte(OP_NO_RETURN);
    }
    // This follows emit_routine_return, which measures the variable ranges while the routine's
    // scope is still open.
    end_local_scope();
    debug_end_routine(current_address());

    // The routine becomes known only after its body is compiled, so a call to its own name inside
    // the body does not find it, and callers must stand further down in the source.
    ROUTINE *record = new_routine(name);
    if (record == nullptr) {
        note_out_of_memory();
        return set_compile_error("out of space");
    }
    record->kind = kind;
    // Equal limits tell compile_call that the argument count is fixed, so it pushes no count for a
    // declared routine.
    record->minimum_arguments = count;
    record->maximum_arguments = count;
    memcpy(record->parameter_kinds, parameter_kinds, sizeof parameter_kinds);
    record->address = address;
    int added = add_routine(record);
    // A record that was not added still belongs to this function and is released here. The result
    // -3 is also noted as out of memory.
    if (added != 0) {
        if (added == -3) note_out_of_memory();
        release(record);
        return set_compile_error("too many functions");
    }
    return 0;
}

// Checks and code generation go together: each argument is compiled as it is read, first to last,
// and the call instruction follows the last one.
int compile_call(const char *name, SOURCE_POSITION name_position, int procedure_wanted,
                 char *result_type) {
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0) return -1;
    // Declared routines are searched first, so one with a built-in's name takes over the calls
    // that come after its declaration.
    const ROUTINE *routine = find_routine(name);
    int builtin = 0;
    if (routine == nullptr) {
        routine = find_builtin(name);
        builtin = 1;
    }
    if (routine == nullptr)
        return set_name_error_at(name_position, name,
                                 procedure_wanted ? "procedure not found" : "function not found");
    *result_type = routine->kind;
    if (procedure_wanted && routine->kind != ROUTINE_PROCEDURE)
        return set_name_error_at(name_position, name, "procedure required instead of function");
    if (!procedure_wanted && routine->kind == ROUTINE_PROCEDURE)
        return set_name_error_at(name_position, name, "function required instead of procedure");

    int count = 0;
    if (current_token.kind != TOKEN_RIGHT_PAREN) {
        if (routine->maximum_arguments == 0) return set_compile_error("')' expected");
        for (;;) {
            // count is below maximum_arguments here: the test for zero guards the first pass, and
            // the test after count++ guards the later ones.
            char kind = routine->parameter_kinds[count];
            // Any other kind asks for a variable itself instead of a value: 'i' for an integer
            // variable, otherwise a string variable. Expressions and whole blocks are refused.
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
                    return set_name_error_at(position, variable,
                                             kind == 'i' ? "numeric variable expected"
                                                         : "string variable expected");
            }
            count++;
            if (current_token.kind == TOKEN_RIGHT_PAREN) break;
            // Stops before a comma could begin one argument too many. With limits 1 and 2, the
            // first argument may be followed by ',' or ')', the second only by ')'.
            if (count == routine->maximum_arguments) return set_compile_error("')' expected");
            if (current_token.kind != TOKEN_COMMA)
                return set_compile_error(
                    count < routine->minimum_arguments ? "',' expected" : "',' or ')' expected");
            if (next_token() < 0) return -1;
        }
    }
    // Reached when ')' comes too early, such as one argument where two are required; the error
    // points at that ')'.
    if (count < routine->minimum_arguments) return set_compile_error("',' expected");
    // With a variable number of arguments the count is pushed last, on top of them: limits 1 and 3
    // and two arguments given push a 2.
    if (routine->minimum_arguments != routine->maximum_arguments) emit_push_constant(count);
    if (builtin) {
        // Run-time errors of a built-in are reported at its name.
        add_position(current_address(), name_position);
        emit_byte(OP_CALL_BUILTIN);
        // For a built-in the address field is its number and takes a 16-bit operand; a declared
        // routine has a 32-bit code address, already known because its body was compiled earlier.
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
    // The operand of the first JUMP starts at address 1, behind the opcode at 0. If main begins at
    // 240, the placeholder 0 there becomes 240.
    fix_code_zone_address(1, main_routine->address);
    return 0;
}

int parse_application() {
    open_symbol_tables();
    // The first instruction jumps to main, whose address is known only at the end.
    emit_byte(OP_JUMP);
    emit_u32(0);
    // Each step runs only if the one before succeeded. This also preserves the error, since
    // next_token clears the message when it starts.
    int result = next_token();
    if (result == 0) result = compile_variable_declarations();
    if (result == 0) result = compile_top_level();
    if (result == 0 && current_token.kind != TOKEN_END)
        result = set_compile_error("end of source expected");
    if (result == 0) result = check_main();
    // Runs on success and failure alike, and only after check_main, which still looks up main in
    // the tables.
    close_symbol_tables();
    return result;
}
