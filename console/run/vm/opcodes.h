// P-code instruction set, application image header layout, built-in numbers and run-time error
// codes: the contract between the compiler (which emits and writes them) and the machine (which
// loads and executes them). Numbers here are part of the .run format; change only by adding.
#pragma once
#include <cstdint>

// One opcode byte, followed by its little-endian operands (sizes in OPCODE_OPERAND_BYTES).
enum OPCODE : uint8_t {
    OP_PUSH_I32 = 0,      // int32
    OP_PUSH_0 = 1,        //
    OP_PUSH_1 = 2,        //
    OP_PUSH_I8 = 3,       // int8
    OP_PUSH_I16 = 4,      // int16
    OP_STORE = 5,         // uint32 address
    OP_LOAD = 6,          //
    OP_STORE_IND = 7,     //
    OP_ADD_IND = 8,       //
    OP_SUB_IND = 9,       //
    OP_CHECK_INDEX = 10,  // uint32 max
    OP_INDEX = 11,        //
    OP_ADD = 12,          //
    OP_SUB = 13,          //
    OP_MUL = 14,          //
    OP_DIV = 15,          //
    OP_MOD = 16,          //
    OP_AND = 17,          //
    OP_OR = 18,           //
    OP_NOT = 19,          //
    OP_NEG = 20,          //
    OP_CMP_INT = 21,      // uint8 mask
    OP_CMP_STR = 22,      // uint8 mask
    OP_CONCAT = 23,       //
    OP_CALL_BUILTIN = 24, // uint16 number
    OP_AND_JUMP = 25,     // uint32 target
    OP_OR_JUMP = 26,      // uint32 target
    OP_JUMP_TRUE = 27,    // uint32 target
    OP_JUMP_FALSE = 28,   // uint32 target
    OP_JUMP = 29,         // uint32 target
    OP_CALL = 30,         // uint32 target
    OP_RETURN = 31,       // uint32 ia, uint32 in, uint32 sa, uint32 sn
    OP_NO_RETURN = 32,    //
};

constexpr int OPCODE_COUNT = 33;

// Operand bytes that follow each opcode.
constexpr uint8_t OPCODE_OPERAND_BYTES[OPCODE_COUNT] = {
    4, 0, 0, 1, 2, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0,  0, 0,
    0, 0, 0, 0, 1, 1, 0, 2, 4, 4, 4, 4, 4, 4, 16, 0,
};

// Mnemonics by opcode (listings, diagnostics).
constexpr const char *OPCODE_NAMES[OPCODE_COUNT] = {
    "PUSH_I32",   "PUSH_0",  "PUSH_1",  "PUSH_I8",      "PUSH_I16",  "STORE",   "LOAD",
    "STORE_IND",  "ADD_IND", "SUB_IND", "CHECK_INDEX",  "INDEX",     "ADD",     "SUB",
    "MUL",        "DIV",     "MOD",     "AND",          "OR",        "NOT",     "NEG",
    "CMP_INT",    "CMP_STR", "CONCAT",  "CALL_BUILTIN", "AND_JUMP",  "OR_JUMP", "JUMP_TRUE",
    "JUMP_FALSE", "JUMP",    "CALL",    "RETURN",       "NO_RETURN",
};

// Relation bits of the CMP_INT / CMP_STR mask operand.
constexpr uint8_t CMP_LESS = 1;
constexpr uint8_t CMP_EQUAL = 2;
constexpr uint8_t CMP_GREATER = 4;

// Application image: a 64-byte header followed by the code, string-constant and data zones.
constexpr uint32_t APP_MAGIC = 0x14C276A6;
constexpr uint32_t APP_VERSION = 2;
constexpr uint32_t APP_HEADER_SIZE = 64;
constexpr uint32_t APP_OFFSET_MAGIC = 0;
constexpr uint32_t APP_OFFSET_VERSION = 4;
constexpr uint32_t APP_OFFSET_CHECKSUM = 8; // Adler-32 of bytes 0..7, 12..63, then the body
constexpr uint32_t APP_OFFSET_ENTRY = 12;
constexpr uint32_t APP_OFFSET_CODE_END = 16;
constexpr uint32_t APP_OFFSET_STRING_CONSTANT_END = 20;
constexpr uint32_t APP_OFFSET_DATA_END = 24;
constexpr uint32_t APP_OFFSET_INTEGER_VARIABLE_END = 28;
constexpr uint32_t APP_OFFSET_STRING_VARIABLE_END = 32;
constexpr uint32_t APP_OFFSET_RESERVED = 36; // 28 bytes, zero
constexpr uint32_t APP_RESERVED_SIZE = 28;

// .run file: one storage flag byte, then the image (stored) or a raw DEFLATE stream.
constexpr uint8_t APP_STORED = 0;
constexpr uint8_t APP_DEFLATED = 1;
constexpr uint32_t APP_FILE_MAX = 32768;      // largest file the compiler writes
constexpr uint32_t APP_LOADER_BUFFER = 65536; // files of this size or more are refused

// Built-in routine numbers (operand of CALL_BUILTIN).
enum BUILTIN_NUMBER {
    BUILTIN_LEN = 0,
    BUILTIN_DUP = 1,
    BUILTIN_CHR = 2,
    BUILTIN_ASC = 3,
    BUILTIN_STR = 4,
    BUILTIN_VAL = 5,
    BUILTIN_LEFT = 6,
    BUILTIN_RIGHT = 7,
    BUILTIN_MID = 8,
    BUILTIN_POS = 9,
    BUILTIN_NOW = 10,
    BUILTIN_WEEKDAY = 11,
    BUILTIN_NB_DAYS_SINCE_1901 = 12,
    BUILTIN_ADD_DATE = 13,
    BUILTIN_RANDOM = 14,
    BUILTIN_ABS = 15,
    BUILTIN_SCREEN = 16,
    BUILTIN_FONT = 17,
    BUILTIN_DEFINE_FONT = 18,
    BUILTIN_SCROLL = 19,
    BUILTIN_BLIT = 20,
    BUILTIN_FILL = 21,
    BUILTIN_AT = 22,
    BUILTIN_NL = 23,
    BUILTIN_INK = 24,
    BUILTIN_PAPER = 25,
    BUILTIN_PRINT = 26,
    BUILTIN_SYNC = 27,
    BUILTIN_ASYNC = 28,
    BUILTIN_SLEEP = 29,
    BUILTIN_MOUSE = 30,
    BUILTIN_DEFINE_COLOR = 31,
    BUILTIN_SPRITE_ON = 32,
    BUILTIN_SPRITE_POS = 33,
    BUILTIN_SPRITE_IMAGE = 34,
    BUILTIN_SPRITE_COLOR = 35,
    BUILTIN_SPRITE_ZOOM = 36,
    BUILTIN_SPRITE_COLLISION = 37,
    BUILTIN_VOLUME = 38,
    BUILTIN_WAVE = 39,
    BUILTIN_ADSR = 40,
    BUILTIN_FREQ = 41,
    BUILTIN_DURATION = 42,
    BUILTIN_PLAY = 43,
    BUILTIN_NOTE = 44,
    BUILTIN_MIDI = 45,
    BUILTIN_SONG = 46,
    BUILTIN_PULSE = 47,
    BUILTIN_HARD_SYNC = 48,
    BUILTIN_RING_MOD = 49,
    BUILTIN_FILTER = 50,
    BUILTIN_PEEK = 51,
    BUILTIN_POKE = 52,
    BUILTIN_BOT_MESSAGE_ARRIVED = 53,
    BUILTIN_BOT_MESSAGE = 54,
    BUILTIN_BOT_EVENT = 55,
    BUILTIN_JUSTIFY = 56,
    BUILTIN_SIN = 57,
    BUILTIN_COS = 58,
    BUILTIN_ATAN2 = 59,
    BUILTIN_SQRT = 60,
};

constexpr int BUILTIN_COUNT = 61;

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
