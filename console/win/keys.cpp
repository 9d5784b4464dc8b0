// The key code table and its look-ups, the window's own keys, the gamepad's keys and the
// latching of keys at frame hand-overs. Plain data and functions: the SDL window and a browser
// player share them, each feeding the collector from its own events.
#include "console/win/keys.h"
#include "console/win/win.h"

#include <cstring>
#include <strings.h>

// The stringised letter supplies both the code and the position: LETTER(C, "c") gives code 67,
// usage 4 + 2 = 6 and "KeyC". This works because HID usages run from A to Z without a gap.
#define LETTER(L, name)                                                                            \
    { #L[0], name, 4 + (#L[0] - 'A'), "Key" #L }
// The usage is passed in because HID puts 0 after 9: digits 1 to 9 are 30 to 38, and 0 is 39.
#define DIGIT(d, u)                                                                                \
    { '0' + d, "digit" #d, u, "Digit" #d }

const KEY_ROW key_table[] = {
    {KEY_BACKSPACE, "backspace", 42, "Backspace"},
    {KEY_TAB, "tab", 43, "Tab"},
    {KEY_ENTER, "enter", 40, "Enter"},
    {KEY_ENTER, "enter", 88, "NumpadEnter"},
    {KEY_SPACE, "space", 44, "Space"},
    {'\'', "apostrophe", 52, "Quote"},
    {',', "comma", 54, "Comma"},
    {'-', "minus", 45, "Minus"},
    {'.', "period", 55, "Period"},
    {'/', "slash", 56, "Slash"},
    DIGIT(0, 39),
    DIGIT(1, 30),
    DIGIT(2, 31),
    DIGIT(3, 32),
    DIGIT(4, 33),
    DIGIT(5, 34),
    DIGIT(6, 35),
    DIGIT(7, 36),
    DIGIT(8, 37),
    DIGIT(9, 38),
    {';', "semicolon", 51, "Semicolon"},
    {'=', "equals", 46, "Equal"},
    LETTER(A, "a"),
    LETTER(B, "b"),
    LETTER(C, "c"),
    LETTER(D, "d"),
    LETTER(E, "e"),
    LETTER(F, "f"),
    LETTER(G, "g"),
    LETTER(H, "h"),
    LETTER(I, "i"),
    LETTER(J, "j"),
    LETTER(K, "k"),
    LETTER(L, "l"),
    LETTER(M, "m"),
    LETTER(N, "n"),
    LETTER(O, "o"),
    LETTER(P, "p"),
    LETTER(Q, "q"),
    LETTER(R, "r"),
    LETTER(S, "s"),
    LETTER(T, "t"),
    LETTER(U, "u"),
    LETTER(V, "v"),
    LETTER(W, "w"),
    LETTER(X, "x"),
    LETTER(Y, "y"),
    LETTER(Z, "z"),
    {'[', "left_bracket", 47, "BracketLeft"},
    {'\\', "backslash", 49, "Backslash"},
    {']', "right_bracket", 48, "BracketRight"},
    {'`', "backquote", 53, "Backquote"},
    {KEY_UP, "up", 82, "ArrowUp"},
    {KEY_DOWN, "down", 81, "ArrowDown"},
    {KEY_LEFT, "left", 80, "ArrowLeft"},
    {KEY_RIGHT, "right", 79, "ArrowRight"},
    {KEY_SHIFT, "shift", 225, "ShiftLeft"},
    {KEY_SHIFT, "shift", 229, "ShiftRight"},
    {KEY_CONTROL, "control", 224, "ControlLeft"},
    {KEY_CONTROL, "control", 228, "ControlRight"},
    {KEY_ALT, "alt", 226, "AltLeft"},
    {KEY_ALT, "alt", 230, "AltRight"},
    {KEY_INSERT, "insert", 73, "Insert"},
    {KEY_DELETE, "delete", 76, "Delete"},
    {KEY_HOME, "home", 74, "Home"},
    {KEY_END, "end", 77, "End"},
    {KEY_PAGE_UP, "pageup", 75, "PageUp"},
    {KEY_PAGE_DOWN, "pagedown", 78, "PageDown"},
    {KEY_F1, "f1", 58, "F1"},
    {KEY_F1 + 1, "f2", 59, "F2"},
    {KEY_F1 + 2, "f3", 60, "F3"},
    {KEY_F1 + 3, "f4", 61, "F4"},
    {KEY_F1 + 4, "f5", 62, "F5"},
    {KEY_F1 + 5, "f6", 63, "F6"},
    {KEY_F1 + 6, "f7", 64, "F7"},
    {KEY_F1 + 7, "f8", 65, "F8"},
    {KEY_F1 + 8, "f9", 66, "F9"},
    {KEY_F1 + 9, "f10", 67, "F10"},
    {KEY_F1 + 10, "f11", 68, "F11"},
    {KEY_F1 + 11, "f12", 69, "F12"},
};
// Counted here because the header declares the table without a bound, so sizeof cannot be applied
// to it elsewhere.
const int key_table_size = int(sizeof key_table / sizeof key_table[0]);

#undef LETTER
#undef DIGIT

int key_from_usage(int usage) {
    for (const KEY_ROW &row : key_table)
        if (row.usage == usage) return row.code;
    return 0;
}

// The match is exact and case-sensitive, unlike key_from_name: "KeyA" is found, "keya" gives 0.
int key_from_position(const char *position) {
    for (const KEY_ROW &row : key_table)
        if (strcmp(row.position, position) == 0) return row.code;
    return 0;
}

int key_from_name(const char *name, size_t length) {
    // A lone letter is raised to upper case, since letter codes are the capitals: "a" (97) becomes
    // 65. The range test keeps control characters, space and bytes from 127 up from matching codes
    // such as KEY_TAB or KEY_UP by their number. A digit falls through to the names, where nothing
    // is one digit long, so "5" gives -1.
    if (length == 1) {
        int c = (unsigned char)name[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        for (const KEY_ROW &row : key_table)
            if (row.code == c && c > 32 && c < 127 && !(c >= '0' && c <= '9')) return c;
    }
    // The lengths must agree first, or "f1" would also match the start of "f10". The name itself
    // needs no terminator.
    for (const KEY_ROW &row : key_table)
        if (strlen(row.name) == length && strncasecmp(row.name, name, length) == 0) return row.code;
    return -1;
}

const char *key_name(int code) {
    for (const KEY_ROW &row : key_table)
        if (row.code == code) return row.name;
    return nullptr;
}

namespace {

// The window's own keys: usage, whether they are the window's only with Alt held, and what the
// window does with them.
const struct {
    int usage, with_alt, window_key;
} RESERVED[] = {
    {41, 0, 0},                     // Esc ends the run
    {66, 0, WINDOW_KEY_RECORD},     // F9
    {69, 0, WINDOW_KEY_SCREENSHOT}, // F12
    {40, 1, WINDOW_KEY_FULLSCREEN}, // Alt+Enter
    {88, 1, WINDOW_KEY_FULLSCREEN}, // Alt+Enter on the keypad
    {61, 1, 0},                     // Alt+F4 closes the window
    {72, 0, WINDOW_KEY_DEBUG},      // Pause: the debugger (run --debug); no application key
};

} // namespace

// A row with with_alt 0 matches whether or not Alt is held; the others need Alt. So usage 61 is
// reserved with Alt and goes to the application without it.
int key_reserved(int usage, int alt) {
    for (const auto &r : RESERVED)
        if (r.usage == usage && (!r.with_alt || alt)) return 1;
    return 0;
}

// 0 is also the answer for reserved keys without an action here, such as usage 41, so only
// key_reserved tells whether a key is the window's. Both use the same row test and must stay in
// step.
int window_key_of(int usage, int alt) {
    for (const auto &r : RESERVED)
        if (r.usage == usage && (!r.with_alt || alt)) return r.window_key;
    return 0;
}

// ---- the gamepad ----

int pad_button_key(int button) {
    // Indexed by PAD_BUTTON, so the order must follow that enum: PAD_A gives 'Z', PAD_BACK gives
    // KEY_TAB.
    static const int keys[PAD_BUTTON_COUNT] = {'Z',       'X',    'C',      'V',      KEY_TAB,
                                               KEY_ENTER, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT};
    return button >= 0 && button < PAD_BUTTON_COUNT ? keys[button] : 0;
}

// The comparisons are strict, so 8000 still gives nothing and 8001 gives an arrow. Each axis is
// judged alone, so x = 20000, y = -20000 gives 8 | 1 = 9, right and up together.
int pad_stick_arrows(int x, int y) {
    int arrows = 0;
    if (y < -PAD_DEAD_ZONE) arrows |= 1;
    if (y > PAD_DEAD_ZONE) arrows |= 2;
    if (x < -PAD_DEAD_ZONE) arrows |= 4;
    if (x > PAD_DEAD_ZONE) arrows |= 8;
    return arrows;
}

// ---- latching ----

void collector_reset(KEY_COLLECTOR *c) {
    memset(c, 0, sizeof *c);
}

void collect_key(KEY_COLLECTOR *c, int code, int source, int down) {
    if (code < 0 || code >= KEY_CODE_COUNT) return;
    uint8_t &s = c->sources[code];
    if (down) {
        // Only the first source to take hold latches a press, so this test must come before the
        // source bit is set. Repeated downs, or a second source joining, add no press.
        if (!s) c->pressed[code] = 1;
        s = uint8_t(s | source);
    } else {
        // The latch stays set on release, so a tap that starts and ends between two hand-overs is
        // still seen.
        s = uint8_t(s & ~source);
    }
}

void collect_typed(KEY_COLLECTOR *c, int character) {
    if (c->typed_count < TYPED_QUEUE_SIZE) c->typed[c->typed_count++] = uint8_t(character);
}

// was_down is kept, so the next hand-over still shows the held keys as let go. Characters already
// typed are kept too.
void collect_release_all(KEY_COLLECTOR *c) {
    memset(c->sources, 0, sizeof c->sources);
    memset(c->pressed, 0, sizeof c->pressed);
}

// Unlike collect_release_all, this leaves presses already latched for the next hand-over, and keys
// that another source holds stay down.
void collect_release_source(KEY_COLLECTOR *c, int source) {
    for (uint8_t &s : c->sources) s = uint8_t(s & ~source);
}

void collector_peek(const KEY_COLLECTOR *c, KEY_TAKEN *seen) {
    memcpy(seen->was_down, c->was_down, sizeof seen->was_down);
    memcpy(seen->pressed, c->pressed, sizeof seen->pressed);
    // The source mask becomes plain 0 or 1 (5 gives 1), since snapshot_update combines it with
    // pressed bit by bit.
    for (int k = 0; k < KEY_CODE_COUNT; k++) seen->down[k] = c->sources[k] != 0;
    // Only the characters in use are copied; the rest of seen->typed is left as it was.
    memcpy(seen->typed, c->typed, size_t(c->typed_count));
    seen->typed_count = c->typed_count;
}

void collector_take(KEY_COLLECTOR *c, KEY_TAKEN *taken) {
    // Must run before anything is cleared. The sources are not reset, so a key held across frames
    // stays down without a new press.
    collector_peek(c, taken);
    memcpy(c->was_down, taken->down, sizeof c->was_down);
    memset(c->pressed, 0, sizeof c->pressed);
    c->typed_count = 0;
}

void snapshot_reset(KEY_SNAPSHOT *s) {
    memset(s, 0, sizeof *s);
}

void snapshot_update(KEY_SNAPSHOT *s, const KEY_TAKEN *taken) {
    for (int k = 0; k < KEY_CODE_COUNT; k++) {
        // A tap with down 0 and pressed 1 reads as held for this one frame, so a program that only
        // polls held keys does not miss it.
        s->held[k] = taken->down[k] | taken->pressed[k];
        s->hit[k] = taken->pressed[k];
    }
    // Unread characters carry over between frames in a ring: with typed_first 60 and 10 waiting,
    // the next goes to slot 70 % 64 = 6. When 64 wait, new ones are dropped and the oldest kept.
    for (int i = 0; i < taken->typed_count && s->typed_count < TYPED_QUEUE_SIZE; i++)
        s->typed[(s->typed_first + s->typed_count++) % TYPED_QUEUE_SIZE] = taken->typed[i];
}

int snapshot_next_typed(KEY_SNAPSHOT *s) {
    if (s->typed_count == 0) return -1;
    int c = s->typed[s->typed_first];
    s->typed_first = (s->typed_first + 1) % TYPED_QUEUE_SIZE;
    s->typed_count--;
    return c;
}

int key_replay_steps(int was_down, int pressed, int down, int steps[3]) {
    int n = 0;
    // A key that was down and was pressed again must have been let go in between, as a press
    // latches only when no source holds the key. So 1, 1, 0 replays as up, down, up, while 1, 0, 1
    // needs no step.
    if (was_down && (pressed || !down)) steps[n++] = 0;
    if (pressed) steps[n++] = 1;
    if (pressed && !down) steps[n++] = 0;
    return n;
}
