// Source reader and scanner: buffered reading of the source file, the lexical rules and their
// messages, and the compile error record that every part of the compiler writes.
// The reader keeps every line of up to SOURCE_BUFFER_SIZE - 1 bytes whole in its buffer.
// A source that is UTF-8 (as Linux editors write) is read as characters: string literals get
// each character's ISO 8859-1 byte and columns count characters; any other source is 8-bit
// text, read byte for byte.
#include "console/run/compiler/scanner.h"
#include "console/lib/regular_file.h"
#include "console/lib/utf8.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TOKEN current_token;
COMPILE_ERROR compile_error;

namespace {

constexpr int SOURCE_BUFFER_SIZE = 8192;
constexpr int MAX_IDENTIFIER = 510;
constexpr int MAX_STRING = 511;

struct SOURCE_READER {
    int file = -1;
    uint8_t buffer[SOURCE_BUFFER_SIZE + 1]; // one more byte for the line feed sentinel
    int filled = 0;
    int position = 0; // next byte to examine
    bool end_of_file = false;
    int line = 1;
    int line_start = 0;
    bool utf8 = false; // the whole file is valid UTF-8 with at least one multi-byte character
};

SOURCE_READER reader;
int nesting_depth = 0;

void set_message(const char *format, va_list arguments) {
    compile_error.name[0] = 0;
    vsnprintf(compile_error.message, sizeof compile_error.message, format, arguments);
}

// Reads until the buffer is full or the file ends; the sentinel goes behind the valid bytes.
int fill_buffer() {
    while (!reader.end_of_file && reader.filled < SOURCE_BUFFER_SIZE) {
        ssize_t count =
            read(reader.file, reader.buffer + reader.filled, SOURCE_BUFFER_SIZE - reader.filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            reader.buffer[reader.filled] = '\n';
            return -1;
        }
        if (count == 0) reader.end_of_file = true;
        reader.filled += (int)count;
    }
    reader.buffer[reader.filled] = '\n';
    return 0;
}

// Run at the start of every line: when the rest of the buffer holds no complete line, the
// unread bytes move to the front and the buffer is filled up, so a line that fits the buffer
// is always seen whole.
int refill_source() {
    if (reader.end_of_file) return 0;
    const uint8_t *start = reader.buffer + reader.position;
    if (memchr(start, '\n', reader.filled - reader.position) != nullptr) return 0;
    if (reader.position != 0) {
        memmove(reader.buffer, start, reader.filled - reader.position);
        reader.filled -= reader.position;
        reader.line_start -= reader.position;
        reader.position = 0;
    }
    return fill_buffer();
}

// Columns count characters, as editors show them: in a UTF-8 source the continuation bytes of
// a character take no column of their own.
int column_of(int index) {
    if (!reader.utf8) return index - reader.line_start + 1;
    int column = 1;
    for (int i = reader.line_start; i < index; i++) column += (reader.buffer[i] & 0xC0) != 0x80;
    return column;
}

int lexical_error(int index, const char *message) {
    compile_error.name[0] = 0;
    snprintf(compile_error.message, sizeof compile_error.message, "%s", message);
    compile_error.position.column = column_of(index);
    compile_error.position.line = reader.line;
    return -1;
}

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the file is UTF-8 text: read once through before the scan, a piece at a time, with a
// character cut by the end of a piece carried into the next.
// The piece is not on the stack: the compiler may start on a small one.
bool file_is_utf8(int file) {
    static uint8_t piece[16384 + 4];
    size_t carried = 0;
    bool wide = false;
    for (;;) {
        ssize_t count = read(file, piece + carried, sizeof piece - 4 - carried);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        size_t have = carried + size_t(count);
        size_t at = 0;
        while (at < have) {
            uint32_t code;
            int bytes = utf8_character(piece + at, have - at, &code);
            if (bytes == 0) {
                // Not valid, unless the character merely goes on in the next piece.
                if (count == 0 || have - at >= 4) return false;
                break;
            }
            wide |= bytes > 1;
            at += size_t(bytes);
        }
        if (count == 0) return at == have && wide;
        carried = have - at;
        memmove(piece, piece + at, carried);
    }
}

struct KEYWORD {
    const char *word;
    int kind;
};

const KEYWORD KEYWORDS[] = {
    {"break", TOKEN_BREAK}, {"continue", TOKEN_CONTINUE}, {"else", TOKEN_ELSE},
    {"for", TOKEN_FOR},     {"func", TOKEN_FUNC},         {"if", TOKEN_IF},
    {"proc", TOKEN_PROC},   {"return", TOKEN_RETURN},     {"var", TOKEN_VAR},
    {"while", TOKEN_WHILE},
};

int keyword_kind(const char *text, int length) {
    if (length < 2 || length > 8 || text[0] < 'b' || text[0] > 'w') return TOKEN_IDENTIFIER;
    for (const KEYWORD &keyword : KEYWORDS) {
        if (keyword.word[0] == text[0] && strcmp(keyword.word, text) == 0) return keyword.kind;
    }
    return TOKEN_IDENTIFIER;
}

int scan_identifier(int index) {
    const uint8_t *b = reader.buffer;
    int length = 0;
    while (is_letter(b[index]) || is_digit(b[index]) || b[index] == '_') {
        if (length == MAX_IDENTIFIER) return lexical_error(index, "identifier is too long");
        current_token.text[length++] = (char)b[index++];
    }
    if (b[index] == '$') current_token.text[length++] = (char)b[index++];
    current_token.text[length] = 0;
    current_token.length = length;
    current_token.kind = keyword_kind(current_token.text, length);
    reader.position = index;
    return 0;
}

int scan_number(int index) {
    const uint8_t *b = reader.buffer;
    int first = index;
    int32_t value = 0;
    if (b[index] == '0') {
        index++;
        if (is_digit(b[index])) return lexical_error(index, "leading zeroes are not allowed");
        if (b[index] == 'x' || b[index] == 'X') {
            index++;
            int digits = 0;
            uint32_t pattern = 0;
            int digit;
            while ((digit = hex_value(b[index])) >= 0) {
                if (digits == 8)
                    return lexical_error(index, "hex number is too long, max 8 digits");
                pattern = (pattern << 4) | (uint32_t)digit;
                digits++;
                index++;
            }
            if (digits == 0) return lexical_error(index, "hex number expected, example: 0xFFD2");
            value = (int32_t)pattern;
        }
    } else {
        while (is_digit(b[index])) {
            int d = b[index] - '0';
            if (value > 214748364 || value * 10 > 2147483647 - d)
                return lexical_error(first, "number is too large, maximum is 2147483647");
            value = value * 10 + d;
            index++;
        }
    }
    current_token.kind = TOKEN_NUMBER;
    current_token.value = value;
    reader.position = index;
    return 0;
}

int scan_string(int index) {
    const uint8_t *b = reader.buffer;
    int length = 0;
    index++; // the opening quote
    while (b[index] != '"') {
        // The sentinel line feed at the end of a full buffer means the line goes on beyond it.
        if (b[index] == '\n' && index >= reader.filled && !reader.end_of_file)
            return lexical_error(index, "source line is too long");
        if (b[index] == '\r' || b[index] == '\n')
            return lexical_error(index, "string is not closed");
        if (length == MAX_STRING) return lexical_error(index, "string is too long");
        if (reader.utf8 && b[index] >= 0x80) {
            // The file is valid UTF-8 as a whole, so the character lies within the buffer.
            uint32_t code = 0;
            int bytes = utf8_character(b + index, size_t(reader.filled - index), &code);
            if (bytes == 0 || code > 0xFF)
                return lexical_error(index, "character is not in the console's character set");
            current_token.text[length++] = (char)code;
            index += bytes;
            continue;
        }
        current_token.text[length++] = (char)b[index++];
    }
    current_token.text[length] = 0;
    current_token.length = (int)strlen(current_token.text);
    current_token.kind = TOKEN_STRING;
    reader.position = index + 1;
    return 0;
}

// Operators of one or two bytes: the kind alone, or with a second byte that extends it.
struct OPERATOR {
    int single;       // kind of the byte alone, -1 if it starts no token
    uint8_t second_a; // a following byte that makes a two-byte token, 0 if none
    int double_a;
    uint8_t second_b;
    int double_b;
};

OPERATOR operator_of(uint8_t c) {
    switch (c) {
    case '!':
        return {TOKEN_NOT, '=', TOKEN_NOT_EQUAL, 0, 0};
    case '&':
        return {TOKEN_AMPERSAND, '&', TOKEN_LOGICAL_AND, 0, 0};
    case '|':
        return {TOKEN_BAR, '|', TOKEN_LOGICAL_OR, 0, 0};
    case '+':
        return {TOKEN_PLUS, '+', TOKEN_INCREMENT, '=', TOKEN_ADD_ASSIGN};
    case '-':
        return {TOKEN_MINUS, '-', TOKEN_DECREMENT, '=', TOKEN_SUB_ASSIGN};
    case '<':
        return {TOKEN_LESS, '=', TOKEN_LESS_EQUAL, 0, 0};
    case '>':
        return {TOKEN_GREATER, '=', TOKEN_GREATER_EQUAL, 0, 0};
    case '=':
        return {TOKEN_ASSIGN, '=', TOKEN_EQUAL, 0, 0};
    case '%':
        return {TOKEN_PERCENT, 0, 0, 0, 0};
    case '(':
        return {TOKEN_LEFT_PAREN, 0, 0, 0, 0};
    case ')':
        return {TOKEN_RIGHT_PAREN, 0, 0, 0, 0};
    case '*':
        return {TOKEN_STAR, 0, 0, 0, 0};
    case ',':
        return {TOKEN_COMMA, 0, 0, 0, 0};
    case ';':
        return {TOKEN_SEMICOLON, 0, 0, 0, 0};
    case '[':
        return {TOKEN_LEFT_BRACKET, 0, 0, 0, 0};
    case ']':
        return {TOKEN_RIGHT_BRACKET, 0, 0, 0, 0};
    case '{':
        return {TOKEN_LEFT_BRACE, 0, 0, 0, 0};
    case '}':
        return {TOKEN_RIGHT_BRACE, 0, 0, 0, 0};
    case '/':
        return {TOKEN_SLASH, 0, 0, 0, 0};
    default:
        return {-1, 0, 0, 0, 0};
    }
}

} // namespace

int set_compile_error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    set_message(format, arguments);
    va_end(arguments);
    compile_error.position = current_token.position;
    return -1;
}

int set_compile_error_at(SOURCE_POSITION position, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    set_message(format, arguments);
    va_end(arguments);
    compile_error.position = position;
    return -1;
}

int set_compile_error_without_position(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    set_message(format, arguments);
    va_end(arguments);
    compile_error.position = {0, 0};
    return -1;
}

int set_name_error_at(SOURCE_POSITION position, const char *name, const char *message) {
    snprintf(compile_error.message, sizeof compile_error.message, "%s", message);
    snprintf(compile_error.name, sizeof compile_error.name, "%s", name);
    compile_error.position = position;
    return -1;
}

void clear_compile_error() {
    compile_error.message[0] = 0;
    compile_error.name[0] = 0;
    compile_error.position = {0, 0};
}

void internal_compiler_error(const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fprintf(stderr, "internal compiler error: %s\n", text);
    exit(-1);
}

int open_source(const char *path) {
    if (reader.file >= 0) close_source();
    nesting_depth = 0;
    reader.line = 1;
    reader.line_start = 0;
    reader.filled = 0;
    reader.position = 0;
    reader.end_of_file = false;
    reader.buffer[0] = '\n';
    current_token = TOKEN{};
    current_token.position = {1, 1};
    // Only a regular file of a bounded size is read: a device would never end, a FIFO would
    // wait for a writer, and a huge file would be read whole before its first error.
    reader.file = open_regular_descriptor(path);
    if (reader.file < 0) return -1;
    struct stat status;
    int refused = fstat(reader.file, &status) != 0     ? errno
                  : status.st_size > SOURCE_SIZE_LIMIT ? EFBIG
                                                       : 0;
    if (refused) {
        close_source();
        errno = refused;
        return -1;
    }
    reader.utf8 = file_is_utf8(reader.file);
    // A UTF-8 byte-order mark (some editors write one) is no text of the first line.
    uint8_t mark[3];
    off_t start = pread(reader.file, mark, 3, 0) == 3 && memcmp(mark, "\xEF\xBB\xBF", 3) == 0;
    if (lseek(reader.file, start * 3, SEEK_SET) != start * 3) {
        close_source();
        return -1;
    }
    if (fill_buffer() < 0) {
        close_source();
        return -1;
    }
    return 0;
}

int close_source() {
    if (reader.file < 0) return -1;
    close(reader.file);
    reader.file = -1;
    return 0;
}

int next_token() {
    current_token.value = 0;
    current_token.text[0] = 0;
    current_token.length = 0;
    compile_error.message[0] = 0;
    compile_error.name[0] = 0;
    const uint8_t *b = reader.buffer;
    int index = reader.position;
    for (;;) {
        uint8_t c = b[index];
        if (c == '\n') {
            if (index >= reader.filled) {
                reader.position = index;
                if (!reader.end_of_file) return lexical_error(index, "source line is too long");
                current_token.kind = TOKEN_END;
                current_token.position = {column_of(index), reader.line};
                return 0;
            }
            index++;
            reader.line++;
            reader.line_start = index;
            reader.position = index;
            if (refill_source() < 0) {
                compile_error.name[0] = 0;
                snprintf(compile_error.message, sizeof compile_error.message,
                         "cannot read source line");
                compile_error.position = {current_token.position.column, reader.line};
                return -1;
            }
            index = reader.position;
            continue;
        }
        if (c <= 32) {
            index++;
            continue;
        }
        if (c == '/' && b[index + 1] == '/') {
            index += 2;
            while (b[index] != '\n' && b[index] != '\r') index++;
            continue;
        }
        break;
    }
    current_token.position = {column_of(index), reader.line};
    uint8_t c = b[index];
    if (is_letter(c)) return scan_identifier(index);
    if (is_digit(c)) return scan_number(index);
    if (c == '"') return scan_string(index);
    OPERATOR op = operator_of(c);
    if (op.single < 0) return lexical_error(index, "syntax error");
    index++;
    current_token.kind = op.single;
    if (op.second_a != 0 && b[index] == op.second_a) {
        current_token.kind = op.double_a;
        index++;
    } else if (op.second_b != 0 && b[index] == op.second_b) {
        current_token.kind = op.double_b;
        index++;
    }
    reader.position = index;
    return 0;
}

int enter_nesting() {
    if (nesting_depth >= MAX_NESTING) return set_compile_error("program is nested too deeply");
    nesting_depth++;
    return 0;
}

void leave_nesting() {
    if (nesting_depth > 0) nesting_depth--;
}
