// The `mouse` built-in and the input hand-over of every frame. The pointer is read from the
// window layer in screen pixels (-32000 while it is outside the window); the buttons count as
// down when they are down now or went down during the frame before, so a click shorter than a
// frame is seen. Keys are latched the same way (keys.h); scripts and recordings use the line
// format of input_script.h.
#include "console/run/runtime/input.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input_script.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include "console/win/keys.h"
#include "console/win/layer.h" // a script stands for the GUI side: it captures as that does
#include "console/win/pads.h"
#include "console/win/win.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<int32_t> origin_x{0}, origin_y{0};
constexpr int32_t OUTSIDE = INPUT_OUTSIDE;

// The mouse as the last hand-over saw it (VM thread).
struct MOUSE_SNAPSHOT {
    int32_t x, y;    // screen pixels, OUTSIDE when outside
    int32_t down;    // any button down at the hand-over
    int32_t pressed; // the buttons went down during the frame before it
};
MOUSE_SNAPSHOT mouse_seen = {OUTSIDE, OUTSIDE, 0, 0};

const INPUT_SCRIPT *script = nullptr;
size_t script_next = 0; // first event not yet applied (VM thread)
uint32_t frame_number = 0;
int script_continues = 0; // the script's frames count on over new loads (runner, before them)

// The recording (record lock): the file and the mouse as last written.
std::mutex record_lock;
FILE *record_file = nullptr;
int record_failed = 0; // the errno of the first write that failed, else 0
std::atomic<int> recording{0};
MOUSE_SNAPSHOT mouse_recorded = {OUTSIDE, OUTSIDE, 0, 0};
int16_t axes_recorded[PAD_PLAYERS][PAD_AXIS_COUNT];
// Under a debugger (record lock): where each frame that wrote lines began in the recording, and
// the mouse and axes its lines were written against. The window's debugger goes on from an
// earlier frame with new input after a rewind; that frame takes the lines from there on back,
// so that the recording stays the run's one way through its frames.
struct RECORD_MARK {
    uint32_t frame;
    long offset;
    MOUSE_SNAPSHOT mouse;
    int16_t axes[PAD_PLAYERS][PAD_AXIS_COUNT];
};
std::vector<RECORD_MARK> record_marks;

} // namespace

// What a hand-over takes from the window (INPUT_LOG).
struct INPUT_TAKEN {
    PAD_TAKEN pads[PAD_PLAYERS];
    KEY_TAKEN keys;
    MOUSE_SNAPSHOT mouse;
};

namespace {

INPUT_LOG input_log = {nullptr, nullptr, nullptr, nullptr};

// Pointer and buttons from the window layer, in screen pixels (no button counts outside).
void read_mouse(int32_t *x, int32_t *y, int32_t *down) {
    int px, py, left, middle, right;
    mouse_position(&px, &py);
    mouse_buttons(&left, &middle, &right);
    *x = *y = OUTSIDE;
    *down = 0;
    if (px != -1 || py != -1) {
        int32_t dx, dy;
        display_offsets(&dx, &dy);
        *x = px - dx - origin_x;
        *y = py - dy - origin_y;
        *down = left || middle || right;
    }
}

void apply_event(const INPUT_EVENT &e) {
    switch (e.kind) {
    case INPUT_DOWN:
    case INPUT_UP:
        capture_key_code(e.a, SOURCE_SCRIPT, e.kind == INPUT_DOWN);
        break;
    case INPUT_TYPE:
        for (uint32_t i = 0; i < e.length; i++) capture_typed(script->text[e.text + i]);
        break;
    case INPUT_MOUSE:
        if (e.a == OUTSIDE && e.b == OUTSIDE) {
            capture_mouse_leave();
        } else {
            int32_t dx, dy;
            display_offsets(&dx, &dy);
            capture_mouse(e.a + dx + origin_x, e.b + dy + origin_y, e.c, 0, 0);
        }
        break;
    case INPUT_PAD_DOWN:
    case INPUT_PAD_UP:
        capture_pad_button(e.a - 1, e.b, e.kind == INPUT_PAD_DOWN);
        break;
    case INPUT_PAD_AXIS:
        capture_pad_axis(e.a - 1, e.b, e.c);
        break;
    }
}

void write_line(INPUT_KIND kind, int32_t a, int32_t b, int32_t c, const uint8_t *text,
                uint32_t length) {
    char line[16 + 4 * TYPED_QUEUE_SIZE + 16];
    size_t n = format_input_line(line, sizeof line, frame_number, kind, a, b, c, text, length);
    if (fwrite(line, 1, n, record_file) != n && !record_failed) record_failed = errno ? errno : EIO;
}

void mouse_line(int32_t down) {
    write_line(INPUT_MOUSE, mouse_seen.x, mouse_seen.y, down, nullptr, 0);
}

// Pad lines that give the same buttons and axes again (record lock held): true when written.
bool record_pads(const PAD_TAKEN *pads) {
    bool wrote = false;
    for (int p = 0; p < PAD_PLAYERS; p++) {
        for (int b = 0; b < PAD_NUMBER_COUNT; b++) {
            int steps[3];
            int n = key_replay_steps(pads[p].was_down >> b & 1, pads[p].pressed >> b & 1,
                                     pads[p].down >> b & 1, steps);
            for (int i = 0; i < n; i++)
                write_line(steps[i] ? INPUT_PAD_DOWN : INPUT_PAD_UP, p + 1, b, 0, nullptr, 0);
            wrote = wrote || n;
        }
        for (int a = 0; a < PAD_AXIS_COUNT; a++) {
            if (pads[p].axes[a] == axes_recorded[p][a]) continue;
            write_line(INPUT_PAD_AXIS, p + 1, a, pads[p].axes[a], nullptr, 0);
            axes_recorded[p][a] = pads[p].axes[a];
            wrote = true;
        }
    }
    return wrote;
}

// Lines that replayed at this frame give the same keys, mouse and pads again (record lock
// held). Player 1's pad holds keys too: its key lines come with its pad lines, and a replay
// holds them from both, as the run did.
bool record(const KEY_TAKEN &taken, const PAD_TAKEN *pads) {
    bool wrote = record_pads(pads);
    for (int k = 0; k < KEY_CODE_COUNT; k++) {
        int steps[3];
        int n = key_replay_steps(taken.was_down[k], taken.pressed[k], taken.down[k], steps);
        for (int i = 0; i < n; i++)
            write_line(steps[i] ? INPUT_DOWN : INPUT_UP, k, 0, 0, nullptr, 0);
        wrote = wrote || n;
    }
    if (taken.typed_count) {
        write_line(INPUT_TYPE, 0, 0, 0, taken.typed, uint32_t(taken.typed_count));
        wrote = true;
    }
    const MOUSE_SNAPSHOT &m = mouse_seen;
    if (m.pressed && m.x != OUTSIDE) {
        // A press within the frame: up (when down before), down, and up again unless held.
        if (mouse_recorded.down) mouse_line(0);
        mouse_line(1);
        if (!m.down) mouse_line(0);
        wrote = true;
    } else if (m.x != mouse_recorded.x || m.y != mouse_recorded.y ||
               m.down != mouse_recorded.down) {
        mouse_line(m.down);
        wrote = true;
    }
    mouse_recorded = m;
    if (wrote && fflush(record_file) != 0 && !record_failed) record_failed = errno ? errno : EIO;
    return wrote;
}

// The lines of frames from frame on, written before a rewind, are taken back (a file that
// cannot be cut, such as a pipe, keeps them).
void take_back_from(uint32_t frame) {
    size_t i = record_marks.size();
    while (i > 0 && record_marks[i - 1].frame >= frame) i--;
    if (i == record_marks.size()) return;
    const RECORD_MARK &m = record_marks[i];
    if (fflush(record_file) == 0 && ftruncate(fileno(record_file), m.offset) == 0 &&
        fseek(record_file, m.offset, SEEK_SET) == 0) {
        mouse_recorded = m.mouse;
        memcpy(axes_recorded, m.axes, sizeof axes_recorded);
    }
    record_marks.resize(i);
}

// The frame's lines, marked where they begin under a debugger.
void record_frame(const KEY_TAKEN &taken, const PAD_TAKEN *pads) {
    if (!input_log.taken) {
        record(taken, pads);
        return;
    }
    take_back_from(frame_number);
    RECORD_MARK mark;
    mark.frame = frame_number;
    mark.offset = ftell(record_file);
    mark.mouse = mouse_recorded;
    memcpy(mark.axes, axes_recorded, sizeof mark.axes);
    if (record(taken, pads) && mark.offset >= 0) record_marks.push_back(mark);
}

} // namespace

void set_raster_origin(int32_t x, int32_t y) {
    origin_x = x;
    origin_y = y;
}

void raster_origin(int32_t *x, int32_t *y) {
    *x = origin_x;
    *y = origin_y;
}

void input_set_script(const INPUT_SCRIPT *s) {
    script = s;
    script_next = 0;
}

void input_set_recording(FILE *file) {
    std::lock_guard<std::mutex> hold(record_lock);
    record_file = file;
    record_failed = 0;
    record_marks.clear();
    recording = file != nullptr;
}

int input_end_recording() {
    std::lock_guard<std::mutex> hold(record_lock);
    if (!record_file) return 0;
    if (fflush(record_file) != 0 && !record_failed) record_failed = errno ? errno : EIO;
    int failed = record_failed;
    record_file = nullptr;
    recording = 0;
    errno = failed;
    return failed ? -1 : 0;
}

void input_continue_across_loads(int on) {
    script_continues = on;
}

void input_reset() {
    if (!script_continues) {
        frame_number = 0;
        script_next = 0;
    }
    keyboard_reset();
    mouse_seen = {OUTSIDE, OUTSIDE, 0, 0};
    mouse_recorded = mouse_seen;
    gamepad_reset();
    memset(axes_recorded, 0, sizeof axes_recorded);
}

void input_set_log(const INPUT_LOG &l) {
    input_log = l;
}

const INPUT_LOG &input_log_hooks() {
    return input_log;
}

size_t input_taken_size() {
    return sizeof(INPUT_TAKEN);
}

void input_hand_over() {
    frame_number++;
    INPUT_TAKEN in;
    bool replayed = input_log.replay && input_log.replay(frame_number, &in);
    // A replayed frame's input holds its script events already.
    if (script)
        for (; script_next < script->count && script->events[script_next].frame <= frame_number;
             script_next++)
            if (!replayed) apply_event(script->events[script_next]);
    PAD_TAKEN *pads = in.pads;
    KEY_TAKEN &taken = in.keys;
    if (replayed) {
        gamepad_apply(pads);
    } else {
        gamepad_hand_over(pads); // before the keys: player 1's pad may have changed some
        take_keys(&taken);
        read_mouse(&in.mouse.x, &in.mouse.y, &in.mouse.down);
        in.mouse.pressed = take_mouse_presses() > 0;
        if (input_log.taken) input_log.taken(frame_number, &in);
    }
    keyboard_take(&taken);
    mouse_seen = in.mouse;
    // A replayed frame (the debugger going over frames again) was recorded when it first came:
    // the recording holds the run's one way through its frames.
    if (!replayed && recording.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(record_lock);
        if (record_file) record_frame(taken, pads);
    }
}

void mouse_snapshot(int32_t *x, int32_t *y, int32_t *down, int32_t *pressed) {
    *x = mouse_seen.x;
    *y = mouse_seen.y;
    *down = mouse_seen.down;
    *pressed = mouse_seen.pressed;
}

int builtin_mouse() {
    int32_t address[3];
    int r = take_arguments(3, address);
    if (r) return r;
    for (int i = 0; i < 3; i++)
        if (check_variable_address((uint32_t)address[i]) != 0) return RUN_OUTSIDE_VAR;
    int32_t x = mouse_seen.x, y = mouse_seen.y, down = mouse_seen.down;
    if (!recording.load(std::memory_order_relaxed) && !input_log.taken) read_mouse(&x, &y, &down);
    int32_t buttons = x != OUTSIDE && (down || mouse_seen.pressed);
    store_word((uint32_t)address[0], (uint32_t)x);
    store_word((uint32_t)address[1], (uint32_t)y);
    store_word((uint32_t)address[2], (uint32_t)buttons);
    return 0;
}

void install_input() {
    add_state_record("frame number", &frame_number, sizeof frame_number);
    add_state_record("script position", &script_next, sizeof script_next);
    add_state_record("mouse seen", &mouse_seen, sizeof mouse_seen);
    set_builtin(BUILTIN_MOUSE, builtin_mouse);
    install_keyboard();
    install_gamepad();
}
