// The console's video hardware: the 672 x 512 plane of colour indexes, the palette, the
// visible screen size and alignment, the colour registers, text cells, glyphs and sprites.
// The VM thread owns all of it; the runner reads only the shared items (atomics below).
#pragma once
#include "console/lib/palette.h"
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int PLANE_WIDTH = 672;
constexpr int PLANE_HEIGHT = 512;
constexpr int PLANE_SIZE = PLANE_WIDTH * PLANE_HEIGHT; // 0x54000
constexpr int FRAME_WIDTH = 640;
constexpr int FRAME_HEIGHT = 480;
constexpr int FRAME_SIZE = FRAME_WIDTH * FRAME_HEIGHT;
constexpr int BAND_COUNT = FRAME_HEIGHT / 8;
constexpr int SPRITE_COUNT = 128;
constexpr int SOLID_COLOUR = 208; // colours from here on are solid for sprite collisions

// One glyph of the glyph table. bitmap and colours point into machine memory or into the
// built-in font; both were range-checked when the glyph was defined.
struct GLYPH {
    uint8_t width_code, height_code, depth;
    const uint8_t *bitmap;
    const uint8_t *colours;
};

struct SPRITE {
    uint8_t on;
    int32_t x, y;
    uint32_t width, height;
    uint8_t depth;
    const uint8_t *bitmap;
    const uint8_t *colours;
    uint8_t colour;
    uint8_t x_zoom, y_zoom; // exponent + 8
    uint8_t collision;
};

// VM-thread state, cleared by every load and by the shutdown.
struct VIDEO_STATE {
    int32_t max_width, max_height;
    int32_t scanline[PLANE_HEIGHT];
    int32_t band[BAND_COUNT];
    uint8_t ink, paper;
    int32_t cell_width_shift, cell_height_shift;
    int32_t columns, rows;
    uint32_t cursor_column, cursor_row;
    GLYPH glyphs[256];
    SPRITE sprites[SPRITE_COUNT];
};

// Items the VM thread writes and others read: the runner (GUI thread) for the window and the
// end picture, the hand-over for each frame.
struct VIDEO_SHARED {
    std::atomic<int32_t> screen_width, screen_height;
    std::atomic<uint8_t> horizontal_alignment, vertical_alignment;
    std::atomic<uint32_t> palette[256];
};

extern VIDEO_STATE video;
extern VIDEO_SHARED video_shared;
// The plane and the four frame buffers (two composed, the shown copy, the collision buffer) in
// one 2 MB-aligned block that the kernel is asked to back with a single huge page: every
// frame touches scattered rows of all of them, and with 4 KB pages most of that was page
// walks.
#ifdef __EMSCRIPTEN__
constexpr size_t PICTURE_ALIGNMENT = 64; // a browser's memory has no pages to ask for
#else
constexpr size_t PICTURE_ALIGNMENT = size_t(1) << 21;
#endif
struct alignas(PICTURE_ALIGNMENT) PICTURE_MEMORY {
    uint8_t plane[PLANE_SIZE];
    uint8_t frames[5][FRAME_SIZE]; // three slots, the shown copy, collisions
};
static_assert(sizeof(PICTURE_MEMORY) <= size_t(1) << 21, "one huge page");
extern PICTURE_MEMORY picture_memory;
constexpr uint8_t *video_plane = picture_memory.plane;

// A counter per plane row, raised by every write to that row, so that composition copies
// only rows that changed since it last copied them. Whoever writes video_plane calls
// plane_rows_written for the rows it wrote (count may reach past the plane; it is clipped).
extern uint64_t plane_row_version[PLANE_HEIGHT];
inline void plane_rows_written(int first, int count) {
    int end = first + count < PLANE_HEIGHT ? first + count : PLANE_HEIGHT;
    for (int row = first < 0 ? 0 : first; row < end; row++) plane_row_version[row]++;
}

extern const uint8_t builtin_font[256 * 8];

// Loader side. Gives 0 (the buffers are static, so nothing can fail).
int video_init(int max_width, int max_height);
void video_shutdown();
void screen_size(int32_t *width, int32_t *height);

// Built-in bodies on plain arguments: 0 or a run-time error code.
int video_screen(int32_t w, int32_t h);
int video_justify(int32_t a);
int video_define_color(int32_t i, int32_t r, int32_t g, int32_t b);
int video_ink(int32_t i);
int video_paper(int32_t i);
void video_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t g);
void video_blit(int32_t x1, int32_t y1, int32_t w, int32_t h, int32_t x2, int32_t y2);
int video_scroll(int32_t row, int32_t dx, int32_t dy);

// The runtime's signals to the runner (SIGNAL_FRAME, SIGNAL_SCREEN, SIGNAL_END, SIGNAL_WAKE of
// win.h) go through this: runner_signal, or what a unit test watches them with.
extern void (*video_signal)(unsigned signals);

