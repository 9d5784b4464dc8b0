// Screens and their raster window objects, the font setting, desktop measurements, the dirty
// rectangle table, painting into the client picture, the message box and text conversion.
#include "console/win/win.h"
#include "console/win/layer.h"
#include "console/win/process.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The font that set_font selects. A new screen takes a copy of it, and close_screen puts back the
// copy its screen saved.
struct FONT {
    char face[36];
    int height;
};

// One raster object of a screen: its place on the screen, its own bitmap and a record of which
// pixels still have to be copied. The bitmap and stale are separate heap blocks that free_object
// releases together with the struct.
struct WINDOW_OBJECT {
    // The ring is closed, so walking next never meets null. Loops over it have to count with the
    // screen's object_count.
    WINDOW_OBJECT *previous, *next; // ring of the screen, creation order
    int id;
    // Position relative to the screen's origin, not to the client area; painting and window_hit
    // add origin_x and origin_y first.
    int x, y, width, height;
    int raster_width, raster_height;
    // The raster column and row that show at the object's top left corner. Zero, as calloc leaves
    // them, shows the bitmap from its first pixel.
    int view_x, view_y;
    uint32_t *bitmap; // 0x00RRGGBB, raster_width x raster_height
    // Per raster row, the columns [lo, hi) whose pixels the client picture may not show yet
    // (empty when lo >= hi). Painting copies only these: the rest already is in the picture.
    int *stale;
    uint8_t visible;
};

// One entry of the stack of open screens, linked through below from the top one down. It comes
// from calloc, so a new screen starts at origin (0, 0) with an empty ring.
struct SCREEN {
    SCREEN *below;
    int x, y, width, height;
    char title[260];
    int origin_x, origin_y;
    // The limits create_window checks object positions and sizes against.
    int usable_width, usable_height;
    // saved_font is the font that was current when the screen was created, and close_screen
    // restores it.
    FONT font, saved_font;
    WINDOW_OBJECT *objects; // first of the ring
    // Ends every walk round the ring. With a count of 0 the objects pointer may be null, as the
    // loops then do not touch it.
    int object_count;
};

constexpr uint32_t BACKGROUND = 0xC0C0C0;

FONT current = {"MS Sans Serif", 12};
// Head of the stack of screens. It is changed under object_lock, since a display may paint from
// another thread.
SCREEN *top_screen = nullptr;
// Client size given by the latest create_screen; close_screen marks this whole area dirty.
int main_width = 0, main_height = 0;

SCREEN *require_screen() {
    if (!top_screen) win_fatal_error("no previous create_screen() call");
    return top_screen;
}

// Walks the ring from the oldest object and stops after object_count steps. There is no return
// after the fatal errors: callers use the result unchecked and rely on win_fatal_error not coming
// back.
WINDOW_OBJECT *find_object(SCREEN *s, int id) {
    char text[64];
    if (id < 1) {
        snprintf(text, sizeof text, "object id %d must be >= 1", id);
        win_fatal_error(text);
    }
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (o->id == id) return o;
    snprintf(text, sizeof text, "object id %d was not found", id);
    win_fatal_error(text);
}

// Appends at the end of the ring, which is found without a walk as the first object's previous.
// The first object of a screen links to itself both ways. create_window calls this under
// object_lock, because painting follows the same links.
void append_object(SCREEN *s, WINDOW_OBJECT *o) {
    if (!s->objects) {
        o->previous = o->next = o;
        s->objects = o;
    } else {
        WINDOW_OBJECT *last = s->objects->previous;
        o->previous = last;
        o->next = s->objects;
        last->next = o;
        s->objects->previous = o;
    }
    s->object_count++;
}

// Bounds-checked raster access shared by window_raster and window_read_raster.
WINDOW_OBJECT *raster_target(int x, int y, int width, int height, int id) {
    SCREEN *s = require_screen();
    WINDOW_OBJECT *o = find_object(s, id);
    if (x < 0 || y < 0 || x >= o->raster_width || y >= o->raster_height)
        win_fatal_error("invalid coordinates");
    // Summed in 64 bits so that a huge width or height cannot wrap round and pass. A zero or
    // negative size does pass here; both callers return on it before they touch a pixel.
    if ((int64_t)x + width > o->raster_width || (int64_t)y + height > o->raster_height)
        win_fatal_error("x_size, y_size is too large");
    return o;
}

// Clips the rectangle *l, *t, *r, *b in place to the second one and returns 1 if something is
// left. Right and bottom are exclusive, so rectangles that merely touch give 0. On 0 the clipped
// values are an empty or inverted rectangle and not fit for use.
int intersect(int *l, int *t, int *r, int *b, int l2, int t2, int r2, int b2) {
    if (l2 > *l) *l = l2;
    if (t2 > *t) *t = t2;
    if (r2 < *r) *r = r2;
    if (b2 < *b) *b = b2;
    return *l < *r && *t < *b;
}

// Makes the next painting copy every column again. Needed whenever the client picture may hold
// something else where the object is, as after another screen covered it.
void mark_all_stale(WINDOW_OBJECT *o) {
    for (int row = 0; row < o->raster_height; row++) {
        o->stale[2 * row] = 0;
        o->stale[2 * row + 1] = o->raster_width;
    }
}

// Widens the row's span to take in [lo, hi). There is one span per row, so a gap between two
// changes counts as stale too: [0, 4) and then [10, 12) give [0, 12). That costs a few extra
// pixels in the copy but loses none.
void mark_stale(WINDOW_OBJECT *o, int row, int lo, int hi) {
    int *span = o->stale + 2 * row;
    // An empty span is replaced, not widened: its leftover numbers, such as 0 and 0, would
    // otherwise pull the new span out to column 0.
    if (span[0] >= span[1]) {
        span[0] = lo;
        span[1] = hi;
        return;
    }
    if (lo < span[0]) span[0] = lo;
    if (hi > span[1]) span[1] = hi;
}

// Adds r to the changed area. Pieces of rows one below the other that overlap join into one
// rectangle, so that an object's changed rows make few rectangles of little more than their
// pixels; a full table grows the rectangle that grows least.
void note_changed(CHANGED_AREA *changed, DIRTY_RECT r) {
    // A null table means that the caller does not want the changes listed.
    if (!changed || r.left >= r.right || r.top >= r.bottom) return;
    // Searched from the newest entry back, since copy_object reports its rows top down and the row
    // just above is usually among the last entries. For example {0, 0, 10, 1} followed by {5, 1,
    // 15, 2} becomes {0, 0, 15, 2}.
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
    // With the table full, r has to go into an entry that exists. The growth is the area of the
    // joint bounding box less the entry's own area: {0, 0, 10, 10} joined with {20, 0, 30, 10}
    // makes 30 x 10, a growth of 200. On a tie the earliest entry wins.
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
    // The object's top left corner in client pixels; raster coordinates are reached from it
    // through view_x and view_y.
    int ox = s->origin_x + o->x, oy = s->origin_y + o->y;
    if (!intersect(&r.left, &r.top, &r.right, &r.bottom, ox, oy, ox + o->width, oy + o->height))
        return;
    for (int y = r.top; y < r.bottom; y++) {
        int ry = y - oy + o->view_y;
        if (ry < 0 || ry >= o->raster_height) continue;
        // The raster columns behind the visible part of the row, then cut to the bitmap, as the
        // view may reach beyond it.
        int from = r.left - ox + o->view_x, to = from + (r.right - r.left);
        if (from < 0) from = 0;
        if (to > o->raster_width) to = o->raster_width;
        int *span = o->stale + 2 * ry;
        // What gets copied is the overlap of the visible columns and the stale ones. With an
        // object at client x 20, view 0, stale [5, 15) and r from 30 to 50, the visible columns
        // are [10, 30), so [10, 15) is copied to client x 30 and [5, 10) stays stale.
        int lo = span[0] > from ? span[0] : from, hi = span[1] < to ? span[1] : to;
        if (lo >= hi) continue;
        int cx = lo - o->view_x + ox;
        // Copied after the clipping of r and of the columns, which keeps both ends of the copy in
        // bounds. paint has already cut r to the client picture.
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

// Writes straight into the picture without clipping: r must lie inside the client area and be free
// of objects.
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
    // Objects that do not meet r are skipped. The first one that does splits r into the strips
    // above, below, left and right of it, and each strip goes on with the objects after it. The
    // ones before need no second look, as they miss r and so its parts too.
    for (; count > 0; count--, o = o->next) {
        int ol = s->origin_x + o->x, ot = s->origin_y + o->y;
        int orr = ol + o->width, ob = ot + o->height;
        if (ol >= r.right || orr <= r.left || ot >= r.bottom || ob <= r.top) continue;
        int mt = ot > r.top ? ot : r.top, mb = ob < r.bottom ? ob : r.bottom;
        // The strips above and below take the full width, those at the sides just the object's
        // rows, so no pixel is filled twice. For r {0, 0, 100, 100} and a 40 x 10 object at (20,
        // 30) they are {0, 0, 100, 30}, {0, 40, 100, 100}, {0, 30, 20, 40} and {60, 30, 100, 40}.
        // Empty or inverted strips are dropped below.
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
    // The order of copies and background does not matter for the result, because fill_around
    // leaves the objects' rectangles out.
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
    // Nothing of r lies on this screen, so the screen below gets all of it in one piece.
    if (in.left >= in.right) {
        paint_screen(s->below, r, changed);
        return;
    }
    // The same four-way split as in fill_around, here around the part this screen covers. A screen
    // that covers all of r leaves four empty pieces and the recursion ends.
    const DIRTY_RECT outside[4] = {{r.left, r.top, r.right, in.top},
                                   {r.left, in.bottom, r.right, r.bottom},
                                   {r.left, in.top, in.left, in.bottom},
                                   {in.right, in.top, r.right, in.bottom}};
    for (const DIRTY_RECT &piece : outside)
        if (piece.left < piece.right && piece.top < piece.bottom)
            paint_screen(s->below, piece, changed);
}

// Releases the memory without unlinking the object from its ring, which suits close_screen, where
// the whole ring goes.
void free_object(WINDOW_OBJECT *o) {
    free(o->bitmap);
    free(o->stale);
    free(o);
}

} // namespace

// client_width x client_height pixels, 0x00RRGGBB, rows top down without padding. create_screen
// replaces the buffer together with its size under object_lock, so a reader on another thread must
// hold that lock for the pointer and the size alike.
uint32_t *client_picture = nullptr;
int client_width = 0, client_height = 0;
// Set by close_screen and cleared by invalidate_dirty_rectangles; while it is set, paint does
// nothing.
std::atomic<int> painting_suspended{0};
std::atomic<int> client_picture_kept{0};
// Areas changed since the last invalidate_dirty_rectangles, kept as one array per edge; the first
// count slots are in use.
DIRTY_TABLE dirty;

// ---- desktop measurements and fonts ----

void screen_work_area(int *x, int *y, int *width, int *height) {
    int a = 0, b = 0, c = 0, d = 0;
    if (win_process.backend) win_process.backend->work_area(&a, &b, &c, &d);
    if (x) *x = a;
    if (y) *y = b;
    if (width) *width = c;
    if (height) *height = d;
}

// Asks the backend and also stores the answer in win_process, where create_screen finds it without
// asking again. Calling this anew refreshes the stored sizes.
void frame_border_sizes(int *left, int *top, int *right, int *bottom) {
    int a = 0, b = 0, c = 0, d = 0;
    if (win_process.backend) win_process.backend->border_sizes(&a, &b, &c, &d);
    win_process.borders[0] = a;
    win_process.borders[1] = b;
    win_process.borders[2] = c;
    win_process.borders[3] = d;
    win_process.borders_known = 1;
    if (left) *left = a;
    if (top) *top = b;
    if (right) *right = c;
    if (bottom) *bottom = d;
}

void set_font(const char *face, int height) {
    win_process.operation = "set_font()";
    if (height < 1) {
        char text[64];
        snprintf(text, sizeof text, "font_height %d must be >= 1", height);
        win_fatal_error(text);
    }
    // 33 is 32 characters and the terminator; a longer face name is cut.
    snprintf(current.face, 33, "%s", face ? face : "");
    current.height = height;
}

void current_font(char *face, int size, int *height) {
    snprintf(face, (size_t)size, "%s", current.face);
    *height = current.height;
}

// ---- screens ----

void create_screen(int x, int y, int width, int height, const char *title) {
    win_process.operation = "create_screen()";
    // The screen is filled in privately and joins the stack as the very last step, so painting
    // does not see it half made.
    SCREEN *s = (SCREEN *)calloc(1, sizeof(SCREEN));
    if (!s) win_fatal_error("out of heap space");
    snprintf(s->title, sizeof s->title, "%s", title ? title : "");
    // A width or height that is not positive asks for the whole work area; x and y are then
    // replaced as well.
    if (width <= 0 || height <= 0) screen_work_area(&x, &y, &width, &height);
    if (strcmp(win_process.title, s->title) != 0) {
        snprintf(win_process.title, sizeof win_process.title, "%s", s->title);
        char utf[1024];
        // The title is in the 8-bit console character set, the backend takes UTF-8. Each character
        // makes at most two bytes, so 1024 holds any title that fits s->title.
        console_to_utf8(s->title, utf, sizeof utf);
        win_process.backend->set_title(utf);
    }
    int min_width, min_height;
    win_process.backend->minimum_size(&min_width, &min_height);
    if (width <= min_width) width = min_width;
    if (height <= min_height) height = min_height;
    win_process.outer_width = width;
    win_process.outer_height = height;
    if (!win_process.borders_known) frame_border_sizes(nullptr, nullptr, nullptr, nullptr);
    int l = win_process.borders[0], t = win_process.borders[1], r = win_process.borders[2],
        b = win_process.borders[3];
    // The client area is the outer size less the frame: 800 x 600 with borders 4, 24, 4, 4 (left,
    // top, right, bottom) leaves 792 x 572. A window smaller than its frame gets 0, not a negative
    // size.
    int cw = width - l - r, ch = height - t - b;
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    // The 4 spare bytes keep the request above zero for an empty client area, where malloc(0)
    // might return null and look like a lack of memory.
    uint32_t *picture = (uint32_t *)malloc((size_t)cw * ch * 4 + 4);
    if (!picture) win_fatal_error("out of heap space");
    {
        // The old picture is read, freed and replaced under one hold of the lock, so a painting
        // thread meets either the old buffer with its size or the new one with its own. The lock
        // is released before the backend is called.
        std::lock_guard<std::mutex> hold(object_lock);
        // The window keeps showing what it showed until it is painted again.
        for (int row = 0; row < ch; row++)
            for (int x = 0; x < cw; x++)
                picture[(size_t)row * cw + x] = row < client_height && x < client_width
                                                    ? client_picture[(size_t)row * client_width + x]
                                                    : BACKGROUND;
        free(client_picture);
        client_picture = picture;
        client_width = cw;
        client_height = ch;
        // The new screen covers the objects of the screens below; when they show again, the
        // picture under them is no longer theirs.
        for (SCREEN *below = top_screen; below; below = below->below) {
            WINDOW_OBJECT *o = below->objects;
            for (int i = 0; i < below->object_count; i++, o = o->next) mark_all_stale(o);
        }
    }
    win_process.backend->place_window(x, y, width, height, cw, ch);
    main_width = cw;
    main_height = ch;
    s->x = 0;
    s->y = 0;
    s->width = cw;
    s->height = ch;
    s->usable_width = cw;
    s->usable_height = ch;
    add_dirty_rectangle({0, 0, cw, ch});
    s->font = current;
    s->saved_font = current;
    std::lock_guard<std::mutex> hold(object_lock);
    // From here on the new screen is the one painted and the one that create_window adds to.
    s->below = top_screen;
    top_screen = s;
}

void close_screen() {
    win_process.operation = "close_screen()";
    require_screen();
    // Holds painting back until the next invalidate_dirty_rectangles, so the screen below does not
    // flash up when another screen is opened straight after.
    painting_suspended = 1;
    SCREEN *s;
    {
        // The screen leaves the stack under the lock before anything of it is freed; a painting
        // thread can no longer reach its objects afterwards.
        std::lock_guard<std::mutex> hold(object_lock);
        s = top_screen;
        top_screen = s->below;
    }
    current = s->saved_font;
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++) {
        // Read before the object is freed, as the link lies inside it.
        WINDOW_OBJECT *next = o->next;
        std::lock_guard<std::mutex> hold(object_lock);
        free_object(o);
        o = next;
    }
    add_dirty_rectangle({0, 0, main_width, main_height});
    free(s);
}

// ---- window objects ----

void create_window(int x, int y, int width, int height, int id) {
    win_process.operation = "create_window()";
    SCREEN *s = require_screen();
    char text[200];
    const int minimum = 1;
    if (x < 0 || x > s->usable_width - 1) {
        snprintf(text, sizeof text, "object %d : illegal x coordinate %d  (%d .. %d)", id, x, 0,
                 s->usable_width - 1);
        win_fatal_error(text);
    }
    if (y < 0 || y > s->usable_height - 1) {
        snprintf(text, sizeof text, "object %d : illegal y coordinate %d  (%d .. %d)", id, y, 0,
                 s->usable_height - 1);
        win_fatal_error(text);
    }
    // Summed in 64 bits against overflow. Once this has passed, the plain int sums in the
    // collision test below cannot overflow.
    if (width < minimum || (int64_t)x + width > s->usable_width) {
        snprintf(text, sizeof text, "object %d : illegal x_size parameter %d  (%d .. %d)", id,
                 width, minimum, s->usable_width - x);
        win_fatal_error(text);
    }
    if (height < minimum || (int64_t)y + height > s->usable_height) {
        snprintf(text, sizeof text, "object %d : illegal y_size parameter %d  (%d .. %d)", id,
                 height, minimum, s->usable_height - y);
        win_fatal_error(text);
    }
    if (id < 1) win_fatal_error("object id must be >= 1");
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (o->id == id) {
            snprintf(text, sizeof text, "object id %d is not unique", id);
            win_fatal_error(text);
        }
    o = s->objects;
    // Two objects collide when they overlap in both directions. The comparisons are strict, so
    // neighbours may share an edge: x 0 with width 10 and x 10 are fine together.
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (x < o->x + o->width && o->x < x + width && y < o->y + o->height && o->y < y + height) {
            snprintf(text, sizeof text,
                     "object %d (x=%d,y=%d,dx=%d,dy=%d) collides with object %d "
                     "(x=%d,y=%d,dx=%d,dy=%d)",
                     id, x, y, width, height, o->id, o->x, o->y, o->width, o->height);
            win_fatal_error(text);
        }
    // A new bitmap shows white until the program fills it.
    uint32_t *bitmap = (uint32_t *)malloc((size_t)width * height * 4);
    // Two ints for each raster row, the lo and hi of its stale span.
    int *stale = (int *)malloc((size_t)height * 2 * sizeof(int));
    if (!bitmap || !stale) {
        free(bitmap);
        free(stale);
        win_fatal_error("CreateCompatibleBitmap() failed");
    }
    for (size_t i = 0; i < (size_t)width * height; i++) bitmap[i] = 0xFFFFFF;
    WINDOW_OBJECT *n = (WINDOW_OBJECT *)calloc(1, sizeof(WINDOW_OBJECT));
    if (!n) {
        free(bitmap);
        free(stale);
        win_fatal_error("allocate_and_append_new_object() : out of heap space");
    }
    n->id = id;
    n->x = x;
    n->y = y;
    n->width = width;
    n->height = height;
    n->raster_width = width;
    n->raster_height = height;
    n->bitmap = bitmap;
    n->stale = stale;
    mark_all_stale(n); // nothing of it is in the picture yet
    n->visible = 1;
    // Everything before this works on memory no other thread knows of; the lock is needed just for
    // linking the object into the ring.
    std::lock_guard<std::mutex> hold(object_lock);
    append_object(s, n);
}

void window_get_resolution(int *width, int *height, int id) {
    win_process.operation = "window_get_resolution()";
    WINDOW_OBJECT *o = find_object(require_screen(), id);
    if (width) *width = o->raster_width;
    if (height) *height = o->raster_height;
}

// Writes the pixels into the object's bitmap and marks the rows stale; the client picture is left
// alone. The pixels get there in a later paint, which the dirty rectangle recorded at the end asks
// for through invalidate_dirty_rectangles.
void window_raster(int x, int y, int width, int height, const void *pixels, int id) {
    win_process.operation = "window_raster()";
    WINDOW_OBJECT *o = raster_target(x, y, width, height, id);
    if (width <= 0 || height <= 0 || !pixels) return;
    const uint8_t *p = (const uint8_t *)pixels;
    {
        // The lock keeps a display's painting from copying half-written rows. Without a
        // display the painting runs on this thread, inside the layer's own calls, so there is
        // nothing to keep out; a display sends hundreds of rows a frame, each a round trip.
        std::unique_lock<std::mutex> hold(object_lock, std::defer_lock);
        if (win_process.backend != &headless_backend) hold.lock();
        for (int row = 0; row < height; row++) {
            uint32_t *d = o->bitmap + (size_t)(y + row) * o->raster_width + x;
            for (int i = 0; i < width; i++, p += 4) {
                // Red and blue change places: 0x00BBGGRR read little-endian becomes 0x00RRGGBB.
                uint32_t v;
                // Copied bytewise because the caller's buffer need not be aligned for 32-bit
                // reads. Red 0x11, green 0x22, blue 0x33 read as 0x..332211 on a little-endian
                // machine and are stored as 0x00112233; the fourth byte is dropped.
                memcpy(&v, p, 4);
                if constexpr (std::endian::native == std::endian::little)
                    d[i] = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
                else
                    d[i] = v >> 8;
            }
            // Marked under the same lock as the write, so that a painting cannot clear the span
            // between the two and miss the new pixels.
            mark_stale(o, y + row, x, x + width);
        }
    }
    SCREEN *s = top_screen;
    int left = s->origin_x + o->x + o->view_x + x, top = s->origin_y + o->y + o->view_y + y;
    add_dirty_rectangle({left, top, left + width, top + height});
}

void window_read_raster(int x, int y, int width, int height, void *pixels, int id) {
    win_process.operation = "window_read_raster()";
    WINDOW_OBJECT *o = raster_target(x, y, width, height, id);
    if (width <= 0 || height <= 0 || !pixels) return;
    uint8_t *p = (uint8_t *)pixels;
    std::lock_guard<std::mutex> hold(object_lock);
    for (int row = 0; row < height; row++) {
        const uint32_t *q = o->bitmap + (size_t)(y + row) * o->raster_width + x;
        for (int i = 0; i < width; i++, p += 4) {
            // Taken apart with shifts, so the bytes come out as red, green, blue in either byte
            // order.
            p[0] = (uint8_t)(q[i] >> 16);
            p[1] = (uint8_t)(q[i] >> 8);
            p[2] = (uint8_t)q[i];
            p[3] = 0;
        }
    }
}

// Finds the object of the top screen under a client position and gives the position relative to
// that object. On 0 the outputs are left as they were. create_window lets no two objects overlap,
// so the first hit is the sole one.
int window_hit(int x, int y, int *id, int *rx, int *ry) {
    SCREEN *s = top_screen;
    if (!s) return 0;
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++, o = o->next) {
        int ox = s->origin_x + o->x, oy = s->origin_y + o->y;
        if (x >= ox && x < ox + o->width && y >= oy && y < oy + o->height) {
            *id = o->id;
            *rx = x - ox;
            *ry = y - oy;
            return 1;
        }
    }
    return 0;
}

int screen_open() {
    return top_screen != nullptr;
}

// ---- dirty rectangles and painting ----

DIRTY_RECT dirty_entry(int i) {
    return {dirty.left[i], dirty.top[i], dirty.right[i], dirty.bottom[i]};
}

// Records r in the table, which has a fixed size: dropped if an entry already covers it, stored
// while a slot is free, otherwise merged into the entry that needs the fewest edges moved.
void add_dirty_rectangle(DIRTY_RECT r) {
    const int n = dirty.count;
    // Counted the other way round: the points an entry misses (4 - its score), each one strict
    // comparison. Every slot is counted, in use or not (those get 5), so that the loop has a
    // fixed length the compiler turns into vector steps; this runs for every row a display
    // sends.
    int missed[DIRTY_ENTRIES];
    int fewest = 5;
    for (int i = 0; i < DIRTY_ENTRIES; i++) {
        // One point for each side on which r sticks out of the entry. Entry {0, 0, 10, 10} and r
        // {5, 5, 20, 8} give 1, as just the right edge is exceeded; 0 means r is contained.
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
    // The table is full here, so all slots are in use and fewest is 1 to 4; the search is bound to
    // find its entry.
    int best = 0; // the first entry with the highest score
    while (missed[best] != fewest) best++;
    // Each edge moves outwards if at all, so the entry still covers what it did before. It may now
    // cover unchanged pixels as well, which merely get painted again.
    if (r.left < dirty.left[best]) dirty.left[best] = r.left;
    if (r.top < dirty.top[best]) dirty.top[best] = r.top;
    if (r.right > dirty.right[best]) dirty.right[best] = r.right;
    if (r.bottom > dirty.bottom[best]) dirty.bottom[best] = r.bottom;
}

void invalidate_dirty_rectangles() {
    // Cleared before the backend is told, since the painting it asks for would otherwise return at
    // once.
    painting_suspended = 0;
    if (win_process.backend && dirty.count) {
        DIRTY_RECT rects[DIRTY_ENTRIES];
        // The backend takes an array of rectangles, while the table keeps the edges in separate
        // arrays.
        for (int i = 0; i < dirty.count; i++) rects[i] = dirty_entry(i);
        win_process.backend->invalidate(rects, dirty.count);
    }
    dirty.count = 0;
}

void keep_client_picture() {
    // The exchange lets the first call alone go on. With a display the flag is all that is set
    // here; on the headless backend the picture is brought up to date at once.
    if (client_picture_kept.exchange(1) || win_process.backend != &headless_backend) return;
    std::lock_guard<std::mutex> hold(object_lock);
    // Nothing of the objects may be in the picture yet: all of it is painted afresh.
    for (SCREEN *s = top_screen; s; s = s->below) {
        WINDOW_OBJECT *o = s->objects;
        for (int i = 0; i < s->object_count; i++, o = o->next) mark_all_stale(o);
    }
    // Called with object_lock held: paint takes no lock itself, and std::mutex must not be locked
    // twice by one thread.
    paint(0, 0, client_width, client_height, nullptr);
}

// Brings the given part of the client picture up to date and adds what was written to changed,
// which may be null. The caller sees to the locking. Coordinates beyond the client area are
// clipped, so a rectangle wholly outside does nothing.
void paint(int left, int top, int right, int bottom, CHANGED_AREA *changed) {
    if (painting_suspended || !top_screen || !client_picture) return;
    if (!intersect(&left, &top, &right, &bottom, 0, 0, client_width, client_height)) return;
    paint_screen(top_screen, {left, top, right, bottom}, changed);
}

// ---- message box ----

void message_box(const char *title, const char *text, const char *button) {
    (void)button; // the system's own OK button is shown
    report_box(title ? title : "", text ? text : "", 0);
}

// ---- text conversion ----

int console_to_utf8(const char *text, char *out, int size) {
    // Each 8-bit character is taken as the code point of the same number: below 0x80 one byte,
    // otherwise two, so 0xE9 becomes C3 A9. Null text gives an empty string; the result is the
    // length without the terminator.
    int n = 0;
    if (size <= 0) return 0;
    for (const uint8_t *p = (const uint8_t *)text; p && *p; p++) {
        int need = *p < 0x80 ? 1 : 2;
        // Stops while there is still room for the terminator, and before a two-byte character
        // would be cut in half.
        if (n + need >= size) break;
        if (need == 1) {
            out[n++] = (char)*p;
        } else {
            out[n++] = (char)(0xC0 | *p >> 6);
            out[n++] = (char)(0x80 | (*p & 0x3F));
        }
    }
    out[n] = 0;
    return n;
}

// The reverse of console_to_utf8: C3 A9 becomes 0xE9 again. Characters above 0xFF have no place in
// the 8-bit set and are left out without a substitute, as are malformed sequences.
int utf8_to_console(const char *text, char *out, int size) {
    int n = 0;
    if (size <= 0) return 0;
    const uint8_t *p = (const uint8_t *)(text ? text : "");
    while (*p && n + 1 < size) {
        uint32_t c;
        int length;
        if (*p < 0x80)
            c = *p, length = 1;
        else if ((*p & 0xE0) == 0xC0)
            c = *p & 0x1F, length = 2;
        else if ((*p & 0xF0) == 0xE0)
            c = *p & 0x0F, length = 3;
        else if ((*p & 0xF8) == 0xF0)
            c = *p & 0x07, length = 4;
        else {
            p++; // a stray continuation or invalid lead byte
            continue;
        }
        int i = 1;
        // The terminator is not a continuation byte, so a sequence cut off by the end of the text
        // stops here and is not read past.
        for (; i < length && (p[i] & 0xC0) == 0x80; i++) c = c << 6 | (p[i] & 0x3F);
        if (i < length) {
            // Skips the bytes that did belong to the sequence; the one that broke it is looked at
            // afresh as a possible start.
            p += i; // truncated sequence
            continue;
        }
        p += length;
        // A longer sequence for a value below 0x80 is overlong and dropped: C1 81 would otherwise
        // pass as the letter A.
        if (c <= 0xFF && (length == 1 || c >= 0x80)) out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}
