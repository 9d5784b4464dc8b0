// Input for applications: the `mouse` built-in, the screen's origin inside the window's picture
// (0, 0: the window is built for the screen), and the input hand-over of
// every frame (script events, latched keys and buttons, the recording).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct INPUT_SCRIPT;
struct KEY_TAKEN;

// Raster window origin in client pixels; written by the runner, read by the VM thread.
void set_raster_origin(int32_t x, int32_t y);
void raster_origin(int32_t *x, int32_t *y);

// Built-in 30, mouse(x variable, y variable, buttons variable): 0, -9 or -12.
int builtin_mouse();

// VM thread, at every frame hand-over: applies the script's events of this frame, takes the
// keys and buttons collected since the last hand-over into the snapshot the application reads
// and writes what was taken to the recording.
void input_hand_over();
// A new load: frame count 0, nothing held or typed (frame_reset calls it).
void input_reset();
// Runner, before the first load: on = 1, a new load keeps the script's frame count and place,
// so that one script drives a run whose machine is loaded again on the way (the studio and
// the application it runs).
void input_continue_across_loads(int on);
// Runner, before the load: the events to play (kept by the caller for the whole run; null:
// none), and where to record every input that took effect (null: nowhere). While recording,
// `mouse` reports the pointer as the last hand-over saw it, so that a replay sees the same.
void input_set_script(const INPUT_SCRIPT *script);
void input_set_recording(FILE *file);
// Writes out what was recorded and stops recording (the stream stays open): 0, or -1 with
// errno set to why the first write failed.
int input_end_recording();

// What one hand-over took from the window: pads, keys and the mouse. A debugger keeps it for
// each frame (taken), and gives it back when the machine runs that frame again (replay: true
// with *input set; the window's input then waits for the next frame that is not replayed).
// While a log is set, `mouse` reports the pointer as the last hand-over saw it, as while
// recording. The bot messages the machine takes from outside (bot.cpp) are kept too, by their
// number (the machine counts the messages it takes) and the instruction count at which the machine took each:
// message_taken records one from the channel; message_replay gives message number again: 1
// with *text once the machine has reached its instruction; 0 when none is to be taken now (the
// log holds it but the machine has not reached its instruction, or a replay has come to the
// log's end: the channel's messages wait); -1 when the log is through and the channel's next
// message is the one to take. VM thread (bot.cpp reads the hooks with input_log_hooks); null
// hooks: none.
struct INPUT_TAKEN;
struct INPUT_LOG {
    void (*taken)(uint32_t frame, const INPUT_TAKEN *input);
    bool (*replay)(uint32_t frame, INPUT_TAKEN *input);
    void (*message_taken)(uint64_t number, uint64_t count, const std::string &text);
    int (*message_replay)(uint64_t number, uint64_t count, std::string *text);
};
void input_set_log(const INPUT_LOG &log);
const INPUT_LOG &input_log_hooks();
// Its size, for the debugger's copies.
size_t input_taken_size();

// gamepad.cpp: the pads of the four players (VM thread). The hand-over takes them into what
// pad and pad_axis read and gives what it took (for the recording); gamepad_apply makes taken
// pads the ones read (a replayed frame's).
struct PAD_TAKEN;
void gamepad_hand_over(PAD_TAKEN *taken);
void gamepad_apply(const PAD_TAKEN *taken);
void gamepad_reset();
void install_gamepad();

// VM thread, for native code in place of an application (the studio): the mouse as the last
// hand-over saw it (x, y in screen pixels, INPUT_OUTSIDE outside; a button down; pressed
// during the frame before), and the key snapshot (keyboard.cpp), whose typed characters the
// reader takes with snapshot_next_typed.
void mouse_snapshot(int32_t *x, int32_t *y, int32_t *down, int32_t *pressed);
struct KEY_SNAPSHOT;
KEY_SNAPSHOT *key_snapshot();

// keyboard.cpp: the key snapshot (VM thread).
void install_keyboard();
void keyboard_reset();
void keyboard_take(const KEY_TAKEN *taken);
