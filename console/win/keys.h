// Keys as applications see them, with no platform in it: the key code table (codes, script
// names, USB HID usages, browser key positions), the keys the window keeps for itself, the
// gamepad's keys, and the latching of key downs and ups at each frame hand-over.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- key codes ----

constexpr int KEY_CODE_COUNT = 256; // codes 0..255; not every code names a key
constexpr int KEY_BACKSPACE = 8, KEY_TAB = 9, KEY_ENTER = 13, KEY_SPACE = 32;
constexpr int KEY_UP = 128, KEY_DOWN = 129, KEY_LEFT = 130, KEY_RIGHT = 131, KEY_SHIFT = 132,
              KEY_CONTROL = 133, KEY_ALT = 134, KEY_INSERT = 135, KEY_DELETE = 136, KEY_HOME = 137,
              KEY_END = 138, KEY_PAGE_UP = 139, KEY_PAGE_DOWN = 140,
              KEY_F1 = 141; // F1..F12 are 141..152

// One physical key. Codes come from the key's place on a US keyboard, so a key keeps its code
// on every layout. Several rows may share a code (both Enter keys, both Shift keys); the first
// row of a code gives its name.
struct KEY_ROW {
    int code;
    const char *name;     // as scripts and recordings write it (lower case)
    int usage;            // USB HID keyboard usage (SDL's scancodes are these numbers)
    const char *position; // the browsers' KeyboardEvent.code of the key
};
extern const KEY_ROW key_table[];
extern const int key_table_size;

// Code of the key with HID usage / browser position, 0 when the application never sees it.
int key_from_usage(int usage);
int key_from_position(const char *position);
// Code of a key name (case-insensitive; a single printable character other than a digit also
// names its key: digits are codes in scripts, the digit keys are digit0..digit9), or -1 when no
// key has that name.
int key_from_name(const char *name, size_t length);
// Name of a key code, null when the code names no key.
const char *key_name(int code);

// 1 when the window uses the key with HID usage (with Alt held: alt = 1) for itself; such keys
// never reach the application: Esc, F9, F12, Alt+Enter and Alt+F4. One table holds them all.
int key_reserved(int usage, int alt);
// What the window does with such a key: WINDOW_KEY_FULLSCREEN, _SCREENSHOT or _RECORD (win.h),
// else 0 (Esc and Alt+F4 are the key capture's).
int window_key_of(int usage, int alt);

// ---- the gamepad ----

// Controller buttons under the names of the common layout; each acts as one key.
enum PAD_BUTTON {
    PAD_A,
    PAD_B,
    PAD_X,
    PAD_Y,
    PAD_BACK,
    PAD_START,
    PAD_DPAD_UP,
    PAD_DPAD_DOWN,
    PAD_DPAD_LEFT,
    PAD_DPAD_RIGHT,
    PAD_BUTTON_COUNT
};
// Code of a controller button, 0 for buttons that act as no key.
int pad_button_key(int button);
// The arrow keys (bit 0 up, 1 down, 2 left, 3 right) a stick position stands for; axes run
// from -32768 to 32767, positive right and down, and a dead zone around the centre gives none.
constexpr int PAD_DEAD_ZONE = 8000;
int pad_stick_arrows(int x, int y);
// The arrow key of bit i of pad_stick_arrows.
constexpr int PAD_ARROW_KEYS[4] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT};

// ---- latching ----

// What may hold a key down; a key is down while any of them holds it.
constexpr int SOURCE_KEYBOARD = 1, SOURCE_PAD = 2, SOURCE_STICK = 4, SOURCE_SCRIPT = 8;
constexpr int TYPED_QUEUE_SIZE = 64;

// Input collected between two frame hand-overs, as it comes.
struct KEY_COLLECTOR {
    uint8_t sources[KEY_CODE_COUNT];  // sources holding each key now
    uint8_t was_down[KEY_CODE_COUNT]; // down at the last hand-over
    uint8_t pressed[KEY_CODE_COUNT];  // went down since the last hand-over
    uint8_t typed[TYPED_QUEUE_SIZE];  // characters typed since then (further ones dropped)
    int typed_count;
};

// What one hand-over takes from the collector.
struct KEY_TAKEN {
    uint8_t was_down[KEY_CODE_COUNT], pressed[KEY_CODE_COUNT], down[KEY_CODE_COUNT];
    uint8_t typed[TYPED_QUEUE_SIZE];
    int typed_count;
};

// What the application reads for a whole frame.
struct KEY_SNAPSHOT {
    uint8_t held[KEY_CODE_COUNT]; // down at the hand-over or went down since the one before
    uint8_t hit[KEY_CODE_COUNT];  // went down since the hand-over before
    uint8_t typed[TYPED_QUEUE_SIZE];
    int typed_first, typed_count; // characters not yet read (further ones dropped)
};

void collector_reset(KEY_COLLECTOR *c);
// Source goes down (down = 1) or up on key code; codes outside 0..255 are ignored.
void collect_key(KEY_COLLECTOR *c, int code, int source, int down);
void collect_typed(KEY_COLLECTOR *c, int character);
// Every source lets go of every key and nothing counts as pressed (the window lost the focus).
void collect_release_all(KEY_COLLECTOR *c);
// One source lets go of every key (the gamepad was unplugged).
void collect_release_source(KEY_COLLECTOR *c, int source);
// What a hand-over would take now, leaving the collection as it is.
void collector_peek(const KEY_COLLECTOR *c, KEY_TAKEN *seen);
// The hand-over: hands out what was collected and starts the next frame's collection.
void collector_take(KEY_COLLECTOR *c, KEY_TAKEN *taken);

void snapshot_reset(KEY_SNAPSHOT *s);
void snapshot_update(KEY_SNAPSHOT *s, const KEY_TAKEN *taken);
// The oldest unread typed character, or -1 when none waits.
int snapshot_next_typed(KEY_SNAPSHOT *s);

// The downs (1) and ups (0) that, replayed from the key's state at the last hand-over, give
// the same taken state again (at most 3 steps; gives their number).
int key_replay_steps(int was_down, int pressed, int down, int steps[3]);
