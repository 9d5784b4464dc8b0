// The runner's loop step, shared by `run` and the web page: what the window's events and the
// runner's signals do (frames shown, a window for a new screen, the end of the application,
// Esc). GUI thread.
#pragma once

enum RUNNER_RESULT { RUNNER_GOES_ON, RUNNER_APPLICATION_ENDED, RUNNER_ESCAPE };

struct RUNNER {
    const char *(*title)(); // the window's title now (8-bit set)
    int show;               // frames go to the window (0: headless, into the shown copy only)
    int keep_ended;         // an application that ended stays on the screen (watching, the page)
    void (*frame_taken)();  // after each frame taken (may be null)
};

// Opens the window for the application's screen.
void runner_start(const RUNNER *r);
// Serves the window's events and the signals once: waiting for them when wait is 1, else only
// what is there. Saved memory is written after each frame (at most once a frame).
RUNNER_RESULT runner_step(const RUNNER *r, int wait);
