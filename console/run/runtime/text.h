// Text cells on the video plane: cell geometry, the cursor, print, and the glyph table with
// the built-in font and glyphs defined from image blocks in machine memory.
#pragma once
#include <cstdint>

void text_reset_geometry(); // 16 x 16 cells, cursor 0, 0
void glyph_reset(int code);
void draw_glyph(int code, int column, int row);

int text_font(int32_t w, int32_t h);
int text_at(int32_t column, int32_t row);
void text_nl();
void text_print(const uint8_t *bytes, uint32_t length);
int text_define_font(int32_t first, int32_t last, uint32_t image, uint32_t colours);
