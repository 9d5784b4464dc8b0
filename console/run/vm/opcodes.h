// P-code instruction set and run-time error codes: the contract between the compiler (which
// emits the instructions) and the machine (which executes them and reports the errors). Numbers
// here are part of the .run format; change only by adding. The image header is in app_image.h,
// the built-in numbers in builtin_table.h.
#pragma once
#include <cstdint>

// One opcode byte, followed by its little-endian operands (OPCODE_TABLE).
enum OPCODE : uint8_t {
    OP_PUSH_I32 = 0,
    OP_PUSH_0 = 1,
    OP_PUSH_1 = 2,
    OP_PUSH_I8 = 3,
    OP_PUSH_I16 = 4,
    OP_STORE = 5,
    OP_LOAD = 6,
    OP_STORE_IND = 7,
    OP_ADD_IND = 8,
    OP_SUB_IND = 9,
    OP_CHECK_INDEX = 10,
    OP_INDEX = 11,
    OP_ADD = 12,
    OP_SUB = 13,
    OP_MUL = 14,
    OP_DIV = 15,
    OP_MOD = 16,
    OP_AND = 17,
    OP_OR = 18,
    OP_NOT = 19,
    OP_NEG = 20,
    OP_CMP_INT = 21,
    OP_CMP_STR = 22,
    OP_CONCAT = 23,
    OP_CALL_BUILTIN = 24,
    OP_AND_JUMP = 25,
    OP_OR_JUMP = 26,
    OP_JUMP_TRUE = 27,
    OP_JUMP_FALSE = 28,
    OP_JUMP = 29,
    OP_CALL = 30,
    OP_RETURN = 31,
    OP_NO_RETURN = 32,
};

struct OPCODE_INFO {
    OPCODE opcode;
    const char *name; // mnemonic in listings and diagnostics
    uint8_t operand_bytes;
    const char *operands;
};

// One row per opcode, in opcode order.
// clang-format off
constexpr OPCODE_INFO OPCODE_TABLE[] = {
//   opcode            name            bytes  operands
    {OP_PUSH_I32,      "PUSH_I32",      4,    "int32"},
    {OP_PUSH_0,        "PUSH_0",        0,    ""},
    {OP_PUSH_1,        "PUSH_1",        0,    ""},
    {OP_PUSH_I8,       "PUSH_I8",       1,    "int8"},
    {OP_PUSH_I16,      "PUSH_I16",      2,    "int16"},
    {OP_STORE,         "STORE",         4,    "uint32 address"},
    {OP_LOAD,          "LOAD",          0,    ""},
    {OP_STORE_IND,     "STORE_IND",     0,    ""},
    {OP_ADD_IND,       "ADD_IND",       0,    ""},
    {OP_SUB_IND,       "SUB_IND",       0,    ""},
    {OP_CHECK_INDEX,   "CHECK_INDEX",   4,    "uint32 max"},
    {OP_INDEX,         "INDEX",         0,    ""},
    {OP_ADD,           "ADD",           0,    ""},
    {OP_SUB,           "SUB",           0,    ""},
    {OP_MUL,           "MUL",           0,    ""},
    {OP_DIV,           "DIV",           0,    ""},
    {OP_MOD,           "MOD",           0,    ""},
    {OP_AND,           "AND",           0,    ""},
    {OP_OR,            "OR",            0,    ""},
    {OP_NOT,           "NOT",           0,    ""},
    {OP_NEG,           "NEG",           0,    ""},
    {OP_CMP_INT,       "CMP_INT",       1,    "uint8 mask"},
    {OP_CMP_STR,       "CMP_STR",       1,    "uint8 mask"},
    {OP_CONCAT,        "CONCAT",        0,    ""},
    {OP_CALL_BUILTIN,  "CALL_BUILTIN",  2,    "uint16 number"},
    {OP_AND_JUMP,      "AND_JUMP",      4,    "uint32 target"},
    {OP_OR_JUMP,       "OR_JUMP",       4,    "uint32 target"},
    {OP_JUMP_TRUE,     "JUMP_TRUE",     4,    "uint32 target"},
    {OP_JUMP_FALSE,    "JUMP_FALSE",    4,    "uint32 target"},
    {OP_JUMP,          "JUMP",          4,    "uint32 target"},
    {OP_CALL,          "CALL",          4,    "uint32 target"},
    {OP_RETURN,        "RETURN",       16,    "uint32 integer start, size, string start, size"},
    {OP_NO_RETURN,     "NO_RETURN",     0,    ""},
};
// clang-format on

constexpr int OPCODE_COUNT = sizeof OPCODE_TABLE / sizeof OPCODE_TABLE[0];

constexpr bool opcode_rows_in_order() {
    for (int i = 0; i < OPCODE_COUNT; i++)
        if (OPCODE_TABLE[i].opcode != i) return false;
    return true;
}
static_assert(opcode_rows_in_order(), "OPCODE_TABLE row i describes opcode i");
static_assert(OPCODE_COUNT == OP_NO_RETURN + 1, "every opcode has a row");

// Relation bits of the CMP_INT / CMP_STR mask operand.
constexpr uint8_t CMP_LESS = 1;
constexpr uint8_t CMP_EQUAL = 2;
constexpr uint8_t CMP_GREATER = 4;

// Results of execute_instruction: 0 go on, 1 normal end, negative a run-time error.
constexpr int RUN_CONTINUE = 0;
constexpr int RUN_ENDED = 1;

enum RUN_ERROR {
    RUN_INDEX_OUT_OF_RANGE = -1,     // "array index out of range"
    RUN_DIVISION_BY_ZERO = -2,       // "division by zero"
    RUN_STRING_TOO_LONG = -3,        // "string too long"
    RUN_OUT_OF_STRING_SPACE = -4,    // "out of string space"
    RUN_BAD_ARGUMENT = -5,           // "bad argument"
    RUN_MISSING_RETURN = -6,         // "missing return in function"
    RUN_EXPRESSION_TOO_COMPLEX = -7, // "expression too complex"
    RUN_CALLSTACK_FULL = -8,         // "callstack full"
    RUN_STACK_EMPTY = -9,            // "arithmetic stack empty"
    RUN_UNKNOWN_PCODE = -10,         // "unknown pcode"
    RUN_OUTSIDE_CODE = -11,          // "outside code range"
    RUN_OUTSIDE_VAR = -12,           // "outside var range"
    RUN_RET_OUTSIDE = -13,           // "ret outside range"
    RUN_ASTACK_CORRUPT = -14,        // "astack corrupt"
};

constexpr int RUN_ERROR_COUNT = 15; // message table entries, entry 0 unused
