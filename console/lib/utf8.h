// Conversion between the console's 8-bit text (ISO 8859-1) and UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>

// 8-bit console text to UTF-8 and back (characters outside ISO 8859-1 are dropped). Both give
// the length written; the output is always terminated, and a character that does not fit
// whole is not written.
int console_to_utf8(const char *text, char *out, int size);
int utf8_to_console(const char *text, char *out, int size);

// One UTF-8 character at p (left bytes available), strictly: no overlong forms, surrogates or
// code points beyond U+10FFFF. Gives its length 1..4 and sets *code, or 0 when the bytes are
// not a valid character.
int utf8_character(const uint8_t *p, size_t left, uint32_t *code);

// 1 when the bytes are valid UTF-8 and hold at least one character beyond ASCII: text that an
// editor wrote as UTF-8, rather than ASCII or 8-bit text, which stay byte for byte.
int is_utf8_text(const uint8_t *p, size_t count);

// Text for the desktop (boxes, titles, stderr): text that is already UTF-8, such as a file
// name from the command line, is kept; other text is 8-bit console text and converted. Gives
// the length written; the output is always terminated and never ends in a cut character.
int text_to_utf8(const char *text, char *out, int size);
