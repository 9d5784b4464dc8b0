// The least a paced display costs on this machine: a window of 640 x 480 that gets one piece of
// 18 x 18 pixels 60 times a second (a sleep to each frame's time, the request, one write), and
// nothing else. window_scale.py runs it beside `run` for the cost that no console can go below.
// Usage: display_floor SECONDS (DISPLAY names the server).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    // A server that has just let go of the clients before may refuse one for a moment.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    for (int attempt = 0; attempt < 20 && xcb_connection_has_error(c); attempt++) {
        xcb_disconnect(c);
        timespec pause = {0, 100000000};
        nanosleep(&pause, nullptr);
        c = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "display_floor: no display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_flush(c);
    static uint32_t pixels[18 * 18];
    timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (int frame = 0; frame < seconds * 60; frame++) {
        due.tv_nsec += 16666667;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            due.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        for (int i = 0; i < 18 * 18; i++) pixels[i] = (uint32_t)(frame * 997 + i) & 0xFFFFFF;
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 18, 18, (int16_t)(frame % 600),
                      (int16_t)(frame % 440), 0, screen->root_depth, sizeof pixels,
                      (const uint8_t *)pixels);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return 0;
}
