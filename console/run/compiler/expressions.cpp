// Expression compiler: recursive descent over the logical, comparison, simple, term and factor
// levels, emitting stack-machine code directly, with the type rules and their messages.
#include "console/run/compiler/expressions.h"

#include <cstring>

#include "console/run/compiler/emit.h"
#include "console/run/compiler/routines.h"
#include "console/run/compiler/symbols.h"
#include "console/run/vm/opcodes.h"

namespace {

int compile_logical(char *type);

// The message depends only on the required type, and the result is handed on as the caller's own
// failure, so a caller can report and leave in one return statement.
int type_error(SOURCE_POSITION position, char required) {
    return set_compile_error_at(position, required == TYPE_INTEGER
                                              ? "expression must have integer type"
                                              : "expression must have string type");
}

// Leaves the factor's value on the machine stack, its type in *type, and the token after the
// factor as current_token. *type means nothing after a failure.
int compile_factor(char *type) {
    switch (current_token.kind) {
    case TOKEN_NUMBER:
        emit_push_constant(current_token.value);
        *type = TYPE_INTEGER;
        return next_token();
    case TOKEN_STRING:
        // An empty string is pushed as 0 and never pooled, because emit_string_literal must not be
        // given empty text.
        if (current_token.text[0] == 0)
            emit_byte(OP_PUSH_0);
        else
            emit_string_literal(current_token.text);
        *type = TYPE_STRING;
        return next_token();
    case TOKEN_LEFT_PAREN:
        // Parentheses start again at the lowest precedence level, so any operator may stand
        // inside, and the type is whatever the inner expression yields.
        if (next_token() < 0 || compile_expression(type) < 0) return -1;
        if (current_token.kind != TOKEN_RIGHT_PAREN) return set_compile_error("')' expected");
        return next_token();
    case TOKEN_IDENTIFIER: {
        char name[TOKEN_TEXT_SIZE];
        // Name and position are saved before next_token replaces current_token; only the token
        // after the name tells a call from a variable.
        copy_token_text(name);
        SOURCE_POSITION position = current_token.position;
        if (next_token() < 0) return -1;
        if (current_token.kind == TOKEN_LEFT_PAREN) return compile_call(name, position, 0, type);
        int is_block = 0;
        if (compile_variable_reference(name, position, type, &is_block) < 0) return -1;
        // compile_variable_reference leaves an address on the stack. For a block that address is
        // itself the integer value; anything else still has to be loaded.
        if (!is_block) emit_byte(OP_LOAD);
        return 0;
    }
    default:
        return set_compile_error("numeric or string expression expected");
    }
}

// NOT binds to a single factor and returns without looking for '*', '/' or '%', so such an
// operator after it is left to the caller. compile_factor has no case for NOT, so a second one
// must be put in parentheses.
int compile_term(char *type) {
    if (current_token.kind == TOKEN_NOT) {
        if (next_token() < 0) return -1;
        SOURCE_POSITION position = current_token.position;
        if (compile_factor(type) < 0) return -1;
        if (*type != TYPE_INTEGER) return type_error(position, TYPE_INTEGER);
        emit_byte(OP_NOT);
        return 0;
    }
    SOURCE_POSITION position = current_token.position;
    if (compile_factor(type) < 0) return -1;
    int op = current_token.kind;
    if (op != TOKEN_STAR && op != TOKEN_SLASH && op != TOKEN_PERCENT) return 0;
    // The left operand is checked only once an operator follows, which lets a lone string pass
    // through this level.
    if (*type != TYPE_INTEGER) return type_error(position, TYPE_INTEGER);
    // Emitting each operator right after its right operand makes the chain left-associative: 20 /
    // 5 * 2 becomes 20, 5, DIV, 2, MUL and gives 8.
    while (op == TOKEN_STAR || op == TOKEN_SLASH || op == TOKEN_PERCENT) {
        SOURCE_POSITION operator_position = current_token.position;
        if (next_token() < 0) return -1;
        position = current_token.position;
        if (compile_factor(type) < 0) return -1;
        if (*type != TYPE_INTEGER) return type_error(position, TYPE_INTEGER);
        if (op == TOKEN_STAR) {
            emit_byte(OP_MUL);
        } else {
            // The machine reports a division by zero at this instruction.
            add_position(current_address(), operator_position);
            emit_byte(op == TOKEN_SLASH ? OP_DIV : OP_MOD);
        }
        op = current_token.kind;
    }
    return 0;
}

// A leading sign covers the whole first term but not the chain after it: -2 * 3 + 4 emits 2, 3,
// MUL, NEG, 4, ADD and gives -2.
int compile_simple(char *type) {
    int sign = current_token.kind;
    if (sign == TOKEN_PLUS || sign == TOKEN_MINUS) {
        if (next_token() < 0) return -1;
    } else {
        sign = 0;
    }
    SOURCE_POSITION term_position = current_token.position;
    if (compile_term(type) < 0) return -1;
    if (sign != 0) {
        if (*type != TYPE_INTEGER) return type_error(term_position, TYPE_INTEGER);
        if (sign == TOKEN_MINUS) emit_byte(OP_NEG);
    }
    int op = current_token.kind;
    if (op == TOKEN_PLUS || op == TOKEN_MINUS) {
        // The first term fixes the type of the whole chain. Later terms go into a separate
        // variable so that they can be compared with it.
        char chain = *type;
        while (op == TOKEN_PLUS || op == TOKEN_MINUS) {
            // Strings can be joined but not subtracted. The error points at the term before the
            // minus, since term_position has not moved on yet.
            if (chain == TYPE_STRING && op == TOKEN_MINUS)
                return type_error(term_position, TYPE_INTEGER);
            // Taken before next_token, so that a run-time error is shown at the operator and not
            // at its right operand.
            SOURCE_POSITION operator_position = current_token.position;
            if (next_token() < 0) return -1;
            term_position = current_token.position;
            char term;
            if (compile_term(&term) < 0) return -1;
            if (term != chain) return type_error(term_position, chain);
            if (chain == TYPE_STRING) {
                // The machine reports a string grown too long at this instruction.
                add_position(current_address(), operator_position);
                emit_byte(OP_CONCAT);
            } else {
                emit_byte(op == TOKEN_PLUS ? OP_ADD : OP_SUB);
            }
            op = current_token.kind;
        }
        *type = chain;
    } else if (op == TOKEN_AMPERSAND || op == TOKEN_BAR) {
        if (*type != TYPE_INTEGER) return type_error(term_position, TYPE_INTEGER);
        // '&' and '|' share one level and run left to right: 1 | 2 & 0 is (1 | 2) & 0, which is 0.
        // They don't mix with '+' and '-' in one chain; after a + b, an '&' stays unread for the
        // caller.
        while (op == TOKEN_AMPERSAND || op == TOKEN_BAR) {
            if (next_token() < 0) return -1;
            term_position = current_token.position;
            if (compile_term(type) < 0) return -1;
            if (*type != TYPE_INTEGER) return type_error(term_position, TYPE_INTEGER);
            emit_byte(op == TOKEN_AMPERSAND ? OP_AND : OP_OR);
            op = current_token.kind;
        }
    }
    return 0;
}

// Mask of a relational token; 0 for any other token.
int relation_mask(int kind) {
    // Each relation is the set of outcomes that make it true, so "not equal" is less or greater,
    // and one compare instruction per type serves all six.
    switch (kind) {
    case TOKEN_LESS:
        return CMP_LESS;
    case TOKEN_LESS_EQUAL:
        return CMP_LESS | CMP_EQUAL;
    case TOKEN_EQUAL:
        return CMP_EQUAL;
    case TOKEN_NOT_EQUAL:
        return CMP_LESS | CMP_GREATER;
    case TOKEN_GREATER:
        return CMP_GREATER;
    case TOKEN_GREATER_EQUAL:
        return CMP_GREATER | CMP_EQUAL;
    default:
        return 0;
    }
}

// Takes at most one relation: in a < b < c the second '<' is left as current_token. Both sides
// must have the same type, and the result is an integer even when strings are compared.
int compile_comparison(char *type) {
    if (compile_simple(type) < 0) return -1;
    // Tested before the mask, which would be 0 for '=' and end the comparison without this clearer
    // message.
    if (current_token.kind == TOKEN_ASSIGN) return set_compile_error("'=' is illegal, use '=='");
    int mask = relation_mask(current_token.kind);
    if (mask == 0) return 0;
    if (next_token() < 0) return -1;
    SOURCE_POSITION position = current_token.position;
    char right;
    if (compile_simple(&right) < 0) return -1;
    if (right != *type) return type_error(position, *type);
    emit_byte(*type == TYPE_INTEGER ? OP_CMP_INT : OP_CMP_STR);
    emit_byte(mask);
    *type = TYPE_INTEGER;
    return 0;
}

// For a && b the code is a, AND_JUMP L, b, AND_JUMP L, PUSH_1, with L just behind the push. All
// jumps share the one label, whose address finish_emission fills in.
int compile_logical(char *type) {
    SOURCE_POSITION position = current_token.position;
    if (compile_comparison(type) < 0) return -1;
    int op = current_token.kind;
    if (op != TOKEN_LOGICAL_AND && op != TOKEN_LOGICAL_OR) return 0;
    if (*type != TYPE_INTEGER) return type_error(position, TYPE_INTEGER);
    // Short circuit: every operand jumps to the end with the deciding value left on the stack.
    int jump = op == TOKEN_LOGICAL_AND ? OP_AND_JUMP : OP_OR_JUMP;
    int label = new_label();
    emit_jump(jump, label);
    // Only the first operator continues the chain. In a && b || c the loop stops at '||', so
    // mixing the two needs parentheses.
    while (current_token.kind == op) {
        if (next_token() < 0) return -1;
        position = current_token.position;
        if (compile_comparison(type) < 0) return -1;
        if (*type != TYPE_INTEGER) return type_error(position, TYPE_INTEGER);
        emit_jump(jump, label);
    }
    // Reached only when no operand jumped, so the result is 1 for '&&' and 0 for '||'. The label
    // is placed after this push so that a taken jump skips it.
    emit_byte(op == TOKEN_LOGICAL_AND ? OP_PUSH_1 : OP_PUSH_0);
    define_label(label, current_address());
    *type = TYPE_INTEGER;
    return 0;
}

} // namespace

// Parentheses and array indexes recurse through here, so this is where their depth is counted.
// leave_nesting must also run when compile_logical fails, but not when enter_nesting refused.
int compile_expression(char *type) {
    if (enter_nesting() < 0) return -1;
    int result = compile_logical(type);
    leave_nesting();
    return result;
}

// The type is known only after the code has been emitted, so a mismatch is reported at the saved
// start of the expression.
int compile_typed_expression(char type) {
    SOURCE_POSITION position = current_token.position;
    char found;
    if (compile_expression(&found) < 0) return -1;
    if (found != type) return type_error(position, type);
    return 0;
}

int compile_integer_expression() {
    return compile_typed_expression(TYPE_INTEGER);
}

// Both parentheses belong to the condition and are consumed here; on success current_token is the
// one after ')'.
int compile_condition() {
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0 || compile_integer_expression() < 0) return -1;
    if (current_token.kind != TOKEN_RIGHT_PAREN) return set_compile_error("')' expected");
    return next_token();
}

// Expects current_token to be the one after the name, hence the separate name_position. Pushes an
// address, not a value; loading it is up to the caller.
int compile_variable_reference(const char *name, SOURCE_POSITION name_position, char *type,
                               int *is_block) {
    VARIABLE *v = find_variable(name);
    if (v == nullptr) return set_name_error_at(name_position, name, "variable not declared");
    *is_block = v->kind == VARIABLE_BLOCK;
    *type = *is_block ? TYPE_INTEGER : v->type;
    // Addresses are offsets within a zone, so the kind must match the zone the variable lives in,
    // or the wrong base is added at the end.
    int kind = *is_block                ? RELOCATION_DATA
               : v->type == TYPE_STRING ? RELOCATION_STRING_VARIABLE
                                        : RELOCATION_INTEGER_VARIABLE;
    emit_relocated_address(OP_PUSH_I32, kind, v->address);
    if (v->kind != VARIABLE_ARRAY) return 0;
    // An array can't be used without an index; scalars and blocks have returned already.
    if (current_token.kind != TOKEN_LEFT_BRACKET) return set_compile_error("'[' expected");
    if (next_token() < 0) return -1;
    SOURCE_POSITION index_position = current_token.position;
    if (compile_integer_expression() < 0) return -1;
    // The machine reports an index out of range at the CHECK_INDEX.
    add_position(current_address(), index_position);
    emit_byte(OP_CHECK_INDEX);
    // The operand is the highest valid index, not the count: 10 elements give 9. The check comes
    // before OP_INDEX so that a bad index never reaches the address calculation.
    emit_u32((uint32_t)(v->element_count - 1));
    emit_byte(OP_INDEX);
    if (current_token.kind != TOKEN_RIGHT_BRACKET) return set_compile_error("']' expected");
    return next_token();
}
