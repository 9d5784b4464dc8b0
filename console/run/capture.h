// What the runner keeps of the console window: PNG pictures (the --screenshot file and F12
// screenshots) and animated GIF recordings (--record-gif and F9), named after the source.
#pragma once
#include <cstdint>

struct PICTURE {
    uint8_t *pixels; // raster pixels, 4 bytes each
    int width, height;
};

// The shown copy's width x height pixels at its origin in the colours given, as a picture of
// its own (malloc'ed; none, 0 x 0, when that fails or the size is none or beyond the frame):
// what a window of that screen shows of the last frame taken.
PICTURE picture_of_shown_copy(int width, int height, const uint32_t *palette);

// Before the run: F12 and F9 files go next to source; record_gif (may be null) is recorded
// from the first frame on; fast: machine time follows the instruction count; title: the main
// window's. Installs the window key handler.
void capture_start(const char *source, const char *record_gif, int fast, const char *title);
// The main window's title, marked while a recording runs.
const char *capture_title();
// GUI thread, after every event and display: carries out F12 and F9 and records the
// last frame taken when it is new.
void capture_serve();
// 1 while a recording takes the frames (each one reaches the runner), else 0.
int capture_recording();
// At the end of the run: a recording still running ends, at end_ns of machine time when that
// is known (the --seconds limit; else 0). 0, or -1 when it failed to write.
int capture_finish(uint64_t end_ns);
