// Frames on their way to the screen: composition on the VM thread (compose.cpp), the
// hand-over through three frame slots with one signal to the runner (handover.cpp), and the
// display of each frame taken on the GUI thread (display.cpp).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

// The frame clock: counts and counts per second. Machine time in fast mode, else the steady
// clock. Tests may replace it.
struct FRAME_CLOCK {
    uint64_t (*now)();
    uint64_t frequency;
};
extern FRAME_CLOCK frame_clock;

// ---- composition (VM thread) ----

// Called by video_init: slots, counters, the shown copy painted white, the clock chosen.
void frame_reset();
// Nothing in the frame slots is known any more: the next composition copies every row and the
// collision buffer is clear (the load; a debugger's restore, which keeps no slots since at the
// start of a frame they follow from the plane and the sprites). VM thread.
void frame_buffers_forgotten();
// True while nothing of the next frame is composed yet (right after a hand-over). VM thread.
bool frame_at_start();
// Starts the frame under composition again from its first row (the hand-over state and the
// clock are kept).
void frame_restart();
// One step of composition: 1 while the frame is not finished, 0 when it was handed over.
int compose_step();

// ---- the hand-over (handover.cpp) ----

// The screen's size and alignments, as a frame was composed for them: a frame is shown in its
// own place, whatever the application has set since for the next one.
struct SCREEN_PLACE {
    int width, height, vertical, horizontal;
};
SCREEN_PLACE current_place();

// A frame slot: 640 x 480 colour indexes with the palette, the screen place and the frame
// clock counts of its hand-over.
struct FRAME_SLOT {
    uint8_t *pixels;
    uint32_t palette[256];
    SCREEN_PLACE place;
    int64_t time;
    bool counted; // frames_displayed counted it at the hand-over (frame_taken_by_machine)
};

// VM thread: the buffer composition writes (its slot's pixels).
extern uint8_t *compose_buffer;
extern uint8_t *collision_buffer;
// VM thread: the composed frame becomes the ready one (a ready frame not yet taken is
// replaced), the input for the next frame is taken, the runner gets SIGNAL_FRAME, and
// compose_buffer is the next slot to compose into.
void hand_over_frame(int64_t now);
// Loader, before the machine runs: no frame is ready, composition starts in the first slot.
void handover_reset();
// The slot (0..2) whose pixels are buffer; composition keeps what each slot holds.
int slot_of(const uint8_t *buffer);
// GUI thread: the frame that waits, the runner's until its next take; null when none waits.
const FRAME_SLOT *take_frame();
// 1 while a handed-over frame waits for the runner (any thread).
int frame_waiting();
// VM thread: blocks until no frame waits for the runner (its take wakes the wait) or until
// deadline; true when none waits.
bool wait_for_frame_taken_until(std::chrono::steady_clock::time_point deadline);
// Fast mode: how a hand-over waits until the runner has taken the frame before it; a VM thread
// sleeps, a runner on the same thread (the web page) shows the frame right there.
extern void (*frame_wait_for_runner)();
// Paced runs without a window where nothing on the runner's side looks at each frame (no
// screenshot, recording or frame limit): on = 1, the runner is handed only a frame after which
// saved memory changed (to be written), sparing it a wake-up a frame. Set before the load.
void frame_taken_by_machine(int on);
// VM thread, for native code in place of an application (the error screen, the studio): hands
// the plane over as one frame, as sync does, waiting for the frame clock as machine time
// (counted as instructions when the machine's time follows them) (errscreen.cpp). While it
// waits, while_waiting (if given) runs at every turn of the wait, about once a millisecond.
void hand_over_native_frame(void (*while_waiting)() = nullptr);
// Number of frames taken since the process started (by the runner, or counted at the hand-over
// while frame_taken_by_machine is on).
uint64_t frames_displayed();

// ---- the display (GUI thread) ----

// Takes the frame waiting, if any, into the shown copy and, when show is 1, shows what changed
// in the window (all of it after a change of colours or of place). 1 when a frame was taken.
int display_frame(int show);
// Builds the window for the application's current screen (titled title, 8-bit set) and shows
// the shown copy in it whole, in the current place (a frame that waits is left to
// display_frame). The screen size it was built for goes to *width and *height.
void open_console_window(const char *title, int32_t *width, int32_t *height);

// The shown copy: the last frame taken, 640 x 480 colour indexes.
extern uint8_t *shown_copy;
// Nanoseconds of the frame clock (machine time) at which the frame in the shown copy was
// handed over, and its palette (for recordings of what the window shows).
uint64_t shown_frame_time();
const uint32_t *shown_palette();
// The screen's width and height at the hand-over of the frame in the shown copy (0 x 0 before
// any): the picture that frame makes, whatever window took it.
void shown_screen_size(int32_t *width, int32_t *height);
// The screen's offset inside the window's picture, for the mouse (any thread).
void display_offsets(int32_t *x, int32_t *y);
