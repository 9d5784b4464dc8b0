// Source reader and scanner of the compiler: cuts the application source into tokens for the
// recursive-descent parsers, and holds the one compile error that ends a compilation.
#pragma once
#include <cstdint>

// Token kinds. The numbers are part of the compiler's own enumeration; keywords are 32..41.
enum TOKEN_KIND {
    TOKEN_IDENTIFIER = 0,
    TOKEN_NUMBER = 1,
    TOKEN_STRING = 2,
    TOKEN_LEFT_BRACKET = 3,   // [
    TOKEN_RIGHT_BRACKET = 4,  // ]
    TOKEN_LEFT_PAREN = 5,     // (
    TOKEN_RIGHT_PAREN = 6,    // )
    TOKEN_LEFT_BRACE = 7,     // {
    TOKEN_RIGHT_BRACE = 8,    // }
    TOKEN_COMMA = 9,          // ,
    TOKEN_SEMICOLON = 10,     // ;
    TOKEN_INCREMENT = 11,     // ++
    TOKEN_ADD_ASSIGN = 12,    // +=
    TOKEN_PLUS = 13,          // +
    TOKEN_DECREMENT = 14,     // --
    TOKEN_SUB_ASSIGN = 15,    // -=
    TOKEN_MINUS = 16,         // -
    TOKEN_STAR = 17,          // *
    TOKEN_SLASH = 18,         // /
    TOKEN_PERCENT = 19,       // %
    TOKEN_LOGICAL_OR = 20,    // two vertical bars
    TOKEN_BAR = 21,           // one vertical bar (bitwise or)
    TOKEN_LOGICAL_AND = 22,   // &&
    TOKEN_AMPERSAND = 23,     // & (bitwise and)
    TOKEN_LESS_EQUAL = 24,    // <=
    TOKEN_LESS = 25,          // <
    TOKEN_GREATER_EQUAL = 26, // >=
    TOKEN_GREATER = 27,       // >
    TOKEN_EQUAL = 28,         // ==
    TOKEN_ASSIGN = 29,        // =
    TOKEN_NOT_EQUAL = 30,     // !=
    TOKEN_NOT = 31,           // !
    TOKEN_BREAK = 32,
    TOKEN_CONTINUE = 33,
    TOKEN_ELSE = 34,
    TOKEN_FOR = 35,
    TOKEN_FUNC = 36,
    TOKEN_IF = 37,
    TOKEN_PROC = 38,
    TOKEN_RETURN = 39,
    TOKEN_VAR = 40,
    TOKEN_WHILE = 41,
    TOKEN_END = 42, // end of the source
};

// Column and line, both counted from 1; every byte (a tab too) is one column.
struct SOURCE_POSITION {
    int column;
    int line;
};

constexpr int TOKEN_TEXT_SIZE = 512;

struct TOKEN {
    int kind;                   // TOKEN_KIND
    int32_t value;              // value of a number token, else 0
    char text[TOKEN_TEXT_SIZE]; // identifier (with its $) or string contents, NUL-terminated
    int length;                 // strlen(text): a NUL byte inside a string literal ends it
    SOURCE_POSITION position;   // position of the token's first byte
};

// The one-token look-ahead shared by all parsers.
extern TOKEN current_token;

// Room for a message that names a file by its whole path.
constexpr int COMPILE_MESSAGE_SIZE = 4096 + 256;

// The largest source read (64 MB, as input scripts); a larger one is refused before reading.
constexpr long SOURCE_SIZE_LIMIT = 64L << 20;

// The first error ends the compilation. Line 0, column 0 stands for "no position" (an error of
// the file as a whole); every error in the text has its line and column.
struct COMPILE_ERROR {
    char message[COMPILE_MESSAGE_SIZE]; // empty while there is no error
    SOURCE_POSITION position;
    char name[COMPILE_MESSAGE_SIZE]; // the name the error concerns, empty if none
};

extern COMPILE_ERROR compile_error;

// Set the compile error (printf format) and give -1, so that parsers can write
// `return set_compile_error("';' expected");`.
// At the current token's position:
int set_compile_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// At a saved position:
int set_compile_error_at(SOURCE_POSITION position, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Without position (line 0, column 0):
int set_compile_error_without_position(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
// At a saved position, for an error that concerns a name (not declared, not found, declared
// twice, of the wrong kind): the diagnostic on stderr quotes it after the message.
int set_name_error_at(SOURCE_POSITION position, const char *name, const char *message);
// Empties the message and the name and puts the position at line 0, column 0.
void clear_compile_error();

// A fault of the compiler itself (a failing table or heap operation, a broken label), which no
// source text can cause: "internal compiler error: " and the text on stderr, then the process
// ends with status 255.
[[noreturn]] void internal_compiler_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// 0, or -1 with errno set when the file cannot be opened or its first read fails (the caller
// reports it): ENOTSUP for one that is no regular file, EFBIG beyond SOURCE_SIZE_LIMIT.
int open_source(const char *path);
// Closes the source; -1 when it was not open.
int close_source();
// Replaces current_token by the next token: 0, or -1 with the compile error set. Must not be
// called again after TOKEN_END has been delivered.
int next_token();

// Guard against recursion deep enough to exhaust the stack (nested blocks, if statements,
// parentheses): enter_nesting gives 0, or -1 with the compile error "program is nested too
// deeply" at the current token once MAX_NESTING levels are open; every successful
// enter_nesting is paired with one leave_nesting. open_source resets the depth to 0.
constexpr int MAX_NESTING = 1000;
int enter_nesting();
void leave_nesting();
