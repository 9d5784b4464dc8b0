// The input script reader and the line writer of recordings. A line is `FRAME down K`,
// `FRAME up K` (K a key code or name), `FRAME type TEXT` (the rest of the line; \\ is a
// backslash, \xHH any byte), `FRAME mouse X Y B`, `FRAME pad P down|up BUTTON` or
// `FRAME pad P axis AXIS VALUE`; `#` starts a comment.
#include "console/run/runtime/input_script.h"
#include "console/win/keys.h"
#include "console/win/pads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Turns script text into a table of events ordered by frame, and prints single events back in the
// same syntax. parse_input_script cuts the text into lines and lays a CURSOR over each; read_line
// takes the frame and the event word from it and leaves pad lines to read_pad. These two give null
// or the reason a line is bad, and one bad line empties the whole script. Typed bytes of all
// events share one text store, which events refer to by offset.
struct CURSOR {
    const char *at, *end;
};

bool blank(char c) {
    return c == ' ' || c == '\t';
}

void skip_blanks(CURSOR *c) {
    while (c->at < c->end && blank(*c->at)) c->at++;
}

// The word up to the next blank (or the line's end).
size_t word_length(const CURSOR *c) {
    // The cursor stays where it is, so that callers can compare the word in place and then step
    // over it by the length; 0 means that no word is left.
    const char *p = c->at;
    while (p < c->end && !blank(*p)) p++;
    return size_t(p - c->at);
}

// A decimal integer with an optional minus sign, at most max in magnitude: 1 when read.
bool read_integer(CURSOR *c, int64_t max, int64_t *value) {
    const char *p = c->at;
    bool negative = p < c->end && *p == '-';
    if (negative) p++;
    if (p == c->end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; p < c->end && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Tested after every digit, so v is at most max before the next multiplication and cannot
        // overflow 64 bits however long the number is.
        if (v > max) return false;
    }
    // The number must fill its word: 12x is refused, not read as 12. The cursor moves only on
    // success.
    if (p < c->end && !blank(*p)) return false;
    c->at = p;
    *value = negative ? -v : v;
    return true;
}

// Only blanks and a comment may follow the event.
bool at_line_end(CURSOR *c) {
    skip_blanks(c);
    // A word runs up to a blank, so a comment needs a blank before its #; without one the # is
    // part of the word.
    return c->at == c->end || *c->at == '#';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes room for needed items, doubling from 64: a request for 65 gives 128. Capacity counts
// items, not bytes. The block may move, so pointers into it do not outlive a call.
bool grow(void **block, size_t *capacity, size_t needed, size_t item) {
    if (needed <= *capacity) return true;
    size_t c = *capacity ? *capacity : 64;
    while (c < needed) c *= 2;
    void *p = realloc(*block, c * item);
    // The old block is still valid and still owned by the script here, so the caller's
    // free_input_script releases it.
    if (!p) return false;
    *block = p;
    *capacity = c;
    return true;
}

// The rest of a pad line after `pad`: `P down|up BUTTON` or `P axis AXIS VALUE`.
const char *read_pad(CURSOR *c, INPUT_EVENT *event) {
    int64_t v;
    skip_blanks(c);
    // The 100000 only bounds the digits read; the tests after it set the real range. The same
    // holds for the axis value below.
    if (!read_integer(c, 100000, &v) || v < 1 || v > PAD_PLAYERS) return "player expected (1 to 4)";
    event->a = int32_t(v);
    skip_blanks(c);
    size_t n = word_length(c);
    bool axis = n == 4 && strncasecmp(c->at, "axis", 4) == 0;
    if (n == 4 && strncasecmp(c->at, "down", 4) == 0)
        event->kind = INPUT_PAD_DOWN;
    else if (n == 2 && strncasecmp(c->at, "up", 2) == 0)
        event->kind = INPUT_PAD_UP;
    else if (axis)
        event->kind = INPUT_PAD_AXIS;
    else
        return "down, up or axis expected after the player";
    c->at += n;
    skip_blanks(c);
    n = word_length(c);
    int number = axis ? pad_axis_from_name(c->at, int(n)) : pad_number_from_name(c->at, int(n));
    if (number < 0)
        return axis ? "axis expected (lx ly rx ry lt rt)"
                    : "button expected (up down left right a b x y start select lshoulder "
                      "rshoulder)";
    event->b = number;
    c->at += n;
    if (axis) {
        skip_blanks(c);
        if (!read_integer(c, 100000, &v) || v < -32768 || v > 32767)
            return "axis value expected (-32768 to 32767)";
        event->c = int32_t(v);
    }
    return at_line_end(c) ? nullptr : "unexpected text after the pad event";
}

// Reads one non-blank, non-comment line into event: null, or the reason it is bad.
const char *read_line(CURSOR *c, INPUT_SCRIPT *script, INPUT_EVENT *event) {
    int64_t v;
    // The upper limit is held by read_integer, so the value fits the 32-bit frame field.
    if (!read_integer(c, INPUT_LAST_FRAME, &v) || v < 1)
        return "frame number expected (1 to 2147483647)";
    event->frame = uint32_t(v);
    skip_blanks(c);
    size_t n = word_length(c);
    // All pad lines enter as INPUT_PAD_DOWN; read_pad then sets the kind that the line really
    // names.
    static const struct {
        const char *word;
        INPUT_KIND kind;
    } events[] = {{"down", INPUT_DOWN},
                  {"up", INPUT_UP},
                  {"type", INPUT_TYPE},
                  {"mouse", INPUT_MOUSE},
                  {"pad", INPUT_PAD_DOWN}};
    int found = -1;
    // The word is not zero-terminated, so its length is compared too; otherwise the prefix "do"
    // would pass as "down".
    for (int i = 0; i < 5; i++)
        if (strlen(events[i].word) == n && strncasecmp(events[i].word, c->at, n) == 0) found = i;
    if (n == 0) return "event expected (down, up, type, mouse or pad)";
    if (found < 0) return "unknown event (down, up, type, mouse or pad)";
    event->kind = events[found].kind;
    c->at += n;
    switch (event->kind) {
    case INPUT_DOWN:
    case INPUT_UP: {
        skip_blanks(c);
        n = word_length(c);
        if (n == 0) return "key expected";
        // A leading digit means a key code, anything else a name. The digit also rules out a minus
        // sign, so v is not negative.
        if (*c->at >= '0' && *c->at <= '9') {
            if (!read_integer(c, 100000, &v)) return "bad key code";
            if (v > 255 || !key_name(int(v))) return "no key has this code";
            event->a = int32_t(v);
        } else {
            int code = key_from_name(c->at, n);
            if (code < 0) return "unknown key name";
            event->a = code;
            c->at += n;
        }
        return at_line_end(c) ? nullptr : "unexpected text after the key";
    }
    case INPUT_TYPE: {
        if (c->at == c->end || !blank(*c->at)) return "text expected after type";
        // Exactly one blank separates the text from the word. Further blanks, trailing ones and
        // any # are typed as they stand.
        c->at++;
        if (c->at == c->end) return "text expected after type";
        // At most one byte per character of the line.
        size_t needed = script->text_size + size_t(c->end - c->at);
        // Offsets and lengths are kept in 32 bits in the event, hence the limit on the store.
        if (needed > UINT32_MAX || !grow((void **)&script->text, &script->text_capacity, needed, 1))
            return "script too large";
        // An offset, not a pointer: a later type event may make the store grow and move.
        event->text = uint32_t(script->text_size);
        uint8_t *out = script->text + script->text_size;
        size_t length = 0;
        for (const char *p = c->at; p < c->end; p++) {
            if (*p != '\\') {
                out[length++] = uint8_t(*p);
                continue;
            }
            if (p + 1 < c->end && p[1] == '\\') {
                out[length++] = '\\';
                p++;
            } else if (p + 3 < c->end && p[1] == 'x' && hex_digit(p[2]) >= 0 &&
                       hex_digit(p[3]) >= 0) {
                out[length++] = uint8_t(hex_digit(p[2]) * 16 + hex_digit(p[3]));
                p += 3;
            } else {
                return "bad escape in the text (\\\\ or \\xHH)";
            }
        }
        event->length = uint32_t(length);
        // The store's size advances only once the whole text is good, and by the bytes written,
        // which escapes make fewer than the characters reserved.
        script->text_size += length;
        c->at = c->end;
        return nullptr;
    }
    case INPUT_MOUSE: {
        int64_t x, y, b;
        skip_blanks(c);
        if (!read_integer(c, 100000, &x)) return "mouse x expected";
        skip_blanks(c);
        if (!read_integer(c, 100000, &y)) return "mouse y expected";
        skip_blanks(c);
        if (!read_integer(c, 100000, &b)) return "mouse button expected (0 or 1)";
        // Outside needs the special value on both axes; on one axis alone it fails the range test
        // below.
        bool outside = x == INPUT_OUTSIDE && y == INPUT_OUTSIDE;
        if (!outside && (x < 0 || x >= 640 || y < 0 || y >= 480))
            return "mouse position outside the screen (0..639, 0..479, or -32000 -32000)";
        if (b != 0 && b != 1) return "mouse button must be 0 or 1";
        if (outside && b) return "no button can be down outside the window";
        event->a = int32_t(x);
        event->b = int32_t(y);
        event->c = int32_t(b);
        return at_line_end(c) ? nullptr : "unexpected text after the button";
    }
    case INPUT_PAD_DOWN:
    case INPUT_PAD_UP:
    case INPUT_PAD_AXIS:
        return read_pad(c, event);
    }
    return nullptr;
}

} // namespace

void free_input_script(INPUT_SCRIPT *script) {
    free(script->events);
    free(script->text);
    *script = INPUT_SCRIPT{};
}

int parse_input_script(const char *bytes, size_t size, INPUT_SCRIPT *script, uint32_t *line,
                       char *message, size_t message_size) {
    // Frees what the script holds, so the caller must pass one that is zeroed or was filled by an
    // earlier call.
    free_input_script(script);
    if (message_size) message[0] = 0;
    *line = 0;
    const char *p = bytes, *end = bytes + size;
    uint32_t number = 0;
    while (p < end) {
        const char *stop = (const char *)memchr(p, '\n', size_t(end - p));
        if (!stop) stop = end;
        // Blank and comment lines count too, so the reported number is the line's place in the
        // text.
        number++;
        CURSOR c = {p, stop};
        // Accepts lines ending in CR LF; otherwise the CR would end up in the last word or the
        // typed text.
        if (c.end > c.at && c.end[-1] == '\r') c.end--;
        p = stop < end ? stop + 1 : end;
        skip_blanks(&c);
        if (c.at == c.end || *c.at == '#') continue;
        INPUT_EVENT event = {};
        event.line = number;
        // Comment lines were skipped above, so a zero byte is refused only in event lines.
        const char *bad = memchr(c.at, 0, size_t(c.end - c.at)) ? "zero byte in the line"
                                                                : read_line(&c, script, &event);
        if (!bad && !grow((void **)&script->events, &script->capacity, script->count + 1,
                          sizeof(INPUT_EVENT)))
            bad = "script too large";
        if (bad) {
            *line = number;
            snprintf(message, message_size, "%s", bad);
            free_input_script(script);
            return -1;
        }
        script->events[script->count++] = event;
    }
    // Lines may come in any frame order. The sort must be stable: with frames 5, 3, 5, the two
    // events of frame 5 keep their line order, so a down before an up stays before it.
    std::stable_sort(script->events, script->events + script->count,
                     [](const INPUT_EVENT &x, const INPUT_EVENT &y) { return x.frame < y.frame; });
    return 0;
}

size_t format_input_line(char *out, size_t size, uint32_t frame, INPUT_KIND kind, int32_t a,
                         int32_t b, int32_t c, const uint8_t *text, uint32_t length) {
    if (size == 0) return 0;
    int n = 0;
    switch (kind) {
    case INPUT_DOWN:
    case INPUT_UP: {
        const char *name = key_name(a);
        const char *word = kind == INPUT_DOWN ? "down" : "up";
        // A key without a name is written as its code.
        n = name ? snprintf(out, size, "%u %s %s\n", frame, word, name)
                 : snprintf(out, size, "%u %s %d\n", frame, word, int(a));
        break;
    }
    case INPUT_MOUSE:
        n = snprintf(out, size, "%u mouse %d %d %d\n", frame, int(a), int(b), int(c));
        break;
    case INPUT_PAD_DOWN:
    case INPUT_PAD_UP:
        n = b >= 0 && b < PAD_NUMBER_COUNT
                ? snprintf(out, size, "%u pad %d %s %s\n", frame, int(a),
                           kind == INPUT_PAD_DOWN ? "down" : "up", PAD_BUTTON_NAMES[b])
                : 0;
        break;
    case INPUT_PAD_AXIS:
        n = b >= 0 && b < PAD_AXIS_COUNT ? snprintf(out, size, "%u pad %d axis %s %d\n", frame,
                                                    int(a), PAD_AXIS_NAMES[b], int(c))
                                         : 0;
        break;
    case INPUT_TYPE: {
        n = snprintf(out, size, "%u type ", frame);
        // Leaves room for the longest escape (4 bytes), the newline and the final zero: n + 6 may
        // not exceed size. In a short buffer the text is therefore cut between characters, never
        // inside an escape.
        for (uint32_t i = 0; i < length && n >= 0 && size_t(n) + 5 < size; i++) {
            uint8_t ch = text[i];
            if (ch == '\\')
                n += snprintf(out + n, size - size_t(n), "\\\\");
            else if (ch >= 32 && ch < 127)
                out[n++] = char(ch);
            else
                n += snprintf(out + n, size - size_t(n), "\\x%02X", ch);
        }
        if (n >= 0 && size_t(n) + 1 < size) {
            out[n++] = '\n';
            out[n] = 0;
        }
        break;
    }
    }
    if (n < 0) n = 0;
    // snprintf gives the length it wanted to write, so a cut line is brought back to what the
    // buffer holds.
    if (size_t(n) >= size) n = int(size - 1);
    return size_t(n);
}
