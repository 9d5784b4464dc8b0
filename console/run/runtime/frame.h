// Frame composition on the VM thread and its hand-over to the runner, which shows the
// changed parts of each frame in the raster window.
#pragma once
#include <atomic>
#include <cstdint>

// The frame clock: counts and counts per second. Machine time in fast mode, else the steady
// clock. Tests may replace it.
struct FRAME_CLOCK {
    uint64_t (*now)();
    uint64_t frequency;
};
extern FRAME_CLOCK frame_clock;

// Called by video_init: buffers, counters, the shown copy painted white, the clock chosen.
void frame_reset();
// Nothing in the frame buffers is known any more: the next composition copies every row, the
// collision buffer is clear, the next frame goes to the window whole (the load; a debugger's
// restore, which keeps no buffers since at the start of a frame they follow from the plane and
// the sprites). VM thread.
void frame_buffers_forgotten();
// True while nothing of the next frame is composed yet (right after a hand-over). VM thread.
bool frame_at_start();
// Starts the frame under composition again from its first row (the frame-ready state and the
// clock are kept).
void frame_restart();
// One step of composition: 1 while the frame is not finished, 0 when it was handed over.
int compose_step();
// Application thread: shows a waiting frame (full = 0) or repaints everything (full = 1) in
// raster window id (0: no window; the frame is consumed all the same).
void display_frame(int id, int full);

// Nanoseconds of the frame clock (machine time) at which the frame in the shown copy was
// handed over, and the palette that its last display used (for recordings of what the window
// shows; application thread).
uint64_t shown_frame_time();
const uint32_t *shown_palette();
// The screen's width and height at the hand-over of the frame in the shown copy (0 x 0 before
// any): the picture that frame makes, whatever window took it (one built before a screen
// change that the runner has not followed yet takes the frames meanwhile).
void shown_screen_size(int32_t *width, int32_t *height);

// Paced runs without a window where nothing on the runner's side looks at each frame (no
// screenshot, recording or frame limit): on = 1, the VM thread takes its frames into the shown
// copy itself and hands over to the runner only a frame after which saved memory changed (to
// be written), sparing it a wake-up a frame. Set before the load.
void frame_taken_by_machine(int on);
// Paced runs with a window: id != 0, the VM thread shows its frames in raster window id itself
// while the runner lends it the window layer (waiting in get_event), and hands over to the
// runner a frame that comes while the runner is busy, or after which saved memory changed;
// 0: every frame goes to the runner. Runner, holding the layer (see lend_layer_in_waits).
void frame_shown_by_machine(int id);

// Fast mode: how a hand-over waits until the runner has taken the frame before it; a VM thread
// sleeps, a runner on the same thread (the web page) shows the frame right there.
extern void (*frame_wait_for_runner)();

// VM thread, for native code in place of an application (the error screen, the studio): hands
// the plane over as one frame, as sync does, waiting for the frame clock as machine time
// (counted as instructions when the machine's time follows them) and for the runner (errscreen.cpp).
void hand_over_native_frame();

// The screen's offset inside the raster window, for the mouse.
void display_offsets(int32_t *x, int32_t *y);
// 1 while a finished frame waits for the runner.
int frame_waiting();
// Number of frames the runner has taken since the process started.
uint64_t frames_displayed();

// The frame buffers, exposed for tests and the error screen.
extern uint8_t *front_buffer;
extern uint8_t *shown_copy;
extern uint8_t *compose_buffer;
extern uint8_t *collision_buffer;

// The window layer operations display_frame uses (replaceable by tests).
struct FRAME_OUTPUT {
    void (*get_resolution)(int *width, int *height, int id);
    void (*raster)(int x, int y, int width, int height, const void *pixels, int id);
    // Around the rasters of one display: begin 1, then 0 (may be null).
    void (*batch)(int begin);
};
extern FRAME_OUTPUT frame_output;
