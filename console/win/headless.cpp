// The headless backend: the layer without a display. The desktop, the frame and the main
// window exist only as numbers, painting goes into the client picture (for whoever asked to
// look at it), boxes go to stderr.
#include "console/win/layer.h"

#include <cstdio>
#include <unistd.h>

namespace {

// A desktop and a window frame of fixed size, so that outer and client sizes differ as they
// do on a real desktop.
constexpr int DESKTOP_WIDTH = 1280, DESKTOP_HEIGHT = 1024;
constexpr int BORDER = 4, CAPTION = 20;

int window_width = 0, window_height = 0;

void work_area(int *x, int *y, int *width, int *height) {
    *x = 0;
    *y = 0;
    *width = DESKTOP_WIDTH;
    *height = DESKTOP_HEIGHT;
}

void border_sizes(int *left, int *top, int *right, int *bottom) {
    *left = *right = *bottom = BORDER;
    *top = BORDER + CAPTION;
}

void minimum_size(int *width, int *height) {
    *width = 1;
    *height = 1;
}

void set_title(const char *) {}

void place_window(int x, int y, int width, int height, int, int) {
    int resized = width != window_width || height != window_height;
    window_width = width;
    window_height = height;
    capture_geometry(x, y, width, height, resized);
}

void show_window() {}

void invalidate(const DIRTY_RECT *rects, int count) {
    if (!client_picture_kept) return; // no one looks at it (see keep_client_picture)
    std::lock_guard<std::mutex> hold(object_lock);
    for (int i = 0; i < count; i++)
        paint(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, nullptr);
}

void set_cursor(int) {}

void show_message_box(const char *, const char *, int) {}

[[noreturn]] void end_process(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

} // namespace

const WIN_BACKEND headless_backend = {
    "headless",  work_area,  border_sizes, minimum_size,     set_title,   place_window,
    show_window, invalidate, set_cursor,   show_message_box, end_process,
};
