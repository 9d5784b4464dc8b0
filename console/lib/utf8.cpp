// Conversion between the console's 8-bit text (ISO 8859-1) and UTF-8, the encoding of window
// titles, message boxes and the desktop's text input.
#include "console/lib/utf8.h"

#include <cstdint>
#include <cstring>

// Converts between one-byte characters and UTF-8 without a table, since an ISO 8859-1 byte equals
// its code point: 0xE9 becomes C3 A9. text_to_utf8 has is_utf8_text scan the text with the strict
// utf8_character, then either copies it or sends it through console_to_utf8. The opposite
// direction has its own tolerant decoder, which skips damaged sequences instead of refusing the
// text. In the converters size includes the terminator, a size of 0 or less writes nothing, and
// null text gives an empty string.
int console_to_utf8(const char *text, char *out, int size) {
    int n = 0;
    if (size <= 0) return 0;
    for (const uint8_t *p = (const uint8_t *)text; p && *p; p++) {
        int need = *p < 0x80 ? 1 : 2;
        if (n + need >= size) break;
        if (need == 1) {
            out[n++] = (char)*p;
        } else {
            out[n++] = (char)(0xC0 | *p >> 6);
            out[n++] = (char)(0x80 | (*p & 0x3F));
        }
    }
    out[n] = 0;
    return n;
}

int utf8_to_console(const char *text, char *out, int size) {
    int n = 0;
    if (size <= 0) return 0;
    const uint8_t *p = (const uint8_t *)(text ? text : "");
    while (*p && n + 1 < size) {
        uint32_t c;
        int length;
        if (*p < 0x80)
            c = *p, length = 1;
        else if ((*p & 0xE0) == 0xC0)
            c = *p & 0x1F, length = 2;
        else if ((*p & 0xF0) == 0xE0)
            c = *p & 0x0F, length = 3;
        else if ((*p & 0xF8) == 0xF0)
            c = *p & 0x07, length = 4;
        else {
            p++; // a stray continuation or invalid lead byte
            continue;
        }
        int i = 1;
        // The terminating 0 is not a continuation byte, so a sequence cut off by the end of the
        // string stops here without reading past it.
        for (; i < length && (p[i] & 0xC0) == 0x80; i++) c = c << 6 | (p[i] & 0x3F);
        if (i < length) {
            // The byte that broke the sequence is not skipped but read again as a lead: E2 82 41
            // still yields the 0x41.
            p += i; // truncated sequence
            continue;
        }
        p += length;
        // A longer form that decodes below 0x80 is overlong and dropped, such as C1 81 for 0x41.
        if (c <= 0xFF && (length == 1 || c >= 0x80)) out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}

int utf8_character(const uint8_t *p, size_t left, uint32_t *code) {
    if (left == 0) return 0;
    uint32_t c = p[0];
    int length;
    uint32_t least; // smallest code point of that length, below which the form is overlong
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F, length = 2, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F, length = 3, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07, length = 4, least = 0x10000;
    } else {
        return 0;
    }
    if (left < (size_t)length) return 0;
    for (int i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return length;
}

int is_utf8_text(const uint8_t *p, size_t count) {
    int wide = 0;
    for (size_t at = 0; at < count;) {
        uint32_t code;
        int length = utf8_character(p + at, count - at, &code);
        if (length == 0) return 0;
        wide |= length > 1;
        at += (size_t)length;
    }
    return wide;
}

int text_to_utf8(const char *text, char *out, int size) {
    if (size <= 0) return 0;
    const uint8_t *p = (const uint8_t *)(text ? text : "");
    size_t length = strlen((const char *)p);
    // Plain ASCII also takes this branch, and the conversion leaves its bytes unchanged.
    if (!is_utf8_text(p, length)) return console_to_utf8((const char *)p, out, size);
    size_t n = 0;
    while (n < length) {
        uint32_t code;
        int bytes = utf8_character(p + n, length - n, &code);
        // The scan above accepted the whole text, so bytes is at least 1 and the loop advances.
        // With size 4, a two-byte character followed by a three-byte one stops at n = 2, because 2
        // + 3 >= 4.
        if (n + (size_t)bytes >= (size_t)size) break;
        n += (size_t)bytes;
    }
    memcpy(out, p, n);
    out[n] = 0;
    return (int)n;
}
