// Tile maps: map_get, map_set and draw_map on map blocks (a data block of width, height and
// width x height cell bytes, row by row) whose cells name frames of a tile image. Runs on the
// VM thread like every built-in. draw_map visits only the cells that lie in the map and cross
// the plane, so any cell range and position cost no more than the cells shown.
#include "console/run/runtime/drawing.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include <algorithm>

namespace {

struct MAP_BLOCK {
    int64_t width, height;
    uint8_t *cells; // row by row
};

// The map block at address map: 0, or RUN_INDEX_OUT_OF_RANGE when it does not lie wholly in
// the image and data blocks or has a width or height of 0.
int map_block(uint32_t map, MAP_BLOCK *out) {
    if (!machine.memory) return RUN_INDEX_OUT_OF_RANGE;
    uint64_t start = map, end = machine.data_end;
    if (start < machine.string_constant_end || start + 2 > end) return RUN_INDEX_OUT_OF_RANGE;
    uint8_t *header = machine.memory + map;
    if (header[0] == 0 || header[1] == 0) return RUN_INDEX_OUT_OF_RANGE;
    if (start + 2 + uint64_t(header[0]) * header[1] > end) return RUN_INDEX_OUT_OF_RANGE;
    *out = {header[0], header[1], header + 2};
    return 0;
}

bool inside(const MAP_BLOCK &m, int64_t cx, int64_t cy) {
    return cx >= 0 && cx < m.width && cy >= 0 && cy < m.height;
}

int64_t floor_div(int64_t a, int64_t b) { // b > 0
    int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

int64_t ceil_div(int64_t a, int64_t b) { // b > 0
    int64_t q = a / b;
    return q * b < a ? q + 1 : q;
}

// The cells first..last - 1 of a run of count cells starting at map cell c, the first drawn at
// pixel p, cell size s, that lie in the map (size cells) and cross the plane (plane pixels).
struct CELL_RANGE {
    int64_t first, last;
};
CELL_RANGE visible_cells(int64_t c, int64_t count, int64_t p, int64_t s, int64_t size,
                         int64_t plane) {
    CELL_RANGE r;
    // Cell i covers pixels p + i s .. p + (i + 1) s - 1.
    r.first = std::max({int64_t(0), -c, floor_div(-p, s)});
    r.last = std::min({count, size - c, ceil_div(plane - p, s)});
    return r;
}

} // namespace

int map_get(uint32_t map, int32_t cx, int32_t cy, int32_t *value) {
    MAP_BLOCK m;
    int r = map_block(map, &m);
    if (r) return r;
    *value = inside(m, cx, cy) ? m.cells[int64_t(cy) * m.width + cx] : 0;
    return 0;
}

int map_set(uint32_t map, int32_t cx, int32_t cy, int32_t value) {
    MAP_BLOCK m;
    int r = map_block(map, &m);
    if (r) return r;
    if (uint32_t(value) > 255) return RUN_BAD_ARGUMENT;
    if (!inside(m, cx, cy)) return 0;
    synth_before_poke(); // a sound may read the same bytes
    m.cells[int64_t(cy) * m.width + cx] = uint8_t(value);
    return 0;
}

// The image block does not record its frame count: the frames are those that lie wholly in
// the image and data blocks from the image on.
int draw_map(uint32_t map, uint32_t tiles, int32_t cx, int32_t cy, int32_t cw, int32_t ch,
             int32_t x, int32_t y, uint32_t colours) {
    MAP_BLOCK m;
    IMAGE_BLOCK block;
    int r = map_block(map, &m);
    if (r) return r;
    if (image_block(tiles, colours, &block) != 0) return RUN_INDEX_OUT_OF_RANGE;
    if (cw <= 0 || ch <= 0) return 0;
    int64_t frame_size = int64_t(block.width * block.depth / 8) * block.height;
    int64_t frames = (int64_t(machine.data_end) - (int64_t(tiles) + 4)) / frame_size;
    int64_t fw = block.width, fh = block.height;
    CELL_RANGE across = visible_cells(cx, cw, x, fw, m.width, PLANE_WIDTH);
    CELL_RANGE down = visible_cells(cy, ch, y, fh, m.height, PLANE_HEIGHT);
    if (across.first >= across.last || down.first >= down.last) return 0;
    for (int64_t j = down.first; j < down.last; j++) {
        const uint8_t *row = m.cells + (cy + j) * m.width + cx;
        for (int64_t i = across.first; i < across.last; i++) {
            int64_t v = row[i];
            if (v >= frames) continue;
            stamp_frame(x + i * fw, y + j * fh, block, block.bitmap + v * frame_size);
        }
    }
    plane_rows_touched(y + down.first * fh, y + down.last * fh - 1);
    return 0;
}

// ---- built-in entries ----

static int builtin_map_get() {
    int32_t a[3];
    int r = stack_needs(3);
    if (r) return r;
    for (int i = 0; i < 3; i++) a[i] = stack_int(uint32_t(2 - i));
    int32_t value = 0;
    r = map_get(uint32_t(a[0]), a[1], a[2], &value);
    if (r) return r;
    leave_result(3, uint32_t(value), 0);
    return 0;
}

static int builtin_map_set() {
    int32_t a[4];
    int r = take_arguments(4, a);
    return r ? r : map_set(uint32_t(a[0]), a[1], a[2], a[3]);
}

static int builtin_draw_map() {
    int32_t a[9];
    int r = take_counted_arguments(8, 9, a);
    return r ? r
             : draw_map(uint32_t(a[0]), uint32_t(a[1]), a[2], a[3], a[4], a[5], a[6], a[7],
                        uint32_t(a[8]));
}

void install_tile_map() {
    set_builtin(BUILTIN_MAP_GET, builtin_map_get);
    set_builtin(BUILTIN_MAP_SET, builtin_map_set);
    set_builtin(BUILTIN_DRAW_MAP, builtin_draw_map);
}
