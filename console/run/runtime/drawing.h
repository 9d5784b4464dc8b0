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
// Stamps one frame (the rows at frame, laid out as block's) with its top-left pixel at (x, y),
// cut to the plane, as draw_image does; the caller marks the rows with plane_rows_touched.
// False when it lies wholly off the plane.
struct IMAGE_BLOCK;
bool stamp_frame(int64_t x, int64_t y, const IMAGE_BLOCK &block, const uint8_t *frame);
// Marks plane rows first..last (any values, cut to the plane) as written.
void plane_rows_touched(int64_t first, int64_t last);
// The colour index at (x, y), -1 outside the plane.
int draw_point(int32_t x, int32_t y);

// Tile maps (tile_map.cpp): a map block is width (1..255), height (1..255), then the cells row
// by row. Each gives 0 or a run-time error code (RUN_INDEX_OUT_OF_RANGE for a bad map or image
// address, RUN_BAD_ARGUMENT for a cell value outside 0..255).
int map_get(uint32_t map, int32_t cx, int32_t cy, int32_t *value);
int map_set(uint32_t map, int32_t cx, int32_t cy, int32_t value);
int draw_map(uint32_t map, uint32_t tiles, int32_t cx, int32_t cy, int32_t cw, int32_t ch,
             int32_t x, int32_t y, uint32_t colours);
