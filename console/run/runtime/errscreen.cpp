// The run-time error screen: one line naming the error and the failing instruction, drawn
// with the ordinary video operations, shown until the stop request or 15 minutes have passed
// (headless: until the runner has displayed it); and the hand-over of a frame that native
// code on the VM thread drew (this screen, the studio).
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/text.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/process.h"
#include "console/win/win.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

static const int ERROR_PAPER = 28;
std::atomic<int> error_screen_shown{0};

static const std::chrono::minutes ERROR_SCREEN_TIME{15};

// Waiting for the frame clock is machine time: with virtual time it is counted as
// instructions (1 ms each turn), since none execute meanwhile; paced, the sleep is that time
// passing on the host clock. Waiting for the runner is not machine time: its take ends the
// wait at once, and the turn ends after 1 ms at the latest so that the caller looks at the
// stop request again.
static void pass_a_moment() {
    if (frame_waiting())
        wait_for_frame_taken_until(std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(1));
    else if (!machine.virtual_time)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        machine.instruction_count += INSTRUCTIONS_PER_MS;
}

void draw_error_screen(int code) {
    char line[160];
    int length = format_error_line(line, sizeof line, machine.instruction_start, code);
    video_screen(FRAME_WIDTH, 8);
    text_font(8, 8);
    for (int g = 0; g < 256; g++) glyph_reset(g);
    text_at(0, 0);
    video_ink(0);
    video_paper(ERROR_PAPER);
    text_print(reinterpret_cast<const uint8_t *>(line), uint32_t(length));
    for (int s = 0; s < SPRITE_COUNT; s++) sprite_set_on(s, 0);
}

void hand_over_native_frame(void (*while_waiting)()) {
    // A frame half composed before would miss what was drawn in its top rows.
    frame_restart();
    // 480 row steps and 128 sprite steps, then the hand-over, which may wait.
    for (int step = 0; !stop_request.load() && compose_step() != 0; step++)
        if (step >= FRAME_HEIGHT + SPRITE_COUNT) {
            if (while_waiting) while_waiting();
            pass_a_moment();
        }
}

void show_error_screen(int code) {
    print_run_error(code);
    std::fflush(stderr);
    draw_error_screen(code);
    hand_over_native_frame();
    while (!stop_request.load() && frame_waiting()) pass_a_moment();
    error_screen_shown = 1;
    video_signal(SIGNAL_WAKE);
    if (!win_windows_available()) return;
    wait_for_stop_request_until(std::chrono::steady_clock::now() + ERROR_SCREEN_TIME);
}
