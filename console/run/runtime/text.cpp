// Text on the video plane: cell geometry and cursor, print, glyph drawing with scaling to the
// cell size, and glyphs defined from image blocks of the data zone.
#include "console/run/runtime/text.h"
#include "console/run/runtime/video.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"

// Draws text as opaque glyph cells on the video plane. A print request passes from its built-in to
// text_print, which walks the cursor along one row and has draw_glyph scale each glyph to the
// current cell size. Glyph records hold only sizes and pointers, into the built-in font or into
// machine memory, so the bitmap is read afresh at each draw. Geometry, cursor, colours and glyphs
// all live in the shared video state, which video_init must have set up first.
void text_reset_geometry() {
    video.cell_width_shift = 4;
    video.cell_height_shift = 4;
    video.columns = PLANE_WIDTH >> 4;
    video.rows = PLANE_HEIGHT >> 4;
    video.cursor_column = 0;
    video.cursor_row = 0;
}

void glyph_reset(int code) {
    GLYPH &glyph = video.glyphs[code & 0xFF];
    glyph.width_code = 3;
    glyph.height_code = 3;
    glyph.depth = 1;
    // Eight bytes per glyph, one for each row: code 65 starts at byte 520.
    glyph.bitmap = builtin_font + 8 * (code & 0xFF);
    // Only a placeholder: at depth 1 a pixel is either 0 or the highest value, so draw_glyph never
    // reads this table.
    glyph.colours = builtin_font;
}

// The code is masked to 0..255, but column and row are not checked: callers must keep them inside
// video.columns and video.rows, or the writes leave the plane.
void draw_glyph(int code, int column, int row) {
    const GLYPH &glyph = video.glyphs[code & 0xFF];
    int wshift = video.cell_width_shift, hshift = video.cell_height_shift;
    int cell_w = 1 << wshift, cell_h = 1 << hshift;
    int depth = glyph.depth;
    int row_bytes = ((1 << glyph.width_code) * depth) >> 3;
    int highest = (1 << depth) - 1;
    uint8_t ink = video.ink, paper = video.paper;
    uint8_t *out = video_plane + (row << hshift) * PLANE_WIDTH + (column << wshift);
    plane_rows_written(row << hshift, cell_h);
    for (int y = 0; y < cell_h; y++, out += PLANE_WIDTH) {
        // (y * Gh) / H with both sizes powers of two.
        int gy = (y << glyph.height_code) >> hshift;
        const uint8_t *bits = glyph.bitmap + gy * row_bytes;
        for (int x = 0; x < cell_w; x++) {
            // Scaling picks the nearest lower source pixel. An 8-wide glyph in a 16-wide cell
            // shows each pixel twice (x = 5 gives 2); a 32-wide one in an 8-wide cell shows every
            // fourth.
            int gx = (x << glyph.width_code) >> wshift;
            int bit = gx * depth;
            int v = (bits[bit >> 3] >> (8 - depth - (bit & 7))) & highest;
            uint8_t colour;
            // Unlike in sprites, value 0 is painted, in the paper colour, so a glyph replaces all
            // that its cell held before.
            if (v == 0)
                colour = paper;
            else if (depth == 8)
                colour = uint8_t(v);
            else if (v == highest)
                colour = ink;
            else
                colour = glyph.colours[v - 1];
            out[x] = colour;
        }
    }
}

static int size_shift(int32_t size) {
    // 0 means an unsupported size; callers test for it before using the result as a shift.
    return size == 8 ? 3 : size == 16 ? 4 : size == 32 ? 5 : 0;
}

int text_font(int32_t w, int32_t h) {
    int ws = size_shift(w), hs = size_shift(h);
    if (ws == 0 || hs == 0) return -5;
    // Keeps the cursor at its pixel position, rounded down to a new cell: column 5 of 16-pixel
    // cells is pixel 80, which is column 2 at 32. This has to come before the old shifts are
    // replaced.
    video.cursor_column = (video.cursor_column << video.cell_width_shift) >> ws;
    video.cursor_row = (video.cursor_row << video.cell_height_shift) >> hs;
    video.cell_width_shift = ws;
    video.cell_height_shift = hs;
    video.columns = PLANE_WIDTH >> ws;
    video.rows = PLANE_HEIGHT >> hs;
    return 0;
}

int text_at(int32_t column, int32_t row) {
    if (column < 0 || row < 0) return -5;
    // Positions past the edge are moved to the last cell; only negative ones are refused.
    video.cursor_column = uint32_t(column < video.columns - 1 ? column : video.columns - 1);
    video.cursor_row = uint32_t(row < video.rows - 1 ? row : video.rows - 1);
    return 0;
}

void text_nl() {
    video.cursor_column = 0;
    // In the last row the cursor stays there and nothing scrolls, so the next print overwrites
    // that row.
    if (video.cursor_row + 1 < uint32_t(video.rows)) video.cursor_row++;
}

void text_print(const uint8_t *bytes, uint32_t length) {
    if (video.columns == 0) return; // video shut down
    uint32_t last = uint32_t(video.columns - 1);
    // With 40 columns and the cursor at 38, "ABCD" draws A at 38 and D at 39, skipping B and C. No
    // byte acts as a control code; each stands for a glyph.
    for (uint32_t i = 0; i < length; i++) {
        // Every byte that reaches the last column overwrites its whole cell, so only the final
        // one is drawn: a string of millions of bytes costs no more than a row of glyphs.
        if (video.cursor_column >= last) i = length - 1;
        draw_glyph(bytes[i], int(video.cursor_column), int(video.cursor_row));
        if (video.cursor_column < last) video.cursor_column++;
    }
}

int text_define_font(int32_t first, int32_t last, uint32_t image, uint32_t colours) {
    if (uint32_t(first) > 255 || uint32_t(last) > 255) return -1;
    // Image address 0 restores the built-in shapes for the range. A range with first above last
    // changes nothing and still succeeds.
    if (image == 0) {
        for (int g = first; g <= last; g++) glyph_reset(g);
        return 0;
    }
    if (!machine.memory) return -1;
    uint64_t start = image, end = machine.data_end;
    if (start < machine.string_constant_end || start + 3 > end) return -1;
    const uint8_t *header = machine.memory + image;
    int ws = size_shift(header[0]), hs = size_shift(header[1]);
    int depth = header[2];
    if (ws == 0 || hs == 0) return -1;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return -1;
    if ((header[0] * depth) % 8 != 0) return -1;
    if (uint64_t(colours) + 14 > MACHINE_MEMORY_SIZE) return -1;
    uint64_t size = uint64_t(header[0] * depth / 8) * header[1];
    for (int g = first, k = 0; g <= last; g++, k++) {
        // One header serves the whole range, with the bitmaps packed behind it: at 8 x 8 and depth
        // 1, glyph k lies at image + 4 + 8 * k.
        uint64_t data = start + 4 + uint64_t(k) * size;
        // Checked glyph by glyph, so when the data runs out the glyphs set before this one keep
        // their new shape.
        if (data + size > end) return -1;
        GLYPH &glyph = video.glyphs[g];
        glyph.width_code = uint8_t(ws);
        glyph.height_code = uint8_t(hs);
        glyph.depth = uint8_t(depth);
        glyph.bitmap = machine.memory + data;
        glyph.colours = machine.memory + colours;
    }
    return 0;
}

// ---- built-in entries ----

static int builtin_set_font() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : text_font(a[0], a[1]);
}

static int builtin_at() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : text_at(a[0], a[1]);
}

static int builtin_nl() {
    text_nl();
    return 0;
}

static int builtin_print() {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    int r = take_string_argument(&bytes, &length);
    // An empty string draws nothing and leaves the cursor where it is, yet counts as success.
    if (r == 0 && length) text_print(bytes, length);
    return r;
}

static int builtin_define_font() {
    int32_t a[4];
    int r = take_counted_arguments(2, 4, a);
    return r ? r : text_define_font(a[0], a[1], uint32_t(a[2]), uint32_t(a[3]));
}

void install_text() {
    set_builtin(BUILTIN_FONT, builtin_set_font);
    set_builtin(BUILTIN_AT, builtin_at);
    set_builtin(BUILTIN_NL, builtin_nl);
    set_builtin(BUILTIN_PRINT, builtin_print);
    set_builtin(BUILTIN_DEFINE_FONT, builtin_define_font);
}
