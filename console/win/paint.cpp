// Painting: composes the screen stack into the client picture (objects where the picture does
// not show them yet, the background around them, the screens below), the table of dirty
// rectangles the application thread collects, and their hand-over to the backend.
#include "console/win/layer.h"
#include "console/win/screen_stack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int intersect(int *l, int *t, int *r, int *b, int l2, int t2, int r2, int b2) {
    if (l2 > *l) *l = l2;
    if (t2 > *t) *t = t2;
    if (r2 < *r) *r = r2;
    if (b2 < *b) *b = b2;
    return *l < *r && *t < *b;
}

// Adds r to the changed area. Pieces of rows one below the other that overlap join into one
// rectangle, so that an object's changed rows make few rectangles of little more than their
// pixels; a full table grows the rectangle that grows least.
void note_changed(CHANGED_AREA *changed, DIRTY_RECT r) {
    if (!changed || r.left >= r.right || r.top >= r.bottom) return;
    for (int i = changed->count - 1; i >= 0; i--) {
        DIRTY_RECT &e = changed->rects[i];
        if (e.bottom == r.top && e.left <= r.right && r.left <= e.right) {
            if (r.left < e.left) e.left = r.left;
            if (r.right > e.right) e.right = r.right;
            e.bottom = r.bottom;
            return;
        }
    }
    const int size = (int)(sizeof changed->rects / sizeof changed->rects[0]);
    if (changed->count < size) {
        changed->rects[changed->count++] = r;
        return;
    }
    int best = 0;
    int64_t least = INT64_MAX;
    for (int i = 0; i < size; i++) {
        const DIRTY_RECT &e = changed->rects[i];
        int64_t w = (int64_t)std::max(e.right, r.right) - std::min(e.left, r.left);
        int64_t h = (int64_t)std::max(e.bottom, r.bottom) - std::min(e.top, r.top);
        int64_t growth = w * h - (int64_t)(e.right - e.left) * (e.bottom - e.top);
        if (growth < least) {
            least = growth;
            best = i;
        }
    }
    DIRTY_RECT &e = changed->rects[best];
    e = {std::min(e.left, r.left), std::min(e.top, r.top), std::max(e.right, r.right),
         std::max(e.bottom, r.bottom)};
}

// Copies the part of the object's bitmap inside the client rectangle that the picture does
// not show yet.
void copy_object(const SCREEN *s, WINDOW_OBJECT *o, DIRTY_RECT r, CHANGED_AREA *changed) {
    int ox = s->origin_x + o->x, oy = s->origin_y + o->y;
    if (!intersect(&r.left, &r.top, &r.right, &r.bottom, ox, oy, ox + o->width, oy + o->height))
        return;
    for (int y = r.top; y < r.bottom; y++) {
        int ry = y - oy + o->view_y;
        if (ry < 0 || ry >= o->raster_height) continue;
        int from = r.left - ox + o->view_x, to = from + (r.right - r.left);
        if (from < 0) from = 0;
        if (to > o->raster_width) to = o->raster_width;
        for (int k = 0; k < STALE_SPANS; k++) {
            int *span = stale_spans(o, ry) + 2 * k;
            int lo = span[0] > from ? span[0] : from, hi = span[1] < to ? span[1] : to;
            if (lo >= hi) continue;
            int cx = lo - o->view_x + ox;
            memcpy(client_picture + (size_t)y * client_width + cx,
                   o->bitmap + (size_t)ry * o->raster_width + lo, (size_t)(hi - lo) * 4);
            note_changed(changed, {cx, y, cx + (hi - lo), y + 1});
            // What stays stale: the span without [from, to), kept as one span.
            if (from <= span[0] && to >= span[1])
                span[0] = span[1] = 0;
            else if (from <= span[0])
                span[0] = to;
            else if (to >= span[1])
                span[1] = from;
        }
    }
}

void fill_background(DIRTY_RECT r, CHANGED_AREA *changed) {
    for (int y = r.top; y < r.bottom; y++) {
        uint32_t *p = client_picture + (size_t)y * client_width + r.left;
        for (int x = 0; x < r.right - r.left; x++) p[x] = BACKGROUND;
    }
    note_changed(changed, r);
}

// Fills r without the objects from o on (count of them): the objects are left out of the
// fill, so that it never writes pixels their copies cover.
void fill_around(WINDOW_OBJECT *o, int count, const SCREEN *s, DIRTY_RECT r,
                 CHANGED_AREA *changed) {
    for (; count > 0; count--, o = o->next) {
        int ol = s->origin_x + o->x, ot = s->origin_y + o->y;
        int orr = ol + o->width, ob = ot + o->height;
        if (ol >= r.right || orr <= r.left || ot >= r.bottom || ob <= r.top) continue;
        int mt = ot > r.top ? ot : r.top, mb = ob < r.bottom ? ob : r.bottom;
        const DIRTY_RECT pieces[4] = {{r.left, r.top, r.right, mt},
                                      {r.left, mb, r.right, r.bottom},
                                      {r.left, mt, ol, mb},
                                      {orr, mt, r.right, mb}};
        for (const DIRTY_RECT &piece : pieces)
            if (piece.left < piece.right && piece.top < piece.bottom)
                fill_around(o->next, count - 1, s, piece, changed);
        return;
    }
    fill_background(r, changed);
}

// The screen's objects, then its background around them, then what lies outside the screen
// from the screens below.
void paint_screen(SCREEN *s, DIRTY_RECT r, CHANGED_AREA *changed) {
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (o->visible) copy_object(s, o, r, changed);
    DIRTY_RECT in = r;
    if (intersect(&in.left, &in.top, &in.right, &in.bottom, s->x, s->y, s->x + s->width,
                  s->y + s->height))
        fill_around(s->objects, s->object_count, s, in, changed);
    else
        in = {r.left, r.top, r.left, r.top};
    if (!s->below) return;
    if (in.left >= in.right) {
        paint_screen(s->below, r, changed);
        return;
    }
    const DIRTY_RECT outside[4] = {{r.left, r.top, r.right, in.top},
                                   {r.left, in.bottom, r.right, r.bottom},
                                   {r.left, in.top, in.left, in.bottom},
                                   {in.right, in.top, r.right, in.bottom}};
    for (const DIRTY_RECT &piece : outside)
        if (piece.left < piece.right && piece.top < piece.bottom)
            paint_screen(s->below, piece, changed);
}

} // namespace

uint32_t *client_picture = nullptr;
int client_width = 0, client_height = 0;
std::atomic<int> painting_suspended{0};
std::atomic<int> client_picture_kept{0};
DIRTY_TABLE dirty;

DIRTY_RECT dirty_entry(int i) {
    return {dirty.left[i], dirty.top[i], dirty.right[i], dirty.bottom[i]};
}

void add_dirty_rectangle(DIRTY_RECT r) {
    const int n = dirty.count;
    // Counted the other way round: the points an entry misses (4 - its score), each one strict
    // comparison. Every slot is counted, in use or not (those get 5), so that the loop has a
    // fixed length the compiler turns into vector steps; this runs for every row a display
    // sends.
    int missed[DIRTY_ENTRIES];
    int fewest = 5;
    for (int i = 0; i < DIRTY_ENTRIES; i++) {
        int m = (dirty.left[i] > r.left) + (dirty.top[i] > r.top) + (r.bottom > dirty.bottom[i]) +
                (r.right > dirty.right[i]);
        m = i < n ? m : 5;
        missed[i] = m;
        fewest = m < fewest ? m : fewest;
    }
    if (fewest == 0) return; // an entry already contains r
    if (n < DIRTY_ENTRIES) {
        dirty.left[n] = r.left;
        dirty.top[n] = r.top;
        dirty.right[n] = r.right;
        dirty.bottom[n] = r.bottom;
        dirty.count = n + 1;
        return;
    }
    int best = 0; // the first entry with the highest score
    while (missed[best] != fewest) best++;
    if (r.left < dirty.left[best]) dirty.left[best] = r.left;
    if (r.top < dirty.top[best]) dirty.top[best] = r.top;
    if (r.right > dirty.right[best]) dirty.right[best] = r.right;
    if (r.bottom > dirty.bottom[best]) dirty.bottom[best] = r.bottom;
}

void invalidate_dirty_rectangles() {
    painting_suspended = 0;
    if (win_process.backend && dirty.count) {
        DIRTY_RECT rects[DIRTY_ENTRIES];
        for (int i = 0; i < dirty.count; i++) rects[i] = dirty_entry(i);
        win_process.backend->invalidate(rects, dirty.count);
    }
    dirty.count = 0;
}

void keep_client_picture() {
    if (client_picture_kept.exchange(1) || win_process.backend != &headless_backend) return;
    std::lock_guard<std::mutex> hold(object_lock);
    // Nothing of the objects may be in the picture yet: all of it is painted afresh.
    for (SCREEN *s = top_screen; s; s = s->below) {
        WINDOW_OBJECT *o = s->objects;
        for (int i = 0; i < s->object_count; i++, o = o->next) mark_all_stale(o);
    }
    paint(0, 0, client_width, client_height, nullptr);
}

void paint(int left, int top, int right, int bottom, CHANGED_AREA *changed) {
    if (painting_suspended || !top_screen || !client_picture) return;
    if (!intersect(&left, &top, &right, &bottom, 0, 0, client_width, client_height)) return;
    paint_screen(top_screen, {left, top, right, bottom}, changed);
}
