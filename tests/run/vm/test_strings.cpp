// Strings in the machine: the built-ins that the machine runs itself (string, integer, trig,
// peek/poke) as tables of cases, CMP_STR and CONCAT, and the string space collector.
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "tests/run/vm/assembler.h"

namespace {

struct ARG {
    bool is_string;
    int32_t number;
    std::string text;
};
ARG I(int32_t n) {
    return {false, n, ""};
}
ARG S(const std::string &s) {
    return {true, 0, s};
}

constexpr int NO_COUNT = -1000; // the built-in takes a fixed number of arguments
constexpr int COUNT = -999;     // push the number of arguments given

struct BUILTIN_CASE {
    const char *name;
    int number;
    std::vector<ARG> args;
    int count; // NO_COUNT, COUNT or an explicit count to push
    int result;
    bool string_result;
    int32_t value;    // integer result
    std::string text; // string result
    int same_as = -1; // index of the argument whose reference must come back unchanged
};

struct OUTCOME {
    int result;
    int32_t value;
    std::string text;
    uint32_t reference;
    std::vector<uint32_t> arg_references;
};

std::string string_at(uint32_t reference) {
    if (reference == 0) return "";
    uint32_t n = (uint32_t)machine_word(reference);
    return std::string((const char *)machine.memory + reference + 4, n);
}

OUTCOME run_builtin(const BUILTIN_CASE &c) {
    ASSEMBLER a;
    std::vector<uint32_t> constant_offsets;
    for (const ARG &arg : c.args) {
        if (arg.is_string && !arg.text.empty()) {
            uint32_t at = a.constant(arg.text);
            constant_offsets.push_back(at);
            a.push_address(ZONE_CONSTANT, at);
        } else {
            constant_offsets.push_back(UINT32_MAX);
            a.push(arg.is_string ? 0 : arg.number);
        }
    }
    if (c.count == COUNT)
        a.push((int32_t)c.args.size());
    else if (c.count != NO_COUNT)
        a.push(c.count);
    a.builtin((uint16_t)c.number);
    a.store(c.string_result ? ZONE_STRING : ZONE_INTEGER, 0).ret();
    OUTCOME o;
    o.result = run_program(a);
    o.reference = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
    o.value = machine_word(a.address(ZONE_INTEGER, 0));
    o.text = o.result == RUN_ENDED && c.string_result ? string_at(o.reference) : "";
    for (uint32_t at : constant_offsets)
        o.arg_references.push_back(at == UINT32_MAX ? 0 : a.address(ZONE_CONSTANT, at) + 0);
    return o;
}

std::string codes(int from, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (char)(from + i);
    return s;
}
std::vector<ARG> code_args(int from, int n) {
    std::vector<ARG> args;
    for (int i = 0; i < n; i++) args.push_back(I(from + i));
    return args;
}

const std::string AB_4096 = [] {
    std::string s;
    for (int i = 0; i < 4096; i++) s += "ab";
    return s;
}();

// clang-format off
const BUILTIN_CASE CASES[] = {
    {"len abc", BUILTIN_LEN, {S("abc")}, NO_COUNT, RUN_ENDED, false, 3, ""},
    {"len empty", BUILTIN_LEN, {S("")}, NO_COUNT, RUN_ENDED, false, 0, ""},
    {"len needs 1", BUILTIN_LEN, {}, NO_COUNT, RUN_STACK_EMPTY, false, 0, ""},
    {"len above the top", BUILTIN_LEN, {I(0x7FFFF0)}, NO_COUNT, RUN_OUTSIDE_VAR, false, 0, ""},
    {"dup$ ab 4096", BUILTIN_DUP, {S("ab"), I(4096)}, NO_COUNT, RUN_ENDED, true, 0, AB_4096},
    {"dup$ ab 4097", BUILTIN_DUP, {S("ab"), I(4097)}, NO_COUNT, RUN_STRING_TOO_LONG, true, 0, ""},
    {"dup$ a 8193", BUILTIN_DUP, {S("a"), I(8193)}, NO_COUNT, RUN_STRING_TOO_LONG, true, 0, ""},
    {"dup$ abc 3", BUILTIN_DUP, {S("abc"), I(3)}, NO_COUNT, RUN_ENDED, true, 0, "abcabcabc"},
    {"dup$ empty -1", BUILTIN_DUP, {S(""), I(-1)}, NO_COUNT, RUN_ENDED, true, 0, ""},
    {"dup$ a -1", BUILTIN_DUP, {S("a"), I(-1)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"dup$ a 0", BUILTIN_DUP, {S("a"), I(0)}, NO_COUNT, RUN_ENDED, true, 0, ""},
    {"dup$ ab 1 is ab itself", BUILTIN_DUP, {S("ab"), I(1)}, NO_COUNT, RUN_ENDED, true, 0, "ab", 0},
    {"dup$ needs 2", BUILTIN_DUP, {I(1)}, NO_COUNT, RUN_STACK_EMPTY, true, 0, ""},
    {"chr$ 72 105", BUILTIN_CHR, {I(72), I(105)}, COUNT, RUN_ENDED, true, 0, "Hi"},
    {"chr$ 0 255", BUILTIN_CHR, {I(0), I(255)}, COUNT, RUN_ENDED, true, 0, std::string("\0\xff", 2)},
    {"chr$ 32 codes", BUILTIN_CHR, code_args(64, 32), COUNT, RUN_ENDED, true, 0, codes(64, 32)},
    {"chr$ 33 codes", BUILTIN_CHR, code_args(64, 33), COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"chr$ 256", BUILTIN_CHR, {I(256)}, COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"chr$ -1", BUILTIN_CHR, {I(65), I(-1)}, COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"chr$ count 0", BUILTIN_CHR, {}, 0, RUN_BAD_ARGUMENT, true, 0, ""},
    {"chr$ count 33", BUILTIN_CHR, {I(65)}, 33, RUN_BAD_ARGUMENT, true, 0, ""},
    {"chr$ count above the stack", BUILTIN_CHR, {I(65)}, 2, RUN_STACK_EMPTY, true, 0, ""},
    {"chr$ without count", BUILTIN_CHR, {}, NO_COUNT, RUN_STACK_EMPTY, true, 0, ""},
    {"asc A", BUILTIN_ASC, {S("A")}, COUNT, RUN_ENDED, false, 65, ""},
    {"asc abc 2", BUILTIN_ASC, {S("abc"), I(2)}, COUNT, RUN_ENDED, false, 98, ""},
    {"asc byte 200", BUILTIN_ASC, {S("\xc8")}, COUNT, RUN_ENDED, false, 200, ""},
    {"asc abc 4", BUILTIN_ASC, {S("abc"), I(4)}, COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"asc abc 0", BUILTIN_ASC, {S("abc"), I(0)}, COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"asc empty", BUILTIN_ASC, {S("")}, COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"asc count 3", BUILTIN_ASC, {S("abc"), I(1), I(1)}, COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"asc count above the stack", BUILTIN_ASC, {S("abc")}, 2, RUN_STACK_EMPTY, false, 0, ""},
    {"str$ 0", BUILTIN_STR, {I(0)}, NO_COUNT, RUN_ENDED, true, 0, "0"},
    {"str$ -7", BUILTIN_STR, {I(-7)}, NO_COUNT, RUN_ENDED, true, 0, "-7"},
    {"str$ most negative", BUILTIN_STR, {I(INT_MIN)}, NO_COUNT, RUN_ENDED, true, 0, "-2147483648"},
    {"str$ 2147483647", BUILTIN_STR, {I(INT_MAX)}, NO_COUNT, RUN_ENDED, true, 0, "2147483647"},
    {"val blanks 42 blanks", BUILTIN_VAL, {S("  42   ")}, NO_COUNT, RUN_ENDED, false, 42, ""},
    {"val -7", BUILTIN_VAL, {S("-7")}, NO_COUNT, RUN_ENDED, false, -7, ""},
    {"val +7", BUILTIN_VAL, {S("+7")}, NO_COUNT, RUN_ENDED, false, 7, ""},
    {"val leading tab", BUILTIN_VAL, {S("\t42")}, NO_COUNT, RUN_ENDED, false, 42, ""},
    {"val 4 2", BUILTIN_VAL, {S("4 2")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val 42x", BUILTIN_VAL, {S("42x")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val trailing tab", BUILTIN_VAL, {S("42\t")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val empty", BUILTIN_VAL, {S("")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val blanks", BUILTIN_VAL, {S("   ")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val sign only", BUILTIN_VAL, {S("-")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val hexadecimal", BUILTIN_VAL, {S("0x10")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val 32 characters", BUILTIN_VAL, {S(std::string(31, '0') + "7")}, NO_COUNT, RUN_ENDED, false, 7, ""},
    {"val 33 characters", BUILTIN_VAL, {S(std::string(32, '0') + "7")}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val 33 with blanks", BUILTIN_VAL, {S("  " + std::string(31, '0') + "7  ")}, NO_COUNT, RUN_ENDED, false, 7, ""},
    {"val embedded zero byte", BUILTIN_VAL, {S(std::string("4\0", 2))}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"val above the range saturates", BUILTIN_VAL, {S("2147483648")}, NO_COUNT, RUN_ENDED, false, INT_MAX, ""},
    {"val below the range saturates", BUILTIN_VAL, {S("-99999999999")}, NO_COUNT, RUN_ENDED, false, INT_MIN, ""},
    {"val most negative", BUILTIN_VAL, {S("-2147483648")}, NO_COUNT, RUN_ENDED, false, INT_MIN, ""},
    {"left$ abc 3 is abc itself", BUILTIN_LEFT, {S("abc"), I(3)}, NO_COUNT, RUN_ENDED, true, 0, "abc", 0},
    {"left$ abc 4", BUILTIN_LEFT, {S("abc"), I(4)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"left$ abc -1", BUILTIN_LEFT, {S("abc"), I(-1)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"left$ abc 2", BUILTIN_LEFT, {S("abc"), I(2)}, NO_COUNT, RUN_ENDED, true, 0, "ab"},
    {"left$ abc 0", BUILTIN_LEFT, {S("abc"), I(0)}, NO_COUNT, RUN_ENDED, true, 0, ""},
    {"right$ abc 2", BUILTIN_RIGHT, {S("abc"), I(2)}, NO_COUNT, RUN_ENDED, true, 0, "bc"},
    {"right$ abc 3 is abc itself", BUILTIN_RIGHT, {S("abc"), I(3)}, NO_COUNT, RUN_ENDED, true, 0, "abc", 0},
    {"right$ abc 4", BUILTIN_RIGHT, {S("abc"), I(4)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"right$ needs 2", BUILTIN_RIGHT, {S("abc")}, NO_COUNT, RUN_STACK_EMPTY, true, 0, ""},
    {"mid$ abc 4 0", BUILTIN_MID, {S("abc"), I(4), I(0)}, NO_COUNT, RUN_ENDED, true, 0, ""},
    {"mid$ abc 5 0", BUILTIN_MID, {S("abc"), I(5), I(0)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"mid$ abc 2 3", BUILTIN_MID, {S("abc"), I(2), I(3)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"mid$ abc 2 2", BUILTIN_MID, {S("abc"), I(2), I(2)}, NO_COUNT, RUN_ENDED, true, 0, "bc"},
    {"mid$ abc 2 1", BUILTIN_MID, {S("abc"), I(2), I(1)}, NO_COUNT, RUN_ENDED, true, 0, "b"},
    {"mid$ abc 1 3 is abc itself", BUILTIN_MID, {S("abc"), I(1), I(3)}, NO_COUNT, RUN_ENDED, true, 0, "abc", 0},
    {"mid$ abc 0 1", BUILTIN_MID, {S("abc"), I(0), I(1)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"mid$ abc 1 -1", BUILTIN_MID, {S("abc"), I(1), I(-1)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"mid$ abc huge", BUILTIN_MID, {S("abc"), I(INT_MAX), I(INT_MAX)}, NO_COUNT, RUN_BAD_ARGUMENT, true, 0, ""},
    {"mid$ empty 1 0", BUILTIN_MID, {S(""), I(1), I(0)}, NO_COUNT, RUN_ENDED, true, 0, ""},
    {"pos l in hello", BUILTIN_POS, {S("hello"), S("l")}, NO_COUNT, RUN_ENDED, false, 3, ""},
    {"pos lo in hello", BUILTIN_POS, {S("hello"), S("lo")}, NO_COUNT, RUN_ENDED, false, 4, ""},
    {"pos ab in aaab", BUILTIN_POS, {S("aaab"), S("ab")}, NO_COUNT, RUN_ENDED, false, 3, ""},
    {"pos x in hello", BUILTIN_POS, {S("hello"), S("x")}, NO_COUNT, RUN_ENDED, false, 0, ""},
    {"pos empty in hello", BUILTIN_POS, {S("hello"), S("")}, NO_COUNT, RUN_ENDED, false, 1, ""},
    {"pos empty in empty", BUILTIN_POS, {S(""), S("")}, NO_COUNT, RUN_ENDED, false, 1, ""},
    {"pos ab in a", BUILTIN_POS, {S("a"), S("ab")}, NO_COUNT, RUN_ENDED, false, 0, ""},
    {"pos hello in hello", BUILTIN_POS, {S("hello"), S("hello")}, NO_COUNT, RUN_ENDED, false, 1, ""},
    {"pos bad second string", BUILTIN_POS, {S("hello"), I(0x7FFFF0)}, NO_COUNT, RUN_OUTSIDE_VAR, false, 0, ""},
    {"abs -5", BUILTIN_ABS, {I(-5)}, NO_COUNT, RUN_ENDED, false, 5, ""},
    {"abs 7", BUILTIN_ABS, {I(7)}, NO_COUNT, RUN_ENDED, false, 7, ""},
    {"abs most negative", BUILTIN_ABS, {I(INT_MIN)}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"sin 90 100", BUILTIN_SIN, {I(90), I(100)}, NO_COUNT, RUN_ENDED, false, 100, ""},
    {"sin 30 1000", BUILTIN_SIN, {I(30), I(1000)}, NO_COUNT, RUN_ENDED, false, 500, ""},
    {"sin 90 5", BUILTIN_SIN, {I(90), I(5)}, NO_COUNT, RUN_ENDED, false, 5, ""},
    {"sin -90 100", BUILTIN_SIN, {I(-90), I(100)}, NO_COUNT, RUN_ENDED, false, -100, ""},
    {"sin 90 -100", BUILTIN_SIN, {I(90), I(-100)}, NO_COUNT, RUN_ENDED, false, -100, ""},
    {"sin 90 largest scale", BUILTIN_SIN, {I(90), I(INT_MAX)}, NO_COUNT, RUN_ENDED, false, INT_MAX, ""},
    {"sin 270 most negative scale", BUILTIN_SIN, {I(270), I(INT_MIN)}, NO_COUNT, RUN_ENDED, false, INT_MAX, ""},
    {"cos 60 10", BUILTIN_COS, {I(60), I(10)}, NO_COUNT, RUN_ENDED, false, 5, ""},
    {"cos 180 100", BUILTIN_COS, {I(180), I(100)}, NO_COUNT, RUN_ENDED, false, -100, ""},
    {"cos needs 2", BUILTIN_COS, {I(180)}, NO_COUNT, RUN_STACK_EMPTY, false, 0, ""},
    {"atan2 0 1", BUILTIN_ATAN2, {I(0), I(1)}, NO_COUNT, RUN_ENDED, false, 90, ""},
    {"atan2 -1 0", BUILTIN_ATAN2, {I(-1), I(0)}, NO_COUNT, RUN_ENDED, false, 180, ""},
    {"atan2 1 -1", BUILTIN_ATAN2, {I(1), I(-1)}, NO_COUNT, RUN_ENDED, false, -45, ""},
    {"atan2 0 0", BUILTIN_ATAN2, {I(0), I(0)}, NO_COUNT, RUN_ENDED, false, 0, ""},
    {"sqrt 2 1000", BUILTIN_SQRT, {I(2), I(1000)}, NO_COUNT, RUN_ENDED, false, 1414, ""},
    {"sqrt 16 1", BUILTIN_SQRT, {I(16), I(1)}, NO_COUNT, RUN_ENDED, false, 4, ""},
    {"sqrt 16 -1", BUILTIN_SQRT, {I(16), I(-1)}, NO_COUNT, RUN_ENDED, false, -4, ""},
    {"sqrt -1", BUILTIN_SQRT, {I(-1), I(1)}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"sqrt beyond the range", BUILTIN_SQRT, {I(4), I(2000000000)}, NO_COUNT, RUN_BAD_ARGUMENT, false, 0, ""},
    {"sqrt largest", BUILTIN_SQRT, {I(INT_MAX), I(2)}, NO_COUNT, RUN_ENDED, false, 92681, ""},
};
// clang-format on

TEST(MachineBuiltins, TableOfCases) {
    for (const BUILTIN_CASE &c : CASES) {
        OUTCOME o = run_builtin(c);
        EXPECT_EQ(o.result, c.result) << c.name;
        if (c.result != RUN_ENDED || o.result != RUN_ENDED) continue;
        if (c.string_result) {
            EXPECT_EQ(o.text, c.text) << c.name;
            // Empty results are the reference 0, never a block.
            if (c.text.empty()) {
                EXPECT_EQ(o.reference, 0u) << c.name;
            }
            if (c.same_as >= 0) {
                EXPECT_EQ(o.reference, o.arg_references[c.same_as]) << c.name;
            }
            if (c.same_as < 0 && !c.text.empty()) {
                EXPECT_GE(o.reference, machine.string_space_base) << c.name;
            }
        } else {
            EXPECT_EQ(o.value, c.value) << c.name;
        }
    }
    release_machine();
}

// A string operand whose length word claims bytes past the end of memory is refused.
TEST(MachineBuiltins, StringReachingPastMemoryIsRefused) {
    ASSEMBLER a;
    a.push(0x7FFFFFFF).store(ZONE_INTEGER, 8);
    a.push_address(ZONE_INTEGER, 8).builtin(BUILTIN_LEN).store(ZONE_INTEGER, 0).ret();
    EXPECT_EQ(run_program(a), RUN_OUTSIDE_VAR);
    release_machine();
}

TEST(MachineBuiltins, PeekAndPokeOnlyTouchTheDataZone) {
    ASSEMBLER a;
    for (uint8_t b : {10, 20, 30}) a.data.push_back(b);
    a.push(0x1234).store(ZONE_INTEGER, 8);
    // poke(data + 1, 0x1FF) stores 0xFF; poke into a variable and into code changes nothing.
    a.push_address(ZONE_DATA, 1).push(0x1FF).builtin(BUILTIN_POKE);
    a.push_address(ZONE_INTEGER, 8).push(7).builtin(BUILTIN_POKE);
    a.push(0).push(0x55).builtin(BUILTIN_POKE);
    a.push_address(ZONE_DATA, 1).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 0);
    a.push_address(ZONE_DATA, 2).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 4);
    a.push_address(ZONE_INTEGER, 8).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 12);
    a.push_address(ZONE_DATA, 3).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 16);
    a.push_address(ZONE_CONSTANT, 0).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 20);
    a.push(-1).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 24);
    a.ret();
    ASSERT_EQ(run_program(a), RUN_ENDED);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 0)), 0xFF);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 4)), 30);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 12)), 0);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 16)), 0);  // data end is outside
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 20)), 10); // no constants: data starts here
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 24)), 0);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 8)), 0x1234);
    EXPECT_EQ(machine.memory[0], OP_PUSH_I32);
    release_machine();
}

// ---- CMP_STR and CONCAT ------------------------------------------------------------------------

TEST(StringInstructions, CompareOrdersBytesUnsigned) {
    struct {
        std::string s, t;
        uint8_t relation;
    } cases[] = {
        {"ab", "abc", CMP_LESS},   {"abc", "ab", CMP_GREATER}, {"", "", CMP_EQUAL},
        {"b", "abc", CMP_GREATER}, {"\xc8", "z", CMP_GREATER}, {"z", "\x80", CMP_LESS},
        {"abc", "abc", CMP_EQUAL}, {"", "a", CMP_LESS},        {"a", "", CMP_GREATER},
    };
    for (auto &c : cases) {
        for (uint8_t mask = 0; mask < 8; mask++) {
            ASSEMBLER a;
            a.push_string(c.s).push_string(c.t).cmp_str(mask).store(ZONE_INTEGER, 0).ret();
            ASSERT_EQ(run_program(a), RUN_ENDED);
            EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 0)), (c.relation & mask) ? 1 : 0)
                << c.s << " vs " << c.t << " mask " << (int)mask;
        }
    }
    ASSEMBLER bad;
    bad.push_string("a").push(0x7FFFF0).cmp_str(2).ret();
    EXPECT_EQ(run_program(bad), RUN_OUTSIDE_VAR);
    ASSEMBLER few;
    few.push_string("a").cmp_str(2).ret();
    EXPECT_EQ(run_program(few), RUN_STACK_EMPTY);
    release_machine();
}

TEST(StringInstructions, Concatenation) {
    std::string half(4096, 'q');
    struct {
        std::string s, t;
        int result;
        int same_as; // 0: s's reference comes back, 1: t's, -1 a new block or empty
    } cases[] = {
        {"ab", "cd", RUN_ENDED, -1}, {"", "", RUN_ENDED, -1},
        {"", "t", RUN_ENDED, 1},     {"s", "", RUN_ENDED, 0},
        {half, half, RUN_ENDED, -1}, {half, half + "!", RUN_STRING_TOO_LONG, -1},
    };
    for (auto &c : cases) {
        ASSEMBLER a;
        uint32_t sa = c.s.empty() ? 0 : a.constant(c.s), ta = c.t.empty() ? 0 : a.constant(c.t);
        if (c.s.empty())
            a.op(OP_PUSH_0);
        else
            a.push_address(ZONE_CONSTANT, sa);
        if (c.t.empty())
            a.op(OP_PUSH_0);
        else
            a.push_address(ZONE_CONSTANT, ta);
        a.op(OP_CONCAT).store(ZONE_STRING, 0).ret();
        ASSERT_EQ(run_program(a), c.result) << c.s.size() << "+" << c.t.size();
        if (c.result != RUN_ENDED) continue;
        uint32_t u = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
        EXPECT_EQ(string_at(u), c.s + c.t);
        if (c.same_as == 0) {
            EXPECT_EQ(u, a.address(ZONE_CONSTANT, sa));
        }
        if (c.same_as == 1) {
            EXPECT_EQ(u, a.address(ZONE_CONSTANT, ta));
        }
        if (c.same_as < 0 && u != 0) {
            EXPECT_GE(u, machine.string_space_base);
        }
        if (c.s.empty() && c.t.empty()) {
            EXPECT_EQ(u, 0u);
        }
    }
    ASSEMBLER few;
    few.push_string("a").op(OP_CONCAT).ret();
    EXPECT_EQ(run_program(few), RUN_STACK_EMPTY);
    release_machine();
}

// ---- The collector ------------------------------------------------------------------------------

// The string space is a chain of whole blocks from base to top, every mark word at rest.
void expect_chain_intact() {
    uint32_t p = machine.string_space_base;
    while (p < machine.string_space_top) {
        ASSERT_LE(8u, machine.string_space_top - p);
        ASSERT_EQ(load_word(p), 0u);
        uint32_t length = load_word(p + 4);
        ASSERT_LE(length, machine.string_space_top - p - 8);
        p += 8 + length;
    }
    ASSERT_EQ(p, machine.string_space_top);
}

// Emits: repeat `times` times: a new 8190-byte string that is dropped at once (garbage).
void emit_garbage_loop(ASSEMBLER &a, int times) {
    int loop = a.label(), done = a.label();
    uint32_t abc = a.constant("abc");
    a.push(times).store(ZONE_INTEGER, 60);
    a.bind(loop).load(ZONE_INTEGER, 60).jump(OP_JUMP_FALSE, done);
    a.push_address(ZONE_CONSTANT, abc).push(2730).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 56);
    a.push_address(ZONE_INTEGER, 60).push(1).op(OP_SUB_IND);
    a.jump(OP_JUMP, loop).bind(done);
}

// About 1100 strings of 8 KB do not fit into the string space at once: a compaction runs.
constexpr int GARBAGE_ROUNDS = 1100;

TEST(Collector, StringOnlyOnTheStackIsMovedAndUpdated) {
    ASSEMBLER a;
    uint32_t xy = a.constant("xy"), literal = a.constant("literal");
    // Garbage first, so that the live string has somewhere to move down to.
    a.push_string("abc").push(2000).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 0);
    // s = dup$("xy", 3), parked in a string variable, loaded back (flag 1), variable cleared.
    a.push_address(ZONE_CONSTANT, xy).push(3).builtin(BUILTIN_DUP).store(ZONE_STRING, 0);
    a.load(ZONE_STRING, 0).op(OP_PUSH_0).store(ZONE_STRING, 0);
    // A literal in a variable passes through unchanged.
    a.push_address(ZONE_CONSTANT, literal).store(ZONE_STRING, 4);
    emit_garbage_loop(a, GARBAGE_ROUNDS);
    a.store(ZONE_STRING, 8).ret();
    ASSERT_EQ(run_program(a), RUN_ENDED);
    uint32_t s = (uint32_t)machine_word(a.address(ZONE_STRING, 8));
    EXPECT_EQ(string_at(s), "xyxyxy");
    // It was allocated after the 6000-byte garbage block and now lies at the base.
    EXPECT_EQ(s, machine.string_space_base + 4);
    EXPECT_EQ((uint32_t)machine_word(a.address(ZONE_STRING, 4)), a.address(ZONE_CONSTANT, literal));
    release_machine();
}

// The compaction runs inside CONCAT's own allocation: both operands move and are re-read.
TEST(Collector, ConcatenationReadsMovedOperands) {
    ASSEMBLER a;
    a.push_string("abc").push(1000).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 0); // garbage
    a.push_string("left").push(2).builtin(BUILTIN_DUP);                          // s, stack only
    a.push_string("abc").push(1000).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 0); // garbage
    a.push_string("right").push(2).builtin(BUILTIN_DUP);                         // t, stack only
    const uint64_t before_concat = 14; // instructions above
    a.op(OP_CONCAT).store(ZONE_STRING, 0).ret();
    ASSERT_EQ(load_sync(stored_file(a.image())), 0);
    ASSERT_EQ(run_machine_sync(before_concat), 0);
    ASSERT_EQ(machine.memory[machine.pc], OP_CONCAT);
    uint32_t s_before = machine.stack[0].value, t_before = machine.stack[1].value;
    // Fill the rest of the string space with garbage so that the result does not fit.
    while (machine.string_space_end - machine.string_space_top >= 8 + 8192 + 8)
        ASSERT_NE(alloc_string(8192), 0u);
    uint32_t room = machine.string_space_end - machine.string_space_top;
    ASSERT_NE(alloc_string(room - 8 - 10), 0u); // leaves 10 bytes: too few for 18 + 8
    ASSERT_EQ(run_machine_sync(100), RUN_ENDED);
    uint32_t u = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
    EXPECT_EQ(string_at(u), "leftleftrightright");
    // After compaction only s and t were left, at the base, and the result follows them.
    uint32_t base = machine.string_space_base;
    EXPECT_EQ(s_before, base + 3008 + 4);
    EXPECT_EQ(t_before, s_before + 16 + 3008);
    EXPECT_EQ(u, base + 4 + (8 + 8) + (8 + 10));
    EXPECT_EQ(machine.string_space_top, base + 16 + 18 + 26);
    release_machine();
}

// The built-ins that copy from a string operand read it again after their allocation: the
// compaction inside that allocation moves the operand, which only the stack holds, and slides a
// later string over the operand's old place.
TEST(Collector, BuiltinsReadMovedOperands) {
    struct {
        const char *name;
        int number;
        std::vector<int32_t> more; // integer arguments after the string
        std::string text;
    } cases[] = {
        {"dup$", BUILTIN_DUP, {3}, "xyxyxyxyxyxy"},
        {"left$", BUILTIN_LEFT, {3}, "xyx"},
        {"right$", BUILTIN_RIGHT, {3}, "yxy"},
        {"mid$", BUILTIN_MID, {2, 2}, "yx"},
    };
    for (auto &c : cases) {
        ASSEMBLER a;
        a.push_string("abc").push(4).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 0); // garbage, 20
        a.push_string("xy").push(2).builtin(BUILTIN_DUP); // the operand (12), on the stack only
        a.push_string("PQ").push(8).builtin(BUILTIN_DUP).store(ZONE_STRING, 4); // held, 24
        const uint64_t before_call = 11 + c.more.size();
        for (int32_t v : c.more) a.push(v);
        a.builtin((uint16_t)c.number).store(ZONE_STRING, 0).ret();
        ASSERT_EQ(load_sync(stored_file(a.image())), 0);
        ASSERT_EQ(run_machine_sync(before_call), 0);
        ASSERT_EQ(machine.memory[machine.pc], OP_CALL_BUILTIN);
        // Garbage up to 4 bytes below the end: the result fits only after a compaction.
        while (machine.string_space_end - machine.string_space_top >= 8 + 8192 + 8)
            ASSERT_NE(alloc_string(8192), 0u);
        ASSERT_NE(alloc_string(machine.string_space_end - machine.string_space_top - 8 - 4), 0u);
        ASSERT_EQ(run_machine_sync(100), RUN_ENDED) << c.name;
        uint32_t u = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
        EXPECT_EQ(string_at(u), c.text) << c.name;
        // The operand and the held string now lie at the base; the result follows them.
        EXPECT_EQ(u, machine.string_space_base + 12 + 24 + 4) << c.name;
        EXPECT_EQ(string_at((uint32_t)machine_word(a.address(ZONE_STRING, 4))), "PQPQPQPQPQPQPQPQ");
    }
    release_machine();
}

TEST(Collector, GarbageIsReusedWithoutError) {
    ASSEMBLER a;
    a.push_string("keep").push(3).builtin(BUILTIN_DUP).store(ZONE_STRING, 12);
    emit_garbage_loop(a, 3 * GARBAGE_ROUNDS);
    a.ret();
    ASSERT_EQ(run_program(a), RUN_ENDED);
    EXPECT_EQ(string_at((uint32_t)machine_word(a.address(ZONE_STRING, 12))), "keepkeepkeep");
    release_machine();
}

TEST(Collector, LiveStringsFillingTheSpaceFailWithOutOfStringSpace) {
    ASSEMBLER a;
    a.string_size = 4096;
    int loop = a.label();
    uint32_t abcd = a.constant("abcd");
    a.bind(loop);
    a.push_address(ZONE_STRING, 0).load(ZONE_INTEGER, 0).check_index(1023).op(OP_INDEX);
    a.push_address(ZONE_CONSTANT, abcd).push(2048).builtin(BUILTIN_DUP).op(OP_STORE_IND);
    a.push_address(ZONE_INTEGER, 0).op(OP_PUSH_1).op(OP_ADD_IND);
    a.jump(OP_JUMP, loop);
    ASSERT_EQ(run_program(a), RUN_OUT_OF_STRING_SPACE);
    uint32_t stored = (uint32_t)machine_word(a.address(ZONE_INTEGER, 0));
    uint32_t space = MACHINE_MEMORY_SIZE - machine.string_space_base;
    EXPECT_EQ(stored, space / (8 + 8192));
    // Every stored string is intact.
    for (uint32_t i = 0; i < stored; i += 97) {
        uint32_t r = (uint32_t)machine_word(a.address(ZONE_STRING, 4 * i));
        ASSERT_EQ(machine_word(r), 8192);
        EXPECT_EQ(std::string((const char *)machine.memory + r + 4, 8), "abcdabcd");
    }
    release_machine();
}

// A string variable may hold any integer; the collector treats values that are not block
// references as non-strings and leaves the blocks intact.
TEST(Collector, BogusReferencesInStringVariablesAreIgnored) {
    ASSEMBLER a;
    a.push_string("live").push(5).builtin(BUILTIN_DUP).store(ZONE_STRING, 0);
    // References into the middle of that block (its length word, its text) and past the top.
    a.load(ZONE_STRING, 0).push(4).op(OP_ADD).store(ZONE_STRING, 4);
    a.load(ZONE_STRING, 0).push(8).op(OP_ADD).store(ZONE_STRING, 8);
    a.load(ZONE_STRING, 0).push(1).op(OP_ADD).store(ZONE_STRING, 12);
    a.push(0x7FFFFF).store(ZONE_STRING, 16);
    emit_garbage_loop(a, GARBAGE_ROUNDS);
    a.ret();
    ASSERT_EQ(run_program(a), RUN_ENDED);
    uint32_t live = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
    EXPECT_EQ(string_at(live), "livelivelivelivelive");
    EXPECT_EQ(live, machine.string_space_base + 4);
    release_machine();
}

// A word written into the last variable addresses (up to 3 bytes below string-variable end)
// spills into the mark word of the first block. The collector must not take that for a mark:
// neither keeping a dead block nor placing it so that the live strings behind it end up
// referenced at the wrong place.
TEST(Collector, SpilledWordsInTheFirstMarkAreNoMark) {
    struct {
        uint32_t below_end; // STORE address: string-variable end minus this
        uint32_t value;
    } cases[] = {{1, 0x00FF0000}, {2, 0xFF000000}, {3, 0xFF000000}, {1, 0x0000FF00}};
    for (auto &c : cases) {
        ASSEMBLER a;
        // The first block is garbage; "live" follows it, held by the first string variable.
        a.push_string("abc").push(5).builtin(BUILTIN_DUP).store(ZONE_INTEGER, 0);
        a.push_string("live").push(5).builtin(BUILTIN_DUP).store(ZONE_STRING, 0);
        a.push((int32_t)c.value).store(ZONE_STRING, 64 - c.below_end);
        emit_garbage_loop(a, GARBAGE_ROUNDS);
        a.ret();
        ASSERT_EQ(run_program(a), RUN_ENDED);
        uint32_t live = (uint32_t)machine_word(a.address(ZONE_STRING, 0));
        EXPECT_EQ(string_at(live), "livelivelivelivelive") << c.below_end;
        EXPECT_EQ(live, machine.string_space_base + 4) << c.below_end;
    }
    release_machine();
}

} // namespace

// The collector against a model: random allocations held in string variables and flagged stack
// entries (some shared, some dropped), mixed with values that are not references; after every
// compaction each held string keeps its text and the blocks still chain from base to top.
TEST(Collector, RandomRootsAgainstAModel) {
    ASSEMBLER a;
    a.string_size = 256;
    uint32_t literal = a.constant("literal text");
    a.ret();
    ASSERT_EQ(load_sync(stored_file(a.image())), 0);
    std::mt19937 random(7);
    const uint32_t VARIABLES = 64, STACK = 32;
    struct SLOT {
        bool held; // a string reference whose text must survive
        std::string text;
    };
    std::vector<SLOT> slots(VARIABLES + STACK);
    machine.stack_count = STACK;
    auto value_of = [&](uint32_t s) -> uint32_t {
        if (s < VARIABLES) return load_word(a.address(ZONE_STRING, 4 * s));
        return machine.stack[s - VARIABLES].value;
    };
    auto set = [&](uint32_t s, uint32_t v, bool flagged) {
        if (s < VARIABLES)
            store_word(a.address(ZONE_STRING, 4 * s), v);
        else
            machine.stack[s - VARIABLES] = {v, flagged ? 1u : 0u};
    };
    for (int step = 0; step < 20000; step++) {
        uint32_t s = random() % slots.size();
        uint32_t pick = random() % 10;
        if (pick < 5) {
            uint32_t n = 1 + random() % 3000;
            uint32_t r = alloc_string(n);
            if (r == 0) continue; // full of held strings: fine, nothing changed
            std::string text(n, ' ');
            for (char &c : text) c = (char)random();
            memcpy(machine.memory + r + 4, text.data(), n);
            set(s, r, true);
            slots[s] = {true, text};
        } else if (pick < 7) {
            uint32_t other = random() % slots.size();
            set(s, value_of(other), slots[other].held);
            slots[s] = slots[other];
            if (!slots[other].held) slots[s].held = false;
        } else if (pick < 8) {
            // Not a reference: into a block, past the top, a literal, or an unflagged entry.
            uint32_t v = machine.string_space_base +
                         random() % (machine.string_space_top - machine.string_space_base + 64);
            if (random() % 4 == 0) v = a.address(ZONE_CONSTANT, literal);
            set(s, v, random() % 2);
            slots[s] = {false, ""};
        } else if (pick < 9) {
            set(s, 0, false);
            slots[s] = {true, ""};
        } else {
            compact_string_space();
            for (uint32_t k = 0; k < slots.size(); k++) {
                if (slots[k].held) {
                    ASSERT_EQ(string_at(value_of(k)), slots[k].text) << step;
                }
            }
            expect_chain_intact();
        }
    }
    machine.stack_count = 0;
    release_machine();
}
