// Statement compiler: one routine per statement form, emitting jumps through labels that are
// patched at the end; the loop stack gives break and continue their targets.
#include "console/run/compiler/statements.h"

#include <cstring>

#include "console/run/compiler/debug_info.h"
#include "console/run/compiler/emit.h"
#include "console/run/compiler/expressions.h"
#include "console/run/compiler/routines.h"
#include "console/run/compiler/symbols.h"
#include "console/run/vm/opcodes.h"

namespace {

// Holds label numbers, not addresses, because a break is compiled before the end of its loop has
// an address.
struct LOOP_ENTRY {
    int break_label;
    int continue_label;
};

// Entries below loop_depth belong to the open loops. A loop fills the entry at loop_depth while
// compiling its header, and compile_loop_body then makes it the active one.
LOOP_ENTRY loop_stack[MAX_LOOP_DEPTH];
int loop_depth;

// Reads the token after a `;` that must be current.
int expect_semicolon() {
    if (current_token.kind != TOKEN_SEMICOLON) return set_compile_error("';' expected");
    return next_token();
}

// The name and position are saved first because next_token overwrites current_token, and only the
// token after the name tells a call from an assignment.
int compile_identifier_statement() {
    char name[TOKEN_TEXT_SIZE];
    copy_token_text(name);
    SOURCE_POSITION position = current_token.position;
    if (next_token() < 0) return -1;
    if (current_token.kind == TOKEN_LEFT_PAREN) {
        char type;
        if (compile_call(name, position, 1, &type) < 0) return -1;
    } else if (compile_assignment(name, position) < 0) {
        return -1;
    }
    return expect_semicolon();
}

// A missing `}` does not loop forever: at the end of the source compile_statement fails with
// "instruction expected", so next_token is not called again after TOKEN_END.
int compile_block() {
    if (next_token() < 0) return -1;
    while (current_token.kind != TOKEN_RIGHT_BRACE)
        if (compile_statement() < 0) return -1;
    return next_token();
}

// Layout with else: cond, JUMP_FALSE L, then-part, JUMP E; L: else-part; E:. Without else, L
// follows the then-part directly and end_label is neither used nor defined. In `if a if b x; else
// y;` the inner call sees the else first, so it belongs to the nearest if.
int compile_if() {
    int else_label = new_label();
    int end_label = new_label();
    if (next_token() < 0 || compile_condition() < 0) return -1;
    emit_jump(OP_JUMP_FALSE, else_label);
    if (compile_statement() < 0) return -1;
    if (current_token.kind != TOKEN_ELSE) {
        define_label(else_label, current_address());
        return 0;
    }
    emit_jump(OP_JUMP, end_label);
    // Defined behind the jump just emitted, so that a false condition lands on the else-part and
    // not on the jump that skips it.
    define_label(else_label, current_address());
    if (next_token() < 0 || compile_statement() < 0) return -1;
    define_label(end_label, current_address());
    return 0;
}

// The body of a loop, one level deeper on the loop stack.
int compile_loop_body() {
    // The depth is raised only around the body and lowered again on failure too, so break and
    // continue see a loop's entry just while its body is compiled.
    loop_depth++;
    int result = compile_statement();
    loop_depth--;
    return result;
}

// Layout: C: cond, JUMP_FALSE E, body, JUMP C; E:. A continue goes to C and so tests the condition
// again.
int compile_while() {
    // Must come before the entry is written: with 32 loops open the entries 0 to 31 are taken, and
    // a 33rd would write past the array.
    if (loop_depth == MAX_LOOP_DEPTH) return set_compile_error("too many nested loops");
    int condition_label = new_label();
    int end_label = new_label();
    loop_stack[loop_depth] = {end_label, condition_label};
    if (next_token() < 0) return -1;
    define_label(condition_label, current_address());
    if (compile_condition() < 0) return -1;
    emit_jump(OP_JUMP_FALSE, end_label);
    if (compile_loop_body() < 0) return -1;
    emit_jump(OP_JUMP, condition_label);
    define_label(end_label, current_address());
    return 0;
}

// The initialisation or step of a for header: one assignment.
int compile_for_assignment() {
    if (current_token.kind != TOKEN_IDENTIFIER) return set_compile_error("variable name expected");
    char name[TOKEN_TEXT_SIZE];
    copy_token_text(name);
    SOURCE_POSITION position = current_token.position;
    if (next_token() < 0) return -1;
    return compile_assignment(name, position);
}

// Layout: init; C: cond, JUMP_TRUE B, JUMP E; S: step, JUMP C; B: body, JUMP S; E:
int compile_for() {
    if (loop_depth == MAX_LOOP_DEPTH) return set_compile_error("too many nested loops");
    // Saved now because the step's debug line is noted only after the header's tokens have
    // replaced the `for` token.
    SOURCE_POSITION for_position = current_token.position;
    int condition_label = new_label();
    int step_label = new_label();
    int body_label = new_label();
    int end_label = new_label();
    // Continue targets the step, not the condition; otherwise `for (i = 0; i < 9; i++)` would
    // repeat with the same i after a continue.
    loop_stack[loop_depth] = {end_label, step_label};
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_LEFT_PAREN) return set_compile_error("'(' expected");
    if (next_token() < 0) return -1;
    if (current_token.kind != TOKEN_SEMICOLON) {
        if (compile_for_assignment() < 0) return -1;
        if (current_token.kind != TOKEN_SEMICOLON) return set_compile_error("';' expected");
    }
    if (next_token() < 0) return -1;
    define_label(condition_label, current_address());
    int has_condition = current_token.kind != TOKEN_SEMICOLON;
    // With an empty condition, as in `for (;;)`, the first pass only has to jump over the step
    // code, which lies between here and the body.
    if (!has_condition) {
        emit_jump(OP_JUMP, body_label);
    } else {
        if (compile_integer_expression() < 0) return -1;
        // Two jumps are needed because the step is emitted where it stands in the source, ahead of
        // the body: true skips over it to the body, false leaves the loop.
        emit_jump(OP_JUMP_TRUE, body_label);
        emit_jump(OP_JUMP, end_label);
    }
    if (expect_semicolon() < 0) return -1;
    define_label(step_label, current_address());
    debug_note_line(current_address(), for_position); // the step runs after the body
    if (current_token.kind != TOKEN_RIGHT_PAREN && compile_for_assignment() < 0) return -1;
    // Without a condition there is nothing to test again, so the step falls through into the body
    // that follows it.
    if (has_condition) emit_jump(OP_JUMP, condition_label);
    if (current_token.kind != TOKEN_RIGHT_PAREN) return set_compile_error("')' expected");
    if (next_token() < 0) return -1;
    define_label(body_label, current_address());
    if (compile_loop_body() < 0) return -1;
    emit_jump(OP_JUMP, step_label);
    define_label(end_label, current_address());
    return 0;
}

// The innermost loop is at loop_depth - 1, so at depth 1 entry 0 is used. The jump is emitted
// before next_token because the choice of label still needs the break or continue token.
int compile_break_or_continue() {
    if (loop_depth == 0) return set_compile_error("only allowed in a loop");
    const LOOP_ENTRY &loop = loop_stack[loop_depth - 1];
    emit_jump(OP_JUMP, current_token.kind == TOKEN_BREAK ? loop.break_label : loop.continue_label);
    if (next_token() < 0) return -1;
    return expect_semicolon();
}

// A procedure returns no value. For other routines the kind also serves as the type the returned
// expression must have, so it is passed on as it is.
int compile_return() {
    if (next_token() < 0) return -1;
    char kind = current_routine_kind();
    if (kind == ROUTINE_PROCEDURE) {
        if (current_token.kind != TOKEN_SEMICOLON) return set_compile_error("';' expected");
    } else {
        if (current_token.kind == TOKEN_SEMICOLON) return set_compile_error("expression expected");
        if (compile_typed_expression(kind) < 0) return -1;
    }
    emit_routine_return();
    return expect_semicolon();
}

// Each case is entered with the statement's first token current. Tokens that cannot start a
// statement, such as a stray `else`, `var` or the end of the source, end in the default error.
int compile_one_statement() {
    switch (current_token.kind) {
    case TOKEN_IDENTIFIER:
        return compile_identifier_statement();
    case TOKEN_LEFT_BRACE:
        return compile_block();
    case TOKEN_SEMICOLON:
        return next_token();
    case TOKEN_IF:
        return compile_if();
    case TOKEN_WHILE:
        return compile_while();
    case TOKEN_FOR:
        return compile_for();
    case TOKEN_BREAK:
    case TOKEN_CONTINUE:
        return compile_break_or_continue();
    case TOKEN_RETURN:
        return compile_return();
    default:
        return set_compile_error("instruction expected");
    }
}

} // namespace

// Nested statements all come back through here, so one enter_nesting per call bounds the recursion
// of blocks, ifs and loops. The result is kept until leave_nesting has run, which keeps the pair
// balanced on errors too.
int compile_statement() {
    if (enter_nesting() < 0) return -1;
    debug_note_line(current_address(), current_token.position);
    int result = compile_one_statement();
    leave_nesting();
    return result;
}

// With the depth at 0, a break outside a loop of this body is refused.
int compile_body_statements() {
    loop_depth = 0;
    while (current_token.kind != TOKEN_RIGHT_BRACE)
        if (compile_statement() < 0) return -1;
    return 0;
}

// Emits the target reference first, then the right-hand side, then the opcode that combines them.
// No semicolon is read, since the step of a for header ends at `)`.
int compile_assignment(const char *name, SOURCE_POSITION name_position) {
    int op = current_token.kind;
    // Checked before the name is looked up, so a stray word gets this message instead of one about
    // the variable.
    if (op != TOKEN_LEFT_BRACKET && op != TOKEN_ASSIGN && op != TOKEN_ADD_ASSIGN &&
        op != TOKEN_SUB_ASSIGN && op != TOKEN_INCREMENT && op != TOKEN_DECREMENT)
        return set_compile_error("'[', '=', '+=', '-=', '++' or '--' expected");
    char type;
    int is_block;
    if (compile_variable_reference(name, name_position, &type, &is_block) < 0) return -1;
    if (is_block)
        return set_name_error_at(current_token.position, name,
                                 "image or data identifier not allowed here");
    // Read again because an index may have been consumed: for `a[3] = 5` op was `[` above and is
    // `=` now.
    op = current_token.kind;
    switch (op) {
    case TOKEN_ASSIGN:
        if (next_token() < 0 || compile_typed_expression(type) < 0) return -1;
        emit_byte(OP_STORE_IND);
        return 0;
    case TOKEN_ADD_ASSIGN:
    case TOKEN_SUB_ASSIGN:
        if (type != TYPE_INTEGER)
            return set_name_error_at(name_position, name, "variable must have integer type");
        if (next_token() < 0 || compile_integer_expression() < 0) return -1;
        emit_byte(op == TOKEN_ADD_ASSIGN ? OP_ADD_IND : OP_SUB_IND);
        return 0;
    case TOKEN_INCREMENT:
    case TOKEN_DECREMENT:
        if (type != TYPE_INTEGER)
            return set_name_error_at(name_position, name, "variable must have integer type");
        if (next_token() < 0) return -1;
        // `i++` is compiled as `i += 1`, with the same closing opcode as `+=`.
        emit_byte(OP_PUSH_1);
        emit_byte(op == TOKEN_INCREMENT ? OP_ADD_IND : OP_SUB_IND);
        return 0;
    // Reached when an indexed target has no operator after it, as in `a[3];`, because `[` passed
    // the first check.
    default:
        return set_compile_error("'=', '+=', '-=', '++' or '--' expected");
    }
}
