// Windows as the X server has them, for the tests that run under a virtual X server: a
// window's pixels (XGetImage) and size.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

// The top-left w x h pixels of window as 0xRRGGBB, row by row; empty when unreadable.
inline std::vector<uint32_t> read_x_window(Display *d, Window window, int w, int h) {
    std::vector<uint32_t> out;
    XImage *image = XGetImage(d, window, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!image) return out;
    auto channel = [](unsigned long v, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, shift++;
        return (uint32_t)(((v >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned long p = XGetPixel(image, x, y);
            out.push_back(channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                          channel(p, image->blue_mask));
        }
    XDestroyImage(image);
    return out;
}

// The window's size; false when the server does not know the window.
inline bool x_window_size(Display *d, Window window, int *w, int *h) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a)) return false;
    *w = a.width;
    *h = a.height;
    return true;
}
