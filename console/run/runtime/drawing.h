// Drawing by the pixel on the video plane: plot, point, line, rect, box, circle, disc and
// draw_image. Any coordinates are allowed; everything is cut to the 672 x 512 plane.
#pragma once
#include <cstdint>

// Each gives 0 or a run-time error code (RUN_BAD_ARGUMENT for a colour outside 0..255,
// RUN_INDEX_OUT_OF_RANGE for a bad image).
int draw_plot(int32_t x, int32_t y, int32_t c);
int draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c);
int draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c);
int draw_box(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c);
int draw_circle(int32_t x, int32_t y, int32_t r, int32_t c);
int draw_disc(int32_t x, int32_t y, int32_t r, int32_t c);
int draw_image(int32_t x, int32_t y, uint32_t image, uint32_t colours);
// The colour index at (x, y), -1 outside the plane.
int draw_point(int32_t x, int32_t y);
