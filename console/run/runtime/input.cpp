// The `mouse` built-in: the pointer in screen pixels (-32000 while it is outside the window)
// and whether any button is down, read from the window layer without waiting.
#include "console/run/runtime/input.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

#include <atomic>

namespace {
std::atomic<int32_t> origin_x{0}, origin_y{0};
constexpr int32_t OUTSIDE = -32000;
} // namespace

void set_raster_origin(int32_t x, int32_t y) {
    origin_x = x;
    origin_y = y;
}

void raster_origin(int32_t *x, int32_t *y) {
    *x = origin_x;
    *y = origin_y;
}

int builtin_mouse() {
    int32_t address[3];
    int r = take_arguments(3, address);
    if (r) return r;
    for (int i = 0; i < 3; i++)
        if (check_variable_address((uint32_t)address[i]) != 0) return RUN_OUTSIDE_VAR;
    int px, py, left, middle, right;
    mouse_position(&px, &py);
    mouse_buttons(&left, &middle, &right);
    int32_t x = OUTSIDE, y = OUTSIDE, buttons = 0;
    if (px != -1 || py != -1) {
        int32_t dx, dy;
        display_offsets(&dx, &dy);
        x = px - dx - origin_x;
        y = py - dy - origin_y;
        buttons = left || middle || right;
    }
    store_word((uint32_t)address[0], (uint32_t)x);
    store_word((uint32_t)address[1], (uint32_t)y);
    store_word((uint32_t)address[2], (uint32_t)buttons);
    return 0;
}

void install_input() {
    set_builtin(BUILTIN_MOUSE, builtin_mouse);
}
