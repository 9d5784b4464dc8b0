// The 128 sprites: their table, the sprite built-ins and the sprite pass of frame composition
// with its collision values.
#pragma once
#include <cstdint>

// The first frame of an image block in the data zone, as sprites and draw_image read it.
struct IMAGE_BLOCK {
    uint32_t width, height, depth; // width: the row width in pixels
    const uint8_t *bitmap;         // rows packed from the most significant bit
    const uint8_t *colours;        // 14 colour indexes for the middle values
};
// Checks the image block at address image and the colour table address: 0, or -1 (index error)
// when either does not lie in machine memory as required.
int image_block(uint32_t image, uint32_t colours, IMAGE_BLOCK *block);

void sprites_reset();
int sprite_set_on(int32_t n, int32_t v);
int sprite_set_pos(int32_t n, int32_t x, int32_t y);
int sprite_set_image(int32_t n, uint32_t image, uint32_t colours);
int sprite_set_color(int32_t n, int32_t c);
int sprite_set_zoom(int32_t n, int32_t zx, int32_t zy);
// Gives the collision value (0..255), or -5 for an invalid sprite number.
int sprite_get_collision(int32_t n);

// The screen rectangle a sprite pass step may have written: columns left..right - 1, rows
// top..bottom - 1 (empty when left >= right).
struct SPRITE_AREA {
    int left, top, right, bottom;
};

// Draws sprite s into compose (640 x 480) and marks collisions in collision. The collision
// buffer holds 0 where no sprite of this pass has drawn yet; there the solid background
// (colour 208 and above) is taken from compose itself, which still shows the background.
// Gives the area written (in both buffers).
SPRITE_AREA draw_sprite(int s, uint8_t *compose, uint8_t *collision);
// Asks for the first cache lines that draw_sprite(s) will touch, a step ahead.
void prefetch_sprite(int s, const uint8_t *compose, const uint8_t *collision);
