// The screen stack and its raster window objects as the window layer's units share them:
// screens.cpp opens, closes and fills them (application thread), paint.cpp composes them into
// the client picture (application thread headless, GUI thread with a display).
#pragma once
#include <cstdint>

struct FONT {
    char face[36];
    int height;
};

struct WINDOW_OBJECT {
    WINDOW_OBJECT *previous, *next; // ring of the screen, creation order
    int id;
    int x, y, width, height;
    int raster_width, raster_height;
    int view_x, view_y;
    uint32_t *bitmap; // 0x00RRGGBB, raster_width x raster_height
    // Per raster row, the columns [lo, hi) whose pixels the client picture may not show yet
    // (empty when lo >= hi). Painting copies only these: the rest already is in the picture.
    int *stale;
    uint8_t visible;
};

struct SCREEN {
    SCREEN *below;
    int x, y, width, height;
    char title[260];
    int origin_x, origin_y;
    int usable_width, usable_height;
    FONT font, saved_font;
    WINDOW_OBJECT *objects; // first of the ring
    int object_count;
};

// Client pixels no screen or object covers.
constexpr uint32_t BACKGROUND = 0xC0C0C0;

// The top of the stack, null while no screen is open. The application thread changes the
// stack, the objects' rings and their bitmaps under the object lock; painting reads them under
// it. The application thread itself reads them without it.
extern SCREEN *top_screen;

// Nothing of the object is in the client picture (object lock).
inline void mark_all_stale(WINDOW_OBJECT *o) {
    for (int row = 0; row < o->raster_height; row++) {
        o->stale[2 * row] = 0;
        o->stale[2 * row + 1] = o->raster_width;
    }
}

// Columns [lo, hi) of the row changed since it was painted (object lock).
inline void mark_stale(WINDOW_OBJECT *o, int row, int lo, int hi) {
    int *span = o->stale + 2 * row;
    if (span[0] >= span[1]) {
        span[0] = lo;
        span[1] = hi;
        return;
    }
    if (lo < span[0]) span[0] = lo;
    if (hi > span[1]) span[1] = hi;
}
