// The runner's loop step (see runner.h), on the GUI thread: the one loop of `run`'s window and
// of the web page's canvas.
#include "console/run/runtime/runner.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/saved.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

void runner_start(const RUNNER *r) {
    int32_t w, h;
    open_console_window(r->title(), &w, &h);
}

namespace {

// The end of the application, when it came with a frame: kept for the next step, so that the
// runner looks at that last frame (captures, limits) before it ends.
unsigned held = 0;

} // namespace

RUNNER_RESULT runner_step(const RUNNER *r, int wait) {
    RUNNER_EVENTS e = window_events(wait && !held);
    e.signals |= held;
    held = 0;
    if (e.escape) return RUNNER_ESCAPE;
    bool ended = (e.signals & SIGNAL_END) && !machine_running();
    if (ended && (e.signals & SIGNAL_FRAME) && frame_waiting()) {
        held = SIGNAL_END;
        e.signals &= ~(SIGNAL_END | SIGNAL_SCREEN);
    }
    // The window follows the screen before the frame is taken: a step takes one frame at most,
    // so that the runner looks at its limits after each.
    if (e.signals & (SIGNAL_SCREEN | SIGNAL_END)) {
        // An end signal while an application runs belongs to the one before it (live reload).
        if (machine_running()) {
            runner_start(r);
        } else if (e.signals & SIGNAL_END) {
            if (!r->keep_ended) return RUNNER_APPLICATION_ENDED;
            display_frame(r->show); // the last frame stays on the screen
        }
    }
    if (e.signals & SIGNAL_FRAME) {
        if (display_frame(r->show) && r->frame_taken) r->frame_taken();
        saved_flush(); // at most one write a frame
    }
    return RUNNER_GOES_ON;
}
