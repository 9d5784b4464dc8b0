// Conversion between the console's 8-bit text (ISO 8859-1) and UTF-8.
#pragma once

// 8-bit console text to UTF-8 and back (characters outside ISO 8859-1 are dropped). Both give
// the length written; the output is always terminated, and a character that does not fit
// whole is not written.
int console_to_utf8(const char *text, char *out, int size);
int utf8_to_console(const char *text, char *out, int size);
