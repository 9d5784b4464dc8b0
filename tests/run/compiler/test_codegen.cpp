// Generated code, byte for byte: the code zone of small programs after all labels,
// relocations and string constants have been patched, the data zone of image and data
// declarations, and the position map entries the listing and run-time errors rely on.
#include <gtest/gtest.h>
#include <string>

#include "console/run/vm/builtin_table.h"
#include "parser_support.h"

using parser_test::CODE;
using parser_test::compile_text;
using parser_test::COMPILED;
using parser_test::hex;

namespace {

// RETURN with the two ranges of a routine (zone offsets) relocated to machine addresses.
CODE &routine_return(CODE &e, const COMPILED &c, uint32_t integer_start, uint32_t integer_size,
                     uint32_t string_start, uint32_t string_size) {
    // The instruction takes 17 bytes: the opcode and four 32-bit operands, integer range first,
    // string range second. A routine without variables of its own still carries both ranges, with
    // size 0 and a start just past the variables reserved so far.
    return e.op(OP_RETURN)
        .u32(c.integer_base() + integer_start)
        .u32(integer_size)
        .u32(c.string_base() + string_start)
        .u32(string_size);
}

// Being a macro, it reports a failure at the line of the calling test and lets the caller stream
// more context with <<. Comparing hex text keeps both sides readable in the failure message.
#define EXPECT_CODE(compiled, expected) EXPECT_EQ(hex((compiled).code), hex((expected).bytes))

COMPILED compile_ok(const std::string &source) {
    COMPILED c = compile_text(source);
    // ASSERT_EQ cannot be used in a function that returns a value, so after a failed compilation
    // the test carries on with whatever the result holds, and later mismatches may only be a
    // consequence of this one.
    EXPECT_EQ(c.result, 0) << source << "\n -> " << c.message << " at " << c.line << ":"
                           << c.column;
    return c;
}

TEST(Codegen, EmptyMainIsJumpAndReturn) {
    COMPILED c = compile_ok("proc main() { }");
    CODE e;
    // The code begins with a jump to main. Here main is the first routine, so the target is 5, the
    // size of the jump itself, and the 17 bytes of RETURN bring the total to 22.
    e.op32(OP_JUMP, 5);
    routine_return(e, c, 0, 0, 0, 0);
    EXPECT_CODE(c, e);
    EXPECT_EQ(c.code.size(), 22u);
    // Both ranges start right after the 22 bytes of code: there are no constants, data or
    // integer variables.
    EXPECT_EQ(c.integer_base(), 22u);
    // String variables follow the integer variables, so the two bases coincide when there are no
    // integer variables.
    EXPECT_EQ(c.string_base(), 22u);
    EXPECT_TRUE(c.positions.empty());
    // The image the driver builds from it: 64 + 22 bytes.
    EXPECT_EQ(parser_test::compile_image_of("proc main() { }").size(), 86u);
}

TEST(Codegen, ShortCircuitAndOr) {
    for (int is_and = 0; is_and < 2; is_and++) {
        COMPILED c = compile_ok(std::string("var a, b, c;\nproc main() { c = a ") +
                                (is_and ? "&&" : "||") + " b; }");
        // Variables get 4 bytes each in the order of their declaration, so a, b and c lie at
        // offsets 0, 4 and 8.
        uint32_t a = c.integer_base(), b = a + 4, v = a + 8;
        int jump = is_and ? OP_AND_JUMP : OP_OR_JUMP;
        CODE e;
        e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, v);
        // The address of c is pushed before the condition is evaluated, because STORE_IND finds
        // the address below the value. Both conditional jumps go straight to that store at 33, so
        // a taken jump has to leave the result of the expression on the stack.
        e.op32(OP_PUSH_I32, a).op(OP_LOAD).op32(jump, 33);
        e.op32(OP_PUSH_I32, b).op(OP_LOAD).op32(jump, 33);
        // Reached only when neither jump was taken: both operands were true for &&, giving 1, or
        // both were false for ||, giving 0.
        e.op(is_and ? OP_PUSH_1 : OP_PUSH_0);
        ASSERT_EQ(e.size(), 33u);
        e.op(OP_STORE_IND);
        // main has no variables of its own, so its integer range is empty and starts after the
        // three globals, at 3 * 4 = 12.
        routine_return(e, c, 12, 0, 0, 0);
        EXPECT_CODE(c, e);
    }
}

TEST(Codegen, AssignmentOfSum) {
    COMPILED c = compile_ok("var x, y;\nproc main() { x = y + 1; }");
    uint32_t x = c.integer_base(), y = x + 4;
    CODE e;
    // The target address goes on the stack first, then the value is computed above it. A variable
    // on the right side is its address followed by LOAD, while the assigned variable x gets no
    // LOAD.
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, y).op(OP_LOAD).op(OP_PUSH_1);
    e.op(OP_ADD).op(OP_STORE_IND);
    routine_return(e, c, 8, 0, 0, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, IndexedIncrementAndLoad) {
    COMPILED c = compile_ok("var a[9], i;\nproc main() {\n  a[i]++;\n  i = a[ i - 1 ]; }");
    // The number in a declaration is the highest index, not the count: a[9] has elements 0 to 9
    // and takes 10 * 4 = 40 bytes, which puts i at offset 40.
    uint32_t a = c.integer_base(), i = a + 40;
    CODE e;
    e.op32(OP_JUMP, 5);
    e.op32(OP_PUSH_I32, a).op32(OP_PUSH_I32, i).op(OP_LOAD);
    const uint32_t first_check = e.size();
    // The operand of CHECK_INDEX is that highest index, 9. INDEX then turns the array address and
    // the index into the address of the element, which ADD_IND uses directly, without a LOAD.
    e.op32(OP_CHECK_INDEX, 9).op(OP_INDEX);
    e.op(OP_PUSH_1).op(OP_ADD_IND);
    e.op32(OP_PUSH_I32, i).op32(OP_PUSH_I32, a).op32(OP_PUSH_I32, i).op(OP_LOAD).op(OP_PUSH_1);
    e.op(OP_SUB);
    const uint32_t second_check = e.size();
    // The same check and INDEX, but here the element is read, so a LOAD follows before the value
    // goes to the address of i pushed at the start of the statement.
    e.op32(OP_CHECK_INDEX, 9).op(OP_INDEX).op(OP_LOAD).op(OP_STORE_IND);
    routine_return(e, c, 44, 0, 0, 0);
    EXPECT_CODE(c, e);
    // Each CHECK_INDEX is mapped to its index expression.
    ASSERT_EQ(c.positions.size(), 2u);
    EXPECT_EQ(c.positions[0].address, first_check);
    EXPECT_EQ(c.positions[0].position.line, 3);
    // Columns count from 1, and the position is that of the first character of the index
    // expression. In the second access the blank after the bracket is skipped, which gives column
    // 10 and not 9.
    EXPECT_EQ(c.positions[0].position.column, 5);
    EXPECT_EQ(c.positions[1].address, second_check);
    EXPECT_EQ(c.positions[1].position.line, 4);
    EXPECT_EQ(c.positions[1].position.column, 10);
}

TEST(Codegen, VariableArgumentBuiltins) {
    COMPILED c = compile_ok("var s$, x;\nproc main() {\n s$ = chr$(72, 105);\n x = asc(s$); }");
    // Integer and string variables live in separate zones, so x is at offset 0 of its zone
    // although s$ is declared before it.
    uint32_t x = c.integer_base(), s = c.string_base();
    CODE e;
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, s);
    // A built-in with a variable number of arguments gets their count on top of the stack: 72,
    // 105, then 2. The count is pushed like any other constant, so for the single argument of asc
    // it is a PUSH_1.
    e.op(OP_PUSH_I8).u8(72).op(OP_PUSH_I8).u8(105).op(OP_PUSH_I8).u8(2);
    const uint32_t chr_call = e.size();
    e.op(OP_CALL_BUILTIN).u16(BUILTIN_CHR).op(OP_STORE_IND);
    e.op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, s).op(OP_LOAD).op(OP_PUSH_1);
    const uint32_t asc_call = e.size();
    e.op(OP_CALL_BUILTIN).u16(BUILTIN_ASC).op(OP_STORE_IND);
    routine_return(e, c, 4, 0, 4, 0);
    EXPECT_CODE(c, e);
    // Built-in calls are mapped to the routine's name.
    ASSERT_EQ(c.positions.size(), 2u);
    EXPECT_EQ(c.positions[0].address, chr_call);
    EXPECT_EQ(c.positions[0].position.line, 3);
    EXPECT_EQ(c.positions[0].position.column, 7);
    EXPECT_EQ(c.positions[1].address, asc_call);
    EXPECT_EQ(c.positions[1].position.column, 6);
}

TEST(Codegen, ByAddressArguments) {
    COMPILED c =
        compile_ok("var x, y, b[2], m$;\nproc main() { mouse(x, y, b[1]); bot_message(m$); }");
    uint32_t x = c.integer_base();
    CODE e;
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, x + 4).op32(OP_PUSH_I32, x + 8);
    // Arguments that the built-in writes to are passed as addresses, so no LOAD appears after x, y
    // or b[1]. The index is checked at run time even though it is the constant 1. No count is
    // pushed for this call.
    e.op(OP_PUSH_1).op32(OP_CHECK_INDEX, 2).op(OP_INDEX).op(OP_CALL_BUILTIN).u16(BUILTIN_MOUSE);
    e.op32(OP_PUSH_I32, c.string_base()).op(OP_CALL_BUILTIN).u16(BUILTIN_BOT_MESSAGE);
    // The integer globals take 4 + 4 + 12 = 20 bytes, because b[2] has three elements.
    routine_return(e, c, 20, 0, 4, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, ForLayout) {
    COMPILED c = compile_ok("var i, n;\nproc main() { for (i = 0; i < 10; i++) n += i; }");
    uint32_t i = c.integer_base(), n = i + 4;
    CODE e;
    // The parts of the loop stay in source order, so the step lies before the body and the jumps
    // restore the order of execution: condition at 12, body at 44, step at 32, then back to 12.
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, i).op(OP_PUSH_0).op(OP_STORE_IND);
    ASSERT_EQ(e.size(), 12u); // condition
    e.op32(OP_PUSH_I32, i).op(OP_LOAD).op(OP_PUSH_I8).u8(10).op(OP_CMP_INT).u8(1);
    // When the condition holds, control jumps over the step to the body at 44; otherwise the
    // second jump leaves the loop to 61.
    e.op32(OP_JUMP_TRUE, 44).op32(OP_JUMP, 61);
    ASSERT_EQ(e.size(), 32u); // step
    e.op32(OP_PUSH_I32, i).op(OP_PUSH_1).op(OP_ADD_IND).op32(OP_JUMP, 12);
    ASSERT_EQ(e.size(), 44u); // body
    // The body ends with a jump back to the step at 32, not to the condition, so i is incremented
    // before the next test.
    e.op32(OP_PUSH_I32, n).op32(OP_PUSH_I32, i).op(OP_LOAD).op(OP_ADD_IND).op32(OP_JUMP, 32);
    ASSERT_EQ(e.size(), 61u); // end
    routine_return(e, c, 8, 0, 0, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, EndlessForLeftByBreak) {
    COMPILED c = compile_ok("proc main() { for (;;) { break; } }");
    CODE e;
    // The missing condition becomes a plain jump to the body at 10, and the missing step leaves no
    // code. The break at 10 jumps to 20, behind the loop. The back edge at 15 can never be reached
    // here, but it is still emitted and must be expected.
    e.op32(OP_JUMP, 5).op32(OP_JUMP, 10).op32(OP_JUMP, 20).op32(OP_JUMP, 10);
    routine_return(e, c, 0, 0, 0, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, WhileWithContinueAndIfElse) {
    COMPILED c = compile_ok(
        "var i;\nproc main() { while (i < 3) { i++; if (i == 2) continue; else i = 5; } }");
    uint32_t i = c.integer_base();
    CODE e;
    e.op32(OP_JUMP, 5);
    e.op32(OP_PUSH_I32, i).op(OP_LOAD).op(OP_PUSH_I8).u8(3).op(OP_CMP_INT).u8(1);
    // The condition starts at 5 and is repeated from there on each round; when it is false,
    // control goes to 65, the RETURN.
    e.op32(OP_JUMP_FALSE, 65);
    e.op32(OP_PUSH_I32, i).op(OP_PUSH_1).op(OP_ADD_IND);
    e.op32(OP_PUSH_I32, i).op(OP_LOAD).op(OP_PUSH_I8).u8(2).op(OP_CMP_INT).u8(2);
    // Three jumps in a row: a false condition goes to the else branch at 52, continue goes back to
    // the loop condition at 5, and the end of the first branch skips the else to 60. The last one
    // is emitted although continue already left the branch.
    e.op32(OP_JUMP_FALSE, 52).op32(OP_JUMP, 5).op32(OP_JUMP, 60);
    ASSERT_EQ(e.size(), 52u); // else
    e.op32(OP_PUSH_I32, i).op(OP_PUSH_I8).u8(5).op(OP_STORE_IND);
    ASSERT_EQ(e.size(), 60u); // end of if, back edge
    e.op32(OP_JUMP, 5);
    ASSERT_EQ(e.size(), 65u);
    routine_return(e, c, 4, 0, 0, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, ShortestConstantPushes) {
    struct {
        const char *literal;
        // Expected bytes of the push, with operands in little-endian order. The form is chosen by
        // the signed value: 0xFFFFFF80 is -128 and fits a signed byte, 128 does not and takes 16
        // bits. A minus sign is not folded into the constant, so -5 is a push of 5 and OP_NEG,
        // while a plus sign or parentheses add nothing.
        std::vector<uint8_t> push;
    } constants[] = {
        {"0", {OP_PUSH_0}},
        {"1", {OP_PUSH_1}},
        {"2", {OP_PUSH_I8, 2}},
        {"127", {OP_PUSH_I8, 0x7F}},
        {"0xFFFFFF80", {OP_PUSH_I8, 0x80}},
        {"0xFFFFFFFF", {OP_PUSH_I8, 0xFF}},
        {"128", {OP_PUSH_I16, 0x80, 0}},
        {"32767", {OP_PUSH_I16, 0xFF, 0x7F}},
        {"0xFFFF8000", {OP_PUSH_I16, 0, 0x80}},
        {"0xFFFFFF7F", {OP_PUSH_I16, 0x7F, 0xFF}},
        {"32768", {OP_PUSH_I32, 0, 0x80, 0, 0}},
        {"0xFFFF7FFF", {OP_PUSH_I32, 0xFF, 0x7F, 0xFF, 0xFF}},
        {"2147483647", {OP_PUSH_I32, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"0x80000000", {OP_PUSH_I32, 0, 0, 0, 0x80}},
        {"-5", {OP_PUSH_I8, 5, OP_NEG}},
        {"+5", {OP_PUSH_I8, 5}},
        {"(((7)))", {OP_PUSH_I8, 7}},
    };
    for (const auto &k : constants) {
        COMPILED c = compile_ok(std::string("var x;\nproc main() { x = ") + k.literal + "; }");
        CODE e;
        e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, c.integer_base());
        // The push sits between the address of x and the store, so these bytes are the only part
        // that differs from one table entry to the next.
        e.bytes.insert(e.bytes.end(), k.push.begin(), k.push.end());
        e.op(OP_STORE_IND);
        routine_return(e, c, 4, 0, 0, 0);
        EXPECT_CODE(c, e) << k.literal;
    }
}

// Each operator between x and y: the code between the two operand loads and STORE_IND.
TEST(Codegen, OperatorsAndComparisonMasks) {
    struct {
        const char *op;
        // The operand of a comparison is a mask of accepted outcomes: 1 for less, 2 for equal, 4
        // for greater. So <= is 1 + 2 = 3, != is 1 + 4 = 5 and >= is 2 + 4 = 6.
        std::vector<uint8_t> code;
    } operators[] = {
        {"+", {OP_ADD}},         {"-", {OP_SUB}},         {"*", {OP_MUL}},
        {"/", {OP_DIV}},         {"%", {OP_MOD}},         {"&", {OP_AND}},
        {"|", {OP_OR}},          {"<", {OP_CMP_INT, 1}},  {"<=", {OP_CMP_INT, 3}},
        {"==", {OP_CMP_INT, 2}}, {"!=", {OP_CMP_INT, 5}}, {">", {OP_CMP_INT, 4}},
        {">=", {OP_CMP_INT, 6}},
    };
    for (const auto &o : operators) {
        COMPILED c = compile_ok(std::string("var x, y;\nproc main() { x = x ") + o.op + " y; }");
        uint32_t x = c.integer_base();
        CODE e;
        e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, x);
        e.op32(OP_PUSH_I32, x).op(OP_LOAD).op32(OP_PUSH_I32, x + 4).op(OP_LOAD);
        // The offset of the operator itself, after both operands have been loaded: 5 + 5 + 6 + 6 =
        // 22. A mapped division must carry this address, not the start of the expression.
        const uint32_t operation = e.size();
        e.bytes.insert(e.bytes.end(), o.code.begin(), o.code.end());
        e.op(OP_STORE_IND);
        routine_return(e, c, 8, 0, 0, 0);
        EXPECT_CODE(c, e) << o.op;
        // Only a division or remainder is mapped (to its operator).
        size_t mapped = (o.code[0] == OP_DIV || o.code[0] == OP_MOD) ? 1 : 0;
        ASSERT_EQ(c.positions.size(), mapped) << o.op;
        if (mapped) {
            EXPECT_EQ(c.positions[0].address, operation);
            EXPECT_EQ(c.positions[0].position.column, 21);
        }
    }
    // Unary operators and string comparison.
    COMPILED c = compile_ok("var x, s$;\nproc main() { x = !x; x = -x; x = s$ >= \"\"; }");
    uint32_t x = c.integer_base(), s = c.string_base();
    CODE e;
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, x).op(OP_LOAD).op(OP_NOT);
    e.op(OP_STORE_IND);
    e.op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, x).op(OP_LOAD).op(OP_NEG).op(OP_STORE_IND);
    // String comparison has its own opcode but takes the same kind of mask, 6 for equal or
    // greater.
    e.op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, s).op(OP_LOAD).op(OP_PUSH_0).op(OP_CMP_STR).u8(6);
    e.op(OP_STORE_IND);
    routine_return(e, c, 4, 0, 4, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, StringLiteralsArePooledInByteOrder) {
    COMPILED c = compile_ok("var s$;\nproc main() {\n s$ = \"b\" + \"a\" + s$;\n s$ = \"\" + "
                            "\"b\";\n print(\"b\"); }");
    uint32_t s = c.string_base();
    // The zone holds "a" then "b", each once, right after the code.
    const std::vector<uint8_t> zone = {1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'};
    EXPECT_EQ(hex(c.string_constants), hex(zone));
    // The constants begin where the code ends. Each is a 4-byte length and its characters, so "a"
    // takes 5 bytes and "b" follows at ka + 5.
    uint32_t ka = (uint32_t)c.code.size(), kb = ka + 5;
    CODE e;
    uint32_t mapped[4]; // the three CONCATs and the print
    // The source uses "b" first, yet it has the higher address, because the pool is sorted by text
    // and not by first use. Two literals are still joined at run time: the compiler emits a CONCAT
    // for them.
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, s).op32(OP_PUSH_I32, kb).op32(OP_PUSH_I32, ka);
    mapped[0] = e.size();
    e.op(OP_CONCAT).op32(OP_PUSH_I32, s).op(OP_LOAD);
    mapped[1] = e.size();
    e.op(OP_CONCAT).op(OP_STORE_IND);
    e.op32(OP_PUSH_I32, s).op(OP_PUSH_0).op32(OP_PUSH_I32, kb);
    mapped[2] = e.size();
    e.op(OP_CONCAT).op(OP_STORE_IND).op32(OP_PUSH_I32, kb);
    mapped[3] = e.size();
    e.op(OP_CALL_BUILTIN).u16(BUILTIN_PRINT);
    routine_return(e, c, 0, 0, 4, 0);
    EXPECT_CODE(c, e);
    // Every CONCAT is mapped to its '+', the print to its name.
    ASSERT_EQ(c.positions.size(), 4u);
    const int expected[4][2] = {{3, 11}, {3, 17}, {4, 10}, {5, 2}}; // line, column
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(c.positions[k].address, mapped[k]);
        EXPECT_EQ(c.positions[k].position.line, expected[k][0]);
        EXPECT_EQ(c.positions[k].position.column, expected[k][1]);
    }
}

TEST(Codegen, RoutinesCallsAndFrames) {
    COMPILED c = compile_ok("var r;\n"
                            "func add(a, b$) { var c;\n"
                            "  return a + len(b$);\n"
                            "}\n"
                            "proc main() { r = add(1, \"x\"); }");
    uint32_t ib = c.integer_base(), sb = c.string_base();
    // Parameters and locals take space in the same zones as the globals, here 4 bytes for each of
    // the three.
    EXPECT_EQ(c.integer_variables, 12); // r, a, c
    EXPECT_EQ(c.string_variables, 4);   // b$
    CODE e;
    e.op32(OP_JUMP, 49);
    // Prologue: the last argument is on top of the stack.
    e.op32(OP_STORE, sb).op32(OP_STORE, ib + 4);
    e.op32(OP_PUSH_I32, ib + 4).op(OP_LOAD).op32(OP_PUSH_I32, sb).op(OP_LOAD);
    const uint32_t len_call = e.size();
    e.op(OP_CALL_BUILTIN).u16(BUILTIN_LEN).op(OP_ADD);
    // The range covers only the variables of add: a and c, 8 bytes from offset 4, and b$, 4 bytes
    // from offset 0. The global r before them is left out.
    routine_return(e, c, 4, 8, 0, 4);
    const uint32_t no_return = e.size();
    // Emitted at the end of the function even though its last statement is a return. Control gets
    // here only when a function runs off its end without returning a value.
    e.op(OP_NO_RETURN);
    ASSERT_EQ(e.size(), 49u); // main, the target of the first JUMP
    // The address of r is pushed before the arguments, so it lies below the result when STORE_IND
    // runs. The constant "x" is at 83, the end of the code, and add starts at 5, right after the
    // first jump.
    e.op32(OP_PUSH_I32, ib).op(OP_PUSH_1).op32(OP_PUSH_I32, 83).op32(OP_CALL, 5).op(OP_STORE_IND);
    routine_return(e, c, 12, 0, 4, 0);
    ASSERT_EQ(e.size(), 83u); // the constant "x" follows
    EXPECT_CODE(c, e);
    ASSERT_EQ(c.positions.size(), 2u);
    EXPECT_EQ(c.positions[0].address, len_call);
    EXPECT_EQ(c.positions[0].position.line, 3);
    EXPECT_EQ(c.positions[0].position.column, 14);
    EXPECT_EQ(c.positions[1].address, no_return); // at the function's closing brace
    EXPECT_EQ(c.positions[1].position.line, 4);
    EXPECT_EQ(c.positions[1].position.column, 1);
}

TEST(Codegen, UserRoutineHidesBuiltin) {
    COMPILED c = compile_ok("proc print(a$) { }\nproc main() { print(\"x\"); }");
    CODE e;
    // The parameter a$ is stored by the prologue at 5, and the RETURN brings main to 5 + 5 + 17 =
    // 27.
    e.op32(OP_JUMP, 27).op32(OP_STORE, c.string_base());
    routine_return(e, c, 0, 0, 0, 4);
    ASSERT_EQ(e.size(), 27u);
    // The call is an OP_CALL to 5 and not an OP_CALL_BUILTIN, so the program's own print wins over
    // the built-in of the same name.
    e.op32(OP_PUSH_I32, (uint32_t)c.code.size()).op32(OP_CALL, 5);
    routine_return(e, c, 0, 0, 4, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, ImageAndDataBlocks) {
    COMPILED c = compile_ok("var x;\n"
                            "image a (5 * 1) { \"X X X\" }\n"
                            "image b (4 * 1, 4 colors) { \"12X \" }\n"
                            "image c (2 * 1, 16 Colors) { \"1E\" }\n"
                            "IMAGE d (3 * 1, 256 colors) { \"FF  0a\" }\n"
                            "data e { 1 2 \"AB\" 255 \"\" }\n"
                            "image f (2 * 1) { \"x \" \"X \"\n \"xX\" }\n"
                            "image g (5 * 1, 4 colors) { \"X1 2X\" }\n"
                            "image h (9 * 2, 16 colors) { \"123456789\" \"ABCDEX   \" }\n"
                            "proc main() { x = a; x = e + 1; }");
    // An image starts with its width, height, bits per pixel and a zero byte. The width is rounded
    // up until a row fills whole bytes: 5 pixels of 1 bit become 8, 9 pixels of 4 bits become 10.
    // X is the highest color and a blank is 0, so "12X " with 2 bits per pixel is 01 10 11 00, or
    // 0x6C. The header of f equals that of a, so the number of frames is not in it.
    const std::vector<uint8_t> data = {
        8,    1,    1,    0,    0xA8,                         // a
        4,    1,    2,    0,    0x6C,                         // b
        2,    1,    4,    0,    0x1E,                         // c
        3,    1,    8,    0,    0xFF, 0x00, 0x0A,             // d
        1,    2,    0x41, 0x42, 0xFF,                         // e
        8,    1,    1,    0,    0x80, 0x80, 0xC0,             // f: three frames
        8,    1,    2,    0,    0xD2, 0xC0,                   // g
        10,   2,    4,    0,    0x12, 0x34, 0x56, 0x78, 0x90, // h
        0xAB, 0xCD, 0xEF, 0x00, 0x00,
    };
    EXPECT_EQ(hex(c.data), hex(data));
    uint32_t db = c.data_base(), x = c.integer_base();
    CODE e;
    e.op32(OP_JUMP, 5).op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, db).op(OP_STORE_IND);
    // The name of a block stands for its address, so there is no LOAD. Block e lies behind a, b, c
    // and d, which take 5 + 5 + 5 + 7 = 22 bytes, and it has no header.
    e.op32(OP_PUSH_I32, x).op32(OP_PUSH_I32, db + 22).op(OP_PUSH_1).op(OP_ADD).op(OP_STORE_IND);
    routine_return(e, c, 4, 0, 0, 0);
    EXPECT_CODE(c, e);
}

TEST(Codegen, LocalsGetTheirOwnStorage) {
    // Two routines with a local of the same name, and a local hiding a global.
    COMPILED c = compile_ok("var i;\nproc p() { var i; i = 1; }\nproc q(i) { i = 2; }\n"
                            "proc main() { i = 3; }");
    uint32_t ib = c.integer_base();
    // The global, the local of p and the parameter of q are three separate variables of 4 bytes,
    // at offsets 0, 4 and 8.
    EXPECT_EQ(c.integer_variables, 12);
    CODE e;
    e.op32(OP_JUMP, 59);
    e.op32(OP_PUSH_I32, ib + 4).op(OP_PUSH_1).op(OP_STORE_IND);
    routine_return(e, c, 4, 4, 0, 0);
    ASSERT_EQ(e.size(), 29u);
    // The parameter is stored to offset 8 and the assignment goes to the same place, not to the
    // global at 0 or the local of p at 4.
    e.op32(OP_STORE, ib + 8).op32(OP_PUSH_I32, ib + 8).op(OP_PUSH_I8).u8(2).op(OP_STORE_IND);
    routine_return(e, c, 8, 4, 0, 0);
    ASSERT_EQ(e.size(), 59u);
    e.op32(OP_PUSH_I32, ib).op(OP_PUSH_I8).u8(3).op(OP_STORE_IND);
    routine_return(e, c, 12, 0, 0, 0);
    EXPECT_CODE(c, e);
}

} // namespace
