// The sprite set of the runtime benchmarks: 32 balls of 8 x 8 at one bit per pixel, every
// other one zoomed to 16 x 16, as the sprite application of the benchmarks draws them.
#pragma once
#include <cstdint>

#include "console/run/runtime/video.h"

inline void put_ball_sprites(int colour_step) {
    static uint8_t ball[4 + 8] = {8, 8, 1, 0, 0x3C, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x3C};
    for (int s = 0; s < 32; s++) {
        SPRITE &sprite = video.sprites[s];
        sprite.on = 1;
        sprite.width = sprite.height = 8;
        sprite.depth = 1;
        sprite.bitmap = ball + 4;
        sprite.colours = ball;
        sprite.colour = uint8_t(16 + s * colour_step);
        sprite.x_zoom = sprite.y_zoom = uint8_t(8 + s % 2);
    }
}
