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
    // Per raster row, STALE_SPANS spans of columns [lo, hi) whose pixels the client picture
    // may not show yet (empty when lo >= hi). Painting copies only these: the rest already is
    // in the picture.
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

// Stale spans per row: the changes of one frame in a row are a few sprites apart, and one span
// over all of them would have painting copy (and the window send) everything between them.
constexpr int STALE_SPANS = 4;
// Spans nearer than this join into one.
constexpr int STALE_GAP = 16;

inline int *stale_spans(WINDOW_OBJECT *o, int row) {
    return o->stale + 2 * STALE_SPANS * row;
}

// Nothing of the object is in the client picture (object lock).
inline void mark_all_stale(WINDOW_OBJECT *o) {
    for (int row = 0; row < o->raster_height; row++) {
        int *span = stale_spans(o, row);
        span[0] = 0;
        span[1] = o->raster_width;
        for (int k = 1; k < STALE_SPANS; k++) span[2 * k] = span[2 * k + 1] = 0;
    }
}

// Columns [lo, hi) of the row changed since it was painted (object lock): joined to a span
// they touch or come near, else in an empty one, else to the span that grows least.
inline void mark_stale(WINDOW_OBJECT *o, int row, int lo, int hi) {
    int *span = stale_spans(o, row);
    int empty = -1, best = 0, least = -1;
    for (int k = 0; k < STALE_SPANS; k++) {
        int *s = span + 2 * k;
        if (s[0] >= s[1]) {
            if (empty < 0) empty = k;
            continue;
        }
        if (lo <= s[1] + STALE_GAP && s[0] <= hi + STALE_GAP) {
            if (lo < s[0]) s[0] = lo;
            if (hi > s[1]) s[1] = hi;
            return;
        }
        int growth = (hi > s[1] ? hi - s[1] : 0) + (lo < s[0] ? s[0] - lo : 0);
        if (least < 0 || growth < least) {
            least = growth;
            best = k;
        }
    }
    int *s = span + 2 * (empty >= 0 ? empty : best);
    if (empty >= 0) {
        s[0] = lo;
        s[1] = hi;
        return;
    }
    if (lo < s[0]) s[0] = lo;
    if (hi > s[1]) s[1] = hi;
}
