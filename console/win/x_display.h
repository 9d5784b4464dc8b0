// Pictures straight to an X11 window over a display connection of the application thread's
// own: a frame's changed areas go to the display server as they are painted, without a wake-up
// of the GUI thread or a round trip to the server. libxcb is opened at run time.
#pragma once
#include <cstdint>

// Connects to the display and checks that window takes pixels as 0x00RRGGBB words (24 bits in
// 32, least significant byte first). 0, or -1 (nothing is left open then). One connection per
// process, used by the application side of the layer (one thread at a time).
int x_display_open(uint32_t window);
// 1 while the connection is open and has had no error.
int x_display_ready();
// Sends the width x height pixels at (x, y) of a picture whose rows are stride pixels apart,
// each as scale x scale window pixels, to window position (wx, wy). 0, or -1 when the
// connection failed (it is then closed).
int x_display_put(const uint32_t *picture, int stride, int x, int y, int width, int height,
                  int scale, int wx, int wy);
// Hands what was put to the server; reads (and drops) what the server sent back. 0 or -1.
int x_display_flush();
