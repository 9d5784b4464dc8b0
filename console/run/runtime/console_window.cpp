// The console window for the application's current screen, opened the same way by `run` and
// by the web page's runner.
#include "console/run/runtime/console_window.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/video.h"
#include "console/win/win.h"

int open_console_window(const char *title, int32_t *width, int32_t *height) {
    int32_t w, h;
    screen_size(&w, &h);
    *width = w;
    *height = h;
    int X, Y, W, H, l, t, r, b;
    screen_work_area(&X, &Y, &W, &H);
    set_font("Arial", 18);
    frame_border_sizes(&l, &t, &r, &b);
    int ow = w + l + r, oh = h + t + b;
    create_screen(W / 2 - ow / 2 + X, H / 2 - oh / 2 + Y, ow, oh, title);
    int id = 0;
    if (w != 0 && h != 0) {
        create_window(0, 0, w, h, 1000);
        id = 1000;
    }
    set_raster_origin(0, 0);
    set_busy_cursor(0);
    display_frame(id, 1);
    return id;
}
