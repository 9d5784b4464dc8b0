// The sprite table and its built-ins, and the sprite pass of frame composition: zoom by powers
// of two, clipping to the 640 x 480 screen, and collision values through the collision buffer.
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"

// Keeps the settings of each sprite in video.sprites and paints sprites into a composed frame. The
// setters only check and store; nothing is drawn until draw_sprite runs, which takes the clipped
// rectangle from sprite_area, scales by shifts and reads pixels through the pointers that
// sprite_set_image stored. Each draw also leaves a collision value in the sprite, which a program
// fetches later through its built-in. Drawing order matters: a sprite is compared with the marks
// left by those drawn before it, and an earlier sprite never learns of a later overlap.
void sprites_reset() {
    for (SPRITE &sprite : video.sprites) {
        sprite = SPRITE{};
        // Zoom 8 is natural size, because sizes are shifted left by it and then right by 8. At 0
        // every image would shrink to nothing, its width and height being single bytes.
        sprite.x_zoom = 8;
        sprite.y_zoom = 8;
    }
}

static bool bad_sprite(int32_t n) {
    // The cast turns a negative number into a huge one, so one comparison refuses both ends.
    return uint32_t(n) >= SPRITE_COUNT;
}

int sprite_set_on(int32_t n, int32_t v) {
    if (bad_sprite(n) || uint32_t(v) > 1) return -5;
    video.sprites[n].on = uint8_t(v);
    return 0;
}

int sprite_set_pos(int32_t n, int32_t x, int32_t y) {
    if (bad_sprite(n)) return -5;
    video.sprites[n].x = x;
    video.sprites[n].y = y;
    return 0;
}

int image_block(uint32_t image, uint32_t colours, IMAGE_BLOCK *block) {
    if (!machine.memory) return -1;
    // 64-bit sums, so that an address near the top of the 32-bit range cannot wrap round and pass
    // the tests below.
    uint64_t start = image, end = machine.data_end;
    if (start < machine.string_constant_end || start + 3 > end) return -1;
    // The 14 colour bytes are demanded at every depth, but they may lie anywhere in machine
    // memory, not just in the data zone.
    if (uint64_t(colours) + 14 > MACHINE_MEMORY_SIZE) return -1;
    const uint8_t *header = machine.memory + image;
    uint32_t width = header[0], height = header[1], depth = header[2];
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) return -1;
    // Rows must fill whole bytes: width 12 at depth 2 is 24 bits and passes, width 10 is 20 bits
    // and is refused.
    if (width * depth % 8 != 0) return -1;
    // Rows begin 4 bytes into the block, so a 16 x 16 image at depth 2 needs 4 + 4 * 16 = 68
    // bytes.
    if (start + 4 + uint64_t(width * depth / 8) * height > end) return -1;
    *block = {width, height, depth, machine.memory + image + 4, machine.memory + colours};
    return 0;
}

int sprite_set_image(int32_t n, uint32_t image, uint32_t colours) {
    IMAGE_BLOCK block;
    // A bad sprite number gives -1 here, not the -5 of the other setters. A refused image leaves
    // the sprite as it was.
    if (bad_sprite(n) || image_block(image, colours, &block) != 0) return -1;
    SPRITE &sprite = video.sprites[n];
    sprite.width = block.width;
    sprite.height = block.height;
    sprite.depth = uint8_t(block.depth);
    // Pointers, not copies: when these bytes change in machine memory, the next draw shows the
    // change.
    sprite.bitmap = block.bitmap;
    sprite.colours = block.colours;
    return 0;
}

int sprite_set_color(int32_t n, int32_t c) {
    if (bad_sprite(n) || uint32_t(c) > 255) return -5;
    video.sprites[n].colour = uint8_t(c);
    return 0;
}

int sprite_set_zoom(int32_t n, int32_t zx, int32_t zy) {
    if (bad_sprite(n) || zx < -8 || zx > 8 || zy < -8 || zy > 8) return -5;
    // Stored with 8 added, so that 0..16 serves directly as a shift count: zoom 1 becomes 9 and
    // doubles the size, -1 becomes 7 and halves it.
    video.sprites[n].x_zoom = uint8_t(zx + 8);
    video.sprites[n].y_zoom = uint8_t(zy + 8);
    return 0;
}

int sprite_get_collision(int32_t n) {
    if (bad_sprite(n)) return -5;
    return video.sprites[n].collision;
}

// The screen area a sprite covers, clipped; false when it draws nothing.
static bool sprite_area(const SPRITE &sprite, SPRITE_AREA *area) {
    if (!sprite.on || !sprite.bitmap) return false;
    // Width 16 at stored zoom 9 shows 16 << 9 >> 8 = 32 columns, at 4 just one; below that it
    // rounds down to 0.
    int64_t shown_w = (int64_t(sprite.width) << sprite.x_zoom) >> 8;
    int64_t shown_h = (int64_t(sprite.height) << sprite.y_zoom) >> 8;
    int64_t x = sprite.x, y = sprite.y;
    if (x + shown_w <= 0 || x >= FRAME_WIDTH || y + shown_h <= 0 || y >= FRAME_HEIGHT) return false;
    // For x = -10 and 16 shown columns the area runs from left 0 to right 6.
    int64_t right = shown_w < FRAME_WIDTH - x ? x + shown_w : FRAME_WIDTH;
    int64_t bottom = shown_h < FRAME_HEIGHT - y ? y + shown_h : FRAME_HEIGHT;
    *area = {x < 0 ? 0 : int(x), y < 0 ? 0 : int(y), int(right), int(bottom)};
    return true;
}

void prefetch_sprite(int s, const uint8_t *compose, const uint8_t *collision) {
    SPRITE_AREA area;
    if (!sprite_area(video.sprites[s], &area)) return;
    // Two rows are enough, since draw_sprite prefetches two rows ahead of the one it is drawing.
    for (int y = area.top; y < area.bottom && y < area.top + 2; y++) {
        size_t first = size_t(y) * FRAME_WIDTH + size_t(area.left);
        size_t last = size_t(y) * FRAME_WIDTH + size_t(area.right - 1);
        __builtin_prefetch(compose + first);
        __builtin_prefetch(compose + last);
        __builtin_prefetch(collision + first);
        __builtin_prefetch(collision + last);
    }
}

SPRITE_AREA draw_sprite(int s, uint8_t *compose, uint8_t *collision) {
    SPRITE &sprite = video.sprites[s];
    SPRITE_AREA area = {0, 0, 0, 0};
    // Cleared before the area test, so that a hidden or off-screen sprite reports 0 and not its
    // previous collision.
    sprite.collision = 0;
    if (!sprite_area(sprite, &area)) return {0, 0, 0, 0};
    int64_t x = sprite.x, y = sprite.y;
    int64_t i0 = area.left - x, i1 = area.right - x, j0 = area.top - y, j1 = area.bottom - y;
    int depth = sprite.depth;
    int highest = (1 << depth) - 1;
    uint32_t row_bytes = sprite.width * uint32_t(depth) / 8;
    uint8_t found = 0, self = uint8_t(s);
    for (int64_t j = j0; j < j1; j++) {
        uint32_t v = uint32_t((j << 8) >> sprite.y_zoom);
        const uint8_t *row = sprite.bitmap + v * row_bytes;
        // With a negative x this may wrap below zero; adding i, which starts at i0, brings the
        // index back into the row.
        size_t at = size_t((y + j) * FRAME_WIDTH + x);
        if (j + 2 < j1) {
            size_t ahead = at + 2 * FRAME_WIDTH;
            __builtin_prefetch(compose + ahead + i0);
            __builtin_prefetch(compose + ahead + i1 - 1);
            __builtin_prefetch(collision + ahead + i0);
            __builtin_prefetch(collision + ahead + i1 - 1);
        }
        for (int64_t i = i0; i < i1; i++) {
            uint32_t bit = uint32_t((i << 8) >> sprite.x_zoom) * uint32_t(depth);
            // At depth 2, column 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
            int p = (row[bit >> 3] >> (8 - depth - int(bit & 7))) & highest;
            // Value 0 is transparent and touches neither the picture nor the collision buffer.
            if (p == 0) continue;
            uint8_t colour;
            // At depth 4, values 1..14 use table entries 0..13 and 15 takes the sprite's own
            // colour; at depth 1 the table is never read.
            if (depth == 8)
                colour = uint8_t(p);
            else if (p == highest)
                colour = sprite.colour;
            else
                colour = sprite.colours[p - 1];
            uint8_t &pixel = compose[at + size_t(i)];
            uint8_t &mark = collision[at + size_t(i)];
            // First sprite here: a solid background stays the mark, else this sprite is.
            if (mark == 0) {
                if (pixel >= SOLID_COLOUR)
                    mark = pixel;
                else
                    mark = self;
            }
            // The largest foreign mark wins, so a solid background outranks the sprite numbers:
            // marks 3 and 210 give 210.
            if (mark != self && mark > found) found = mark;
            // Written last, because the solid background test has to read the old pixel.
            pixel = colour;
        }
    }
    sprite.collision = found;
    return area;
}

// ---- built-in entries ----

static int builtin_sprite_on() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sprite_set_on(a[0], a[1]);
}

static int builtin_sprite_pos() {
    int32_t a[3];
    int r = take_arguments(3, a);
    return r ? r : sprite_set_pos(a[0], a[1], a[2]);
}

static int builtin_sprite_image() {
    int32_t a[3];
    int r = take_counted_arguments(2, 3, a);
    return r ? r : sprite_set_image(a[0], uint32_t(a[1]), uint32_t(a[2]));
}

static int builtin_sprite_color() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sprite_set_color(a[0], a[1]);
}

static int builtin_sprite_zoom() {
    int32_t a[3];
    int r = take_arguments(3, a);
    return r ? r : sprite_set_zoom(a[0], a[1], a[2]);
}

static int builtin_sprite_collision() {
    int r = stack_needs(1);
    if (r) return r;
    int value = sprite_get_collision(stack_int(0));
    // Collision values are not negative, so this can only be the error code; it goes back before
    // any result is left.
    if (value < 0) return value;
    leave_result(1, uint32_t(value), 0);
    return 0;
}

void install_sprites() {
    set_builtin(BUILTIN_SPRITE_ON, builtin_sprite_on);
    set_builtin(BUILTIN_SPRITE_POS, builtin_sprite_pos);
    set_builtin(BUILTIN_SPRITE_IMAGE, builtin_sprite_image);
    set_builtin(BUILTIN_SPRITE_COLOR, builtin_sprite_color);
    set_builtin(BUILTIN_SPRITE_ZOOM, builtin_sprite_zoom);
    set_builtin(BUILTIN_SPRITE_COLLISION, builtin_sprite_collision);
}
