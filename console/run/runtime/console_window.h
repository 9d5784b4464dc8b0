// The console window as a runner builds it for the application's current screen: a main
// window whose client area has the screen's size, centred in the work area, and the raster
// window that display_frame paints.
#pragma once
#include <cstdint>

// Opens the screen titled title (8-bit set) and shows the current frame in it whole: the id
// of the raster window, or 0 for a screen of no size (then there is none). The screen size it
// was built for goes to *width and *height (the application may change it meanwhile).
int open_console_window(const char *title, int32_t *width, int32_t *height);
