// Input for applications: the `mouse` built-in and the raster window's origin inside the
// client area, which the runner sets after it builds the console window.
#pragma once
#include <cstdint>

// Raster window origin in client pixels; written by the runner, read by the VM thread.
void set_raster_origin(int32_t x, int32_t y);
void raster_origin(int32_t *x, int32_t *y);

// Built-in 30, mouse(x variable, y variable, buttons variable): 0, -9 or -12.
int builtin_mouse();
