// Input scripts of `run --input` and recordings of `run --record-input`: one event a line,
// `FRAME EVENT ARGS`, read into an event table sorted by frame, and written back line by line.
// Keys, typed text, the mouse and the four players' gamepads.
#pragma once
#include <cstddef>
#include <cstdint>

enum INPUT_KIND : uint8_t {
    INPUT_DOWN,
    INPUT_UP,
    INPUT_TYPE,
    INPUT_MOUSE,
    INPUT_PAD_DOWN, // `pad P down BUTTON`
    INPUT_PAD_UP,   // `pad P up BUTTON`
    INPUT_PAD_AXIS  // `pad P axis AXIS VALUE`
};

// The largest frame number a script may name.
constexpr uint32_t INPUT_LAST_FRAME = 2147483647;
// What `mouse` reports for a pointer outside the window; a script writes it for both axes.
constexpr int32_t INPUT_OUTSIDE = -32000;

struct INPUT_EVENT {
    uint32_t frame; // the event takes effect just before the hand-over of this frame (from 1)
    INPUT_KIND kind;
    int32_t a, b, c;       // key code; or mouse x, y (screen pixels) and button (0 or 1); or
                           // player (1..4), button or axis (pads.h's numbers) and value
    uint32_t text, length; // INPUT_TYPE: the typed bytes in the script's text store
    uint32_t line;         // source line
};

struct INPUT_SCRIPT {
    INPUT_EVENT *events; // sorted by frame, in line order within a frame
    size_t count, capacity;
    uint8_t *text; // typed bytes of every type event
    size_t text_size, text_capacity;
};

// Reads script text: 0, or -1 with the first bad line's number in *line and the reason in
// message (always terminated). The script is emptied first; free it with free_input_script.
int parse_input_script(const char *bytes, size_t size, INPUT_SCRIPT *script, uint32_t *line,
                       char *message, size_t message_size);
void free_input_script(INPUT_SCRIPT *script);

// One line for the event at frame (text: its typed bytes, for INPUT_TYPE), ending with a
// newline, into out (always terminated; at least 16 + 4 x length bytes suffice). Gives the
// line's length.
size_t format_input_line(char *out, size_t size, uint32_t frame, INPUT_KIND kind, int32_t a,
                         int32_t b, int32_t c, const uint8_t *text, uint32_t length);
