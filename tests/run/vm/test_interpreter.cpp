// The instruction set: each opcode's effect and each error it can raise, run on assembled images,
// plus the limits of the stacks, the end of a run and execution at the end of memory.
#include <climits>
#include <functional>
#include <gtest/gtest.h>

#include "tests/run/vm/assembler.h"

namespace {

// A program fragment that leaves one value on the stack; the harness stores it into the first
// integer variable and returns. result is the expected final result of the run.
struct OP_CASE {
    // Appended to a failed expectation, since the cases share one loop and the line number would
    // not tell them apart.
    const char *name;
    // Must leave exactly one value when the run is meant to end normally. Offset 0 of the integer
    // zone belongs to the harness, so fragments keep their own variables at offset 4 or above.
    std::function<void(ASSEMBLER &)> emit;
    int result;
    int32_t value; // checked when result is RUN_ENDED
};

// Builds a fresh image per case and hands back both the run's result and the stored word. After a
// failed run the word says nothing about the instruction, so the caller has to look at the result
// first.
int32_t run_case(const OP_CASE &c, int *result) {
    ASSEMBLER a;
    c.emit(a);
    // The store also takes the value off the stack. Anything the fragment left beneath it makes
    // the final return fail with RUN_ASTACK_CORRUPT, so a wrong stack effect shows up even when
    // the stored value is right.
    a.store(ZONE_INTEGER, 0).ret();
    *result = run_program(a);
    // The address is valid because run_program has built the image by now, which lays out the
    // zones; before that the zone bounds are still 0.
    return machine_word(a.address(ZONE_INTEGER, 0));
}

// The left operand is pushed first and the right one ends on top, so binary(a, 10, 3, OP_SUB)
// computes 10 - 3.
void binary(ASSEMBLER &a, int32_t x, int32_t y, OPCODE o) {
    a.push(x).push(y).op(o);
}

// Both variable zones have the assembler's default of 64 bytes and lie next to each other. String
// offset 64 is therefore the first address past them, and so is element 32 of an array at integer
// offset 0, since 32 * 4 = 128. The RETURN range cases push a 0 first: RUN_RET_OUTSIDE rather than
// RUN_ASTACK_CORRUPT shows that the ranges are checked before the empty-stack rule.
const OP_CASE OP_CASES[] = {
    {"PUSH_I32", [](ASSEMBLER &a) { a.push(-123456789); }, RUN_ENDED, -123456789},
    {"PUSH_0", [](ASSEMBLER &a) { a.op(OP_PUSH_0); }, RUN_ENDED, 0},
    {"PUSH_1", [](ASSEMBLER &a) { a.op(OP_PUSH_1); }, RUN_ENDED, 1},
    {"PUSH_I8 0xFF", [](ASSEMBLER &a) { a.push_i8((int8_t)0xFF); }, RUN_ENDED, -1},
    {"PUSH_I8 0x7F", [](ASSEMBLER &a) { a.push_i8(0x7F); }, RUN_ENDED, 127},
    {"PUSH_I16 0x8000", [](ASSEMBLER &a) { a.push_i16((int16_t)0x8000); }, RUN_ENDED, -32768},
    {"PUSH_I16 0x7FFF", [](ASSEMBLER &a) { a.push_i16(0x7FFF); }, RUN_ENDED, 32767},
    {"STORE then LOAD",
     [](ASSEMBLER &a) { a.push(77).store(ZONE_INTEGER, 4).load(ZONE_INTEGER, 4); }, RUN_ENDED, 77},
    {"STORE into the string zone",
     [](ASSEMBLER &a) { a.push(5).store(ZONE_STRING, 60).load(ZONE_STRING, 60); }, RUN_ENDED, 5},
    {"STORE below data end", [](ASSEMBLER &a) { a.push(1).store_raw(0); }, RUN_OUTSIDE_VAR, 0},
    {"STORE at string-variable end", [](ASSEMBLER &a) { a.push(1).store(ZONE_STRING, 64); },
     RUN_OUTSIDE_VAR, 0},
    {"STORE checks the address before the stack", [](ASSEMBLER &a) { a.store_raw(0xFFFFFFFF); },
     RUN_OUTSIDE_VAR, 0},
    {"STORE on an empty stack", [](ASSEMBLER &a) { a.store(ZONE_INTEGER, 0); }, RUN_STACK_EMPTY, 0},
    {"LOAD on an empty stack", [](ASSEMBLER &a) { a.op(OP_LOAD); }, RUN_STACK_EMPTY, 0},
    {"LOAD outside the variables", [](ASSEMBLER &a) { a.push(0x7FFFFC).op(OP_LOAD); },
     RUN_OUTSIDE_VAR, 0},
    {"STORE_IND",
     [](ASSEMBLER &a) {
         // The address goes below the value, the reverse of STORE, which carries its address as an
         // operand.
         a.push_address(ZONE_INTEGER, 8).push(31).op(OP_STORE_IND).load(ZONE_INTEGER, 8);
     },
     RUN_ENDED, 31},
    {"STORE_IND needs 2", [](ASSEMBLER &a) { a.push_address(ZONE_INTEGER, 8).op(OP_STORE_IND); },
     RUN_STACK_EMPTY, 0},
    {"STORE_IND outside", [](ASSEMBLER &a) { a.push(3).push(31).op(OP_STORE_IND); },
     RUN_OUTSIDE_VAR, 0},
    {"ADD_IND wraps",
     [](ASSEMBLER &a) {
         // INT_MAX + 1 has to come out as INT_MIN, stored like any other sum and without an error.
         a.push(INT_MAX).store(ZONE_INTEGER, 8);
         a.push_address(ZONE_INTEGER, 8).push(1).op(OP_ADD_IND).load(ZONE_INTEGER, 8);
     },
     RUN_ENDED, INT_MIN},
    {"SUB_IND",
     [](ASSEMBLER &a) {
         a.push(10).store(ZONE_INTEGER, 8);
         a.push_address(ZONE_INTEGER, 8).push(3).op(OP_SUB_IND).load(ZONE_INTEGER, 8);
     },
     RUN_ENDED, 7},
    {"ADD_IND outside", [](ASSEMBLER &a) { a.push(-1).push(3).op(OP_ADD_IND); }, RUN_OUTSIDE_VAR,
     0},
    {"SUB_IND needs 2", [](ASSEMBLER &a) { a.push(1).op(OP_SUB_IND); }, RUN_STACK_EMPTY, 0},
    {"CHECK_INDEX 0 of 9", [](ASSEMBLER &a) { a.push(0).check_index(9); }, RUN_ENDED, 0},
    {"CHECK_INDEX 9 of 9", [](ASSEMBLER &a) { a.push(9).check_index(9); }, RUN_ENDED, 9},
    {"CHECK_INDEX 10 of 9", [](ASSEMBLER &a) { a.push(10).check_index(9); }, RUN_INDEX_OUT_OF_RANGE,
     0},
    {"CHECK_INDEX -1 of 9", [](ASSEMBLER &a) { a.push(-1).check_index(9); }, RUN_INDEX_OUT_OF_RANGE,
     0},
    {"CHECK_INDEX needs 1", [](ASSEMBLER &a) { a.check_index(9); }, RUN_STACK_EMPTY, 0},
    {"INDEX then STORE_IND",
     [](ASSEMBLER &a) {
         // INDEX scales by the 4-byte element size: base 16 and index 3 give 16 + 3 * 4 = 28, the
         // offset read back below.
         a.push_address(ZONE_INTEGER, 16).push(3).op(OP_INDEX).push(55).op(OP_STORE_IND);
         a.load(ZONE_INTEGER, 28);
     },
     RUN_ENDED, 55},
    {"INDEX past the variables",
     [](ASSEMBLER &a) { a.push_address(ZONE_INTEGER, 0).push(32).op(OP_INDEX); }, RUN_OUTSIDE_VAR,
     0},
    {"INDEX negative", [](ASSEMBLER &a) { a.push_address(ZONE_INTEGER, 0).push(-1).op(OP_INDEX); },
     RUN_OUTSIDE_VAR, 0},
    {"INDEX with a bad base", [](ASSEMBLER &a) { a.push(0).push(0).op(OP_INDEX); }, RUN_OUTSIDE_VAR,
     0},
    {"INDEX needs 2", [](ASSEMBLER &a) { a.push(0).op(OP_INDEX); }, RUN_STACK_EMPTY, 0},
    {"ADD wraps", [](ASSEMBLER &a) { binary(a, INT_MAX, 2, OP_ADD); }, RUN_ENDED, INT_MIN + 1},
    {"SUB wraps", [](ASSEMBLER &a) { binary(a, INT_MIN, 1, OP_SUB); }, RUN_ENDED, INT_MAX},
    {"SUB order", [](ASSEMBLER &a) { binary(a, 10, 3, OP_SUB); }, RUN_ENDED, 7},
    {"MUL low bits", [](ASSEMBLER &a) { binary(a, 0x10001, 0x10001, OP_MUL); }, RUN_ENDED, 0x20001},
    {"MUL signed", [](ASSEMBLER &a) { binary(a, -3, 7, OP_MUL); }, RUN_ENDED, -21},
    {"DIV truncates", [](ASSEMBLER &a) { binary(a, -7, 2, OP_DIV); }, RUN_ENDED, -3},
    {"DIV by negative", [](ASSEMBLER &a) { binary(a, 7, -2, OP_DIV); }, RUN_ENDED, -3},
    {"DIV by zero", [](ASSEMBLER &a) { binary(a, 7, 0, OP_DIV); }, RUN_DIVISION_BY_ZERO, 0},
    {"DIV most negative by -1", [](ASSEMBLER &a) { binary(a, INT_MIN, -1, OP_DIV); }, RUN_ENDED,
     INT_MIN},
    {"DIV 5 by -1", [](ASSEMBLER &a) { binary(a, 5, -1, OP_DIV); }, RUN_ENDED, -5},
    {"MOD sign of dividend", [](ASSEMBLER &a) { binary(a, -7, 2, OP_MOD); }, RUN_ENDED, -1},
    {"MOD positive", [](ASSEMBLER &a) { binary(a, 7, -2, OP_MOD); }, RUN_ENDED, 1},
    {"MOD by zero", [](ASSEMBLER &a) { binary(a, 7, 0, OP_MOD); }, RUN_DIVISION_BY_ZERO, 0},
    {"MOD most negative by -1", [](ASSEMBLER &a) { binary(a, INT_MIN, -1, OP_MOD); }, RUN_ENDED, 0},
    {"DIV needs 2", [](ASSEMBLER &a) { a.push(1).op(OP_DIV); }, RUN_STACK_EMPTY, 0},
    {"AND", [](ASSEMBLER &a) { binary(a, 0x0FF0, 0x3C3C, OP_AND); }, RUN_ENDED, 0x0C30},
    {"OR", [](ASSEMBLER &a) { binary(a, 0x0FF0, 0x3C3C, OP_OR); }, RUN_ENDED, 0x3FFC},
    {"NOT 0", [](ASSEMBLER &a) { a.push(0).op(OP_NOT); }, RUN_ENDED, 1},
    {"NOT 5", [](ASSEMBLER &a) { a.push(5).op(OP_NOT); }, RUN_ENDED, 0},
    {"NOT needs 1", [](ASSEMBLER &a) { a.op(OP_NOT); }, RUN_STACK_EMPTY, 0},
    {"NEG", [](ASSEMBLER &a) { a.push(5).op(OP_NEG); }, RUN_ENDED, -5},
    {"NEG most negative", [](ASSEMBLER &a) { a.push(INT_MIN).op(OP_NEG); }, RUN_ENDED, INT_MIN},
    {"NEG needs 1", [](ASSEMBLER &a) { a.op(OP_NEG); }, RUN_STACK_EMPTY, 0},
    {"CMP_INT less, signed", [](ASSEMBLER &a) { a.push(-1).push(1).cmp_int(CMP_LESS); }, RUN_ENDED,
     1},
    {"CMP_INT greater, signed", [](ASSEMBLER &a) { a.push(-1).push(1).cmp_int(CMP_GREATER); },
     RUN_ENDED, 0},
    {"CMP_INT equal", [](ASSEMBLER &a) { a.push(4).push(4).cmp_int(CMP_EQUAL); }, RUN_ENDED, 1},
    {"CMP_INT not equal on equal",
     [](ASSEMBLER &a) { a.push(4).push(4).cmp_int(CMP_LESS | CMP_GREATER); }, RUN_ENDED, 0},
    {"CMP_INT at least", [](ASSEMBLER &a) { a.push(5).push(4).cmp_int(CMP_GREATER | CMP_EQUAL); },
     RUN_ENDED, 1},
    {"CMP_INT mask 0", [](ASSEMBLER &a) { a.push(5).push(4).cmp_int(0); }, RUN_ENDED, 0},
    {"CMP_INT needs 2", [](ASSEMBLER &a) { a.push(5).cmp_int(1); }, RUN_STACK_EMPTY, 0},
    {"CALL_BUILTIN 61", [](ASSEMBLER &a) { a.push(1).builtin(61); }, RUN_UNKNOWN_PCODE, 0},
    {"CALL_BUILTIN 65535", [](ASSEMBLER &a) { a.push(1).builtin(65535); }, RUN_UNKNOWN_PCODE, 0},
    {"CALL_BUILTIN of an unregistered number", [](ASSEMBLER &a) { a.builtin(BUILTIN_NOW); },
     RUN_UNKNOWN_PCODE, 0},
    {"CALL_BUILTIN 60", [](ASSEMBLER &a) { a.push(16).push(1).builtin(BUILTIN_SQRT); }, RUN_ENDED,
     4},
    {"AND_JUMP on 0 keeps 0 and jumps",
     [](ASSEMBLER &a) {
         int out = a.label();
         // The kept 0 is the result of the whole AND. If the jump were not taken, 99 would be
         // added to it and stored.
         a.push(0).jump(OP_AND_JUMP, out).push(99).op(OP_ADD).bind(out);
     },
     RUN_ENDED, 0},
    {"AND_JUMP on true drops it",
     [](ASSEMBLER &a) {
         int out = a.label();
         // With the 5 dropped, 42 is alone on the stack. A 5 left underneath would end the run
         // with RUN_ASTACK_CORRUPT.
         a.push(5).jump(OP_AND_JUMP, out).push(42).bind(out);
     },
     RUN_ENDED, 42},
    {"OR_JUMP on true leaves 1",
     [](ASSEMBLER &a) {
         int out = a.label();
         // The 5 is turned into 1, so an OR yields a plain truth value and not its operand.
         // Falling through would store 42.
         a.push(5).jump(OP_OR_JUMP, out).push(42).bind(out);
     },
     RUN_ENDED, 1},
    {"OR_JUMP on 0 drops it",
     [](ASSEMBLER &a) {
         int out = a.label();
         // The left side decided nothing, so its 0 must be gone before the right side, 42, is
         // pushed.
         a.push(0).jump(OP_OR_JUMP, out).push(42).bind(out);
     },
     RUN_ENDED, 42},
    {"AND_JUMP outside code", [](ASSEMBLER &a) { a.push(0).jump_raw(OP_AND_JUMP, 0x100000); },
     RUN_OUTSIDE_CODE, 0},
    {"OR_JUMP needs 1", [](ASSEMBLER &a) { a.jump_raw(OP_OR_JUMP, 0); }, RUN_STACK_EMPTY, 0},
    {"JUMP_TRUE taken",
     [](ASSEMBLER &a) {
         int out = a.label();
         // The condition 3 is consumed and the 7 below it survives. The skipped addition tells the
         // two paths apart: 7 when the jump is taken, 8 when it is not.
         a.push(7).push(3).jump(OP_JUMP_TRUE, out).push(1).op(OP_ADD).bind(out);
     },
     RUN_ENDED, 7},
    {"JUMP_TRUE not taken",
     [](ASSEMBLER &a) {
         int out = a.label();
         a.push(7).push(0).jump(OP_JUMP_TRUE, out).push(1).op(OP_ADD).bind(out);
     },
     RUN_ENDED, 8},
    {"JUMP_FALSE taken",
     [](ASSEMBLER &a) {
         int out = a.label();
         a.push(7).push(0).jump(OP_JUMP_FALSE, out).push(1).op(OP_ADD).bind(out);
     },
     RUN_ENDED, 7},
    {"JUMP_FALSE not taken ignores the target",
     [](ASSEMBLER &a) { a.push(7).push(1).jump_raw(OP_JUMP_FALSE, 0xFFFFFFFF); }, RUN_ENDED, 7},
    {"JUMP_TRUE outside code", [](ASSEMBLER &a) { a.push(1).jump_raw(OP_JUMP_TRUE, 0xFFFFFFFF); },
     RUN_OUTSIDE_CODE, 0},
    {"JUMP_FALSE needs 1", [](ASSEMBLER &a) { a.jump_raw(OP_JUMP_FALSE, 0); }, RUN_STACK_EMPTY, 0},
    {"JUMP",
     [](ASSEMBLER &a) {
         int out = a.label();
         // An unconditional jump takes nothing from the stack, so the 3 arrives unchanged; falling
         // through would store 4.
         a.push(3).jump(OP_JUMP, out).push(1).op(OP_ADD).bind(out);
     },
     RUN_ENDED, 3},
    {"JUMP past data end", [](ASSEMBLER &a) { a.jump_raw(OP_JUMP, 0x200); }, RUN_OUTSIDE_CODE, 0},
    {"CALL and RETURN",
     [](ASSEMBLER &a) {
         int sub = a.label(), out = a.label();
         // Execution resumes right after the CALL, where 1 is added to the 41 left by the
         // subroutine. The jump then passes over the subroutine's body; without it main would run
         // into that code and execute its return as its own.
         a.jump(OP_CALL, sub).push(1).op(OP_ADD).jump(OP_JUMP, out);
         // The stack is shared across the call, so a result is handed back simply by leaving it
         // there.
         a.bind(sub).push(41).ret();
         a.bind(out);
     },
     RUN_ENDED, 42},
    {"CALL outside code", [](ASSEMBLER &a) { a.jump_raw(OP_CALL, 0x7FFFFF); }, RUN_OUTSIDE_CODE, 0},
    {"RETURN clears the integer locals",
     [](ASSEMBLER &a) {
         int sub = a.label(), out = a.label();
         a.push(5).store(ZONE_INTEGER, 20).jump(OP_CALL, sub).load(ZONE_INTEGER, 20);
         a.jump(OP_JUMP, out);
         // The 4 bytes at offset 20 hold the 5 stored before the call, and the return zeroes them,
         // so the load in main finds 0.
         a.bind(sub).ret_zones(20, 4, 0, 0);
         a.bind(out);
     },
     RUN_ENDED, 0},
    {"RETURN clears only its range",
     [](ASSEMBLER &a) {
         int sub = a.label(), out = a.label();
         // Offset 24 is the first byte after the cleared range of 20 to 23, so the 5 must survive.
         a.push(5).store(ZONE_INTEGER, 24).jump(OP_CALL, sub).load(ZONE_INTEGER, 24);
         a.jump(OP_JUMP, out);
         a.bind(sub).ret_zones(20, 4, 0, 0);
         a.bind(out);
     },
     RUN_ENDED, 5},
    {"RETURN clears the string locals",
     [](ASSEMBLER &a) {
         int sub = a.label(), out = a.label();
         a.push(9).store(ZONE_STRING, 8).jump(OP_CALL, sub).load(ZONE_STRING, 8);
         a.jump(OP_JUMP, out);
         // The last two operands name the string range. The integer range has size 0 here, yet its
         // address still has to lie in its zone.
         a.bind(sub).ret_zones(0, 0, 8, 4);
         a.bind(out);
     },
     RUN_ENDED, 0},
    {"RETURN integer range below data end", [](ASSEMBLER &a) { a.push(0).ret_raw(0, 0, 0, 0); },
     RUN_RET_OUTSIDE, 0},
    {"RETURN integer range past its zone", [](ASSEMBLER &a) { a.push(0).ret_zones(60, 8, 0, 0); },
     RUN_RET_OUTSIDE, 0},
    {"RETURN string range below its zone",
     [](ASSEMBLER &a) { a.push(0).ret_zones(0, 0, (uint32_t)-4, 4); }, RUN_RET_OUTSIDE, 0},
    {"RETURN string range past its zone", [](ASSEMBLER &a) { a.push(0).ret_zones(0, 0, 60, 8); },
     RUN_RET_OUTSIDE, 0},
    {"RETURN huge string size", [](ASSEMBLER &a) { a.push(0).ret_zones(0, 0, 0, 0xFFFFFFF0); },
     RUN_RET_OUTSIDE, 0},
    {"NO_RETURN", [](ASSEMBLER &a) { a.op(OP_NO_RETURN); }, RUN_MISSING_RETURN, 0},
    {"opcode 33", [](ASSEMBLER &a) { a.byte(33); }, RUN_UNKNOWN_PCODE, 0},
    {"opcode 255", [](ASSEMBLER &a) { a.byte(255); }, RUN_UNKNOWN_PCODE, 0},
};

TEST(Interpreter, EachOpcodeAndItsErrors) {
    for (const OP_CASE &c : OP_CASES) {
        int result;
        int32_t value = run_case(c, &result);
        EXPECT_EQ(result, c.result) << c.name;
        // A failed case has no meaningful value, so the word is compared when the run was expected
        // to end normally and did.
        if (c.result == RUN_ENDED && result == RUN_ENDED) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    release_machine();
}

// The failing instruction is named by its own address, not by the PC after its operands.
TEST(Interpreter, ErrorNamesTheInstructionStart) {
    ASSEMBLER a;
    // Three pushes of 5 bytes put the DIV at address 15. Code starts at address 0, so the
    // assembler's offset is also the PC to expect.
    a.push(1).push(2).push(0);
    uint32_t at = a.here();
    a.op(OP_DIV).ret();
    EXPECT_EQ(run_program(a), RUN_DIVISION_BY_ZERO);
    EXPECT_EQ(machine.instruction_start, at);
    char line[200];
    format_error_line(line, sizeof line, machine.instruction_start, RUN_DIVISION_BY_ZERO);
    // The trailing blanks belong to the message and are part of the comparison.
    EXPECT_EQ(std::string(line), "error at PC=" + std::to_string(at) +
                                     " : (division by zero) code -2 (see program.lis)         ");
    release_machine();
}

TEST(Interpreter, ArithmeticStackHolds128) {
    for (int pushes : {128, 129}) {
        ASSEMBLER a;
        for (int i = 0; i < pushes; i++) a.op(OP_PUSH_1);
        // Each store takes one value off again, so the return meets an empty stack and 128 pushes
        // can end normally.
        for (int i = 0; i < pushes; i++) a.store(ZONE_INTEGER, 0);
        a.ret();
        EXPECT_EQ(run_program(a), pushes == 128 ? RUN_ENDED : RUN_EXPRESSION_TOO_COMPLEX);
        if (pushes == 129) {
            // The push that fails must not count itself: the 129th leaves the 128 values before
            // it.
            EXPECT_EQ(machine.stack_count, 128u);
        }
    }
    release_machine();
}

// The call stack has 128 entries and the first holds main's frame, so 127 calls nest.
TEST(Interpreter, CallStackHolds128Frames) {
    for (int calls : {127, 128}) {
        ASSEMBLER a;
        // A CALL is one opcode byte and a 4-byte target, so here() + 5 is the instruction after
        // it. Execution moves straight on while a frame is added by each call and none is removed.
        for (int i = 0; i < calls; i++) a.jump_raw(OP_CALL, a.here() + 5);
        // Reached when every call succeeded, which makes RUN_MISSING_RETURN the sign that 127
        // calls fit.
        a.op(OP_NO_RETURN);
        int r = run_program(a);
        EXPECT_EQ(r, calls == 127 ? RUN_MISSING_RETURN : RUN_CALLSTACK_FULL) << calls;
        // Main's frame plus 127 calls makes 128. The 128th call is refused without changing the
        // depth, so both runs stop at the same number.
        EXPECT_EQ(machine.call_depth, 128u);
    }
    release_machine();
}

TEST(Interpreter, EndOfMainNeedsAnEmptyStack) {
    ASSEMBLER a;
    // The 1 is never consumed, so main returns with one value still on the stack.
    a.push(1).ret();
    EXPECT_EQ(run_program(a), RUN_ASTACK_CORRUPT);
    ASSEMBLER b;
    b.ret();
    EXPECT_EQ(run_program(b), RUN_ENDED);
    // A normal end removes main's own frame as well.
    EXPECT_EQ(machine.call_depth, 0u);
    release_machine();
}

// Execution that reaches the last bytes of memory fails instead of reading past them.
TEST(Interpreter, InstructionsAtTheEndOfMemory) {
    // The first case has 3 of its 4 operand bytes in memory. The 5-byte one completes its push,
    // and so does PUSH_0 in the last byte; they fail on the next fetch. RETURN needs 17 bytes and
    // has 16, so it must be refused before its operands are used. An unknown opcode needs no
    // operands and is reported as such even in the last byte.
    struct {
        uint32_t at;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {MACHINE_MEMORY_SIZE - 4, {OP_PUSH_I32, 1, 2, 3}, RUN_OUTSIDE_CODE},
        {MACHINE_MEMORY_SIZE - 5, {OP_PUSH_I32, 1, 2, 3, 4}, RUN_OUTSIDE_CODE}, // then at the end
        {MACHINE_MEMORY_SIZE - 1, {OP_PUSH_0}, RUN_OUTSIDE_CODE},
        {MACHINE_MEMORY_SIZE - 1, {33}, RUN_UNKNOWN_PCODE},
        {MACHINE_MEMORY_SIZE - 16, {OP_RETURN}, RUN_OUTSIDE_CODE},
    };
    for (auto &c : cases) {
        ASSEMBLER a;
        // A minimal valid program gets the machine loaded and ready to run. The bytes under test
        // lie far beyond its code, so they are written straight into memory and the PC is moved
        // there.
        a.ret();
        ASSERT_EQ(load_sync(stored_file(a.image())), 0);
        memcpy(machine.memory + c.at, c.bytes.data(), c.bytes.size());
        machine.pc = c.at;
        // The small limit ends the run even if execution did not stop where expected.
        int r = run_machine_sync(10);
        EXPECT_EQ(r, c.result) << c.at;
        if (c.bytes.size() == 5) {
            // The push itself was complete, so the error belongs to the instruction that would
            // start at the end of memory.
            EXPECT_EQ(machine.instruction_start, MACHINE_MEMORY_SIZE);
        }
    }
    release_machine();
}

TEST(Interpreter, ErrorMessages) {
    const char *expected[] = {"array index out of range",
                              "division by zero",
                              "string too long",
                              "out of string space",
                              "bad argument",
                              "missing return in function",
                              "expression too complex",
                              "callstack full",
                              "arithmetic stack empty",
                              "unknown pcode",
                              "outside code range",
                              "outside var range",
                              "ret outside range",
                              "astack corrupt"};
    // Code -1 is the first text and -14 the last, so the order of the array is the order of the
    // codes.
    for (int i = 0; i < 14; i++) EXPECT_STREQ(run_error_message(-1 - i), expected[i]);
    // Codes on either side of the range give an empty text, and INT_MIN checks that a far-off code
    // is not turned into an index.
    EXPECT_STREQ(run_error_message(0), "");
    EXPECT_STREQ(run_error_message(-15), "");
    EXPECT_STREQ(run_error_message(INT_MIN), "");
    char line[200];
    // The largest 32-bit PC must print as unsigned, and a code without a text leaves the
    // parentheses empty.
    format_error_line(line, sizeof line, 4294967295u, -15);
    EXPECT_STREQ(line, "error at PC=4294967295 : () code -15 (see program.lis)         ");
}

// In a synchronous run machine time is the instruction count: 250 instructions per ms, and a
// sleep of n ms costs 251 executions per unit.
TEST(Interpreter, SleepCountsMachineTime) {
    ASSEMBLER a;
    // Sleeps of 0 and -3 finish on their first execution, so they add one instruction each besides
    // their pushes.
    a.push(4).builtin(BUILTIN_SLEEP).push(0).builtin(BUILTIN_SLEEP).push(-3);
    a.builtin(BUILTIN_SLEEP).ret();
    // Cleared so that a count left from an earlier run cannot change the number of repeats.
    machine.sleep_counter = 0;
    ASSERT_EQ(run_program(a), RUN_ENDED);
    // 3 pushes, 4 * 251 repeats plus the final execution of each sleep (3).
    EXPECT_EQ(machine.instruction_count, 3u + 4 * 251 + 3);
    // The count is 3 + 1004 + 3 = 1010, with the return that ends main not included. At 4000 ns
    // each, that is 4040000 ns.
    EXPECT_EQ(machine_time_ns(), machine.instruction_count * 4000);
    release_machine();
}

} // namespace
