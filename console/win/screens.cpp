// Screens and their raster window objects: opening and closing screens, placing objects,
// writing and reading their bitmaps, hit tests; also the font setting and the desktop
// measurements. What they change is recorded in the dirty table for paint.cpp.
#include "console/win/win.h"
#include "console/lib/allocation.h"
#include "console/lib/utf8.h"
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/screen_stack.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps a stack of screens, each with a ring of raster objects that the application thread fills
// and painting later copies to the window. A screen must be open before objects can be created,
// and pixel writes find their object by id on the top screen only. Writes change the object's
// bitmap, mark the touched columns stale and record a dirty rectangle in client coordinates. Bad
// arguments end the process through win_fatal_error, so code after a check can rely on it. Stack,
// rings and bitmaps change under object_lock, except where painting runs on this same thread.
SCREEN *top_screen = nullptr;

namespace {

// Copied into each new screen by create_screen and put back by close_screen, so a set_font made
// while a screen is open is undone when that screen closes.
FONT current = {"MS Sans Serif", 12};
// Client size from the latest create_screen. Closing a screen leaves it as it is, and close_screen
// uses it to mark the whole client area dirty.
int main_width = 0, main_height = 0;

// The result is non-null for callers, because win_fatal_error does not return.
SCREEN *require_screen() {
    if (!top_screen) win_fatal_error("no previous create_screen() call");
    return top_screen;
}

WINDOW_OBJECT *find_object(SCREEN *s, int id) {
    char text[64];
    if (id < 1) {
        snprintf(text, sizeof text, "object id %d must be >= 1", id);
        win_fatal_error(text);
    }
    // The ring has no null end, so object_count bounds the walk. With no objects the count is 0
    // and the null pointer is not followed.
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (o->id == id) return o;
    snprintf(text, sizeof text, "object id %d was not found", id);
    win_fatal_error(text);
}

// The first object's previous link is the last object, so appending needs no walk. A lone object
// links to itself. The caller holds object_lock once the screen is on the stack.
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
    // The sum is made in 64 bits so that a huge width cannot wrap past the test. In a raster 100
    // wide, x = 90 allows width 10 but not 11. Zero and negative sizes pass here, and the callers
    // return early on them.
    if ((int64_t)x + width > o->raster_width || (int64_t)y + height > o->raster_height)
        win_fatal_error("x_size, y_size is too large");
    return o;
}

void free_object(WINDOW_OBJECT *o) {
    free(o->bitmap);
    free(o->stale);
    free(o);
}

} // namespace

// ---- desktop measurements and fonts ----

void screen_work_area(int *x, int *y, int *width, int *height) {
    int a = 0, b = 0, c = 0, d = 0;
    if (win_process.backend) win_process.backend->work_area(&a, &b, &c, &d);
    if (x) *x = a;
    if (y) *y = b;
    if (width) *width = c;
    if (height) *height = d;
}

// Asks the backend on each call and refreshes the stored borders, in the order left, top, right,
// bottom. create_screen calls it only while borders_known is 0, and passes nulls because it reads
// the stored values.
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
    // At most 32 characters of the face name are kept, plus the terminator.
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
    // Zeroed memory gives the screen an empty ring, an object count of 0 and an origin of 0, 0.
    SCREEN *s = (SCREEN *)calloc(1, sizeof(SCREEN));
    if (!s) win_fatal_error("out of heap space");
    snprintf(s->title, sizeof s->title, "%s", title ? title : "");
    // One size that is not positive is enough to replace all four values: width 0 with height 300
    // gives the whole work area, and the 300 is dropped along with x and y.
    if (width <= 0 || height <= 0) screen_work_area(&x, &y, &width, &height);
    // With SDL, set_title waits for the GUI thread, so an unchanged title skips that round trip.
    if (strcmp(win_process.title, s->title) != 0) {
        snprintf(win_process.title, sizeof win_process.title, "%s", s->title);
        char utf[1024];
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
    // The requested size is the outer one. A width of 800 with borders of 4 on both sides leaves a
    // client 792 wide, and a frame wider than the window gives 0.
    int cw = width - l - r, ch = height - t - b;
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    // The 4 extra bytes keep the request above zero when the client has no area.
    uint32_t *picture = (uint32_t *)allocate_picture((size_t)cw * ch * 4 + 4);
    if (!picture) win_fatal_error("out of heap space");
    {
        std::lock_guard<std::mutex> hold(object_lock);
        // The window keeps showing what it showed until it is painted again.
        for (int row = 0; row < ch; row++)
            for (int x = 0; x < cw; x++)
                picture[(size_t)row * cw + x] = row < client_height && x < client_width
                                                    ? client_picture[(size_t)row * client_width + x]
                                                    : BACKGROUND;
        // The old picture is freed only after its pixels were copied, and the pointer and both
        // sizes change under the same lock, so painting cannot pair one picture with another's
        // size.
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
    // object_lock must be free here: the SDL backend waits until the GUI thread has placed the
    // window, and that thread takes the lock to repaint. Holding it would block both for good.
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
    // The screen goes on the stack last, with its fields filled in, so painting does not meet a
    // half-built one.
    std::lock_guard<std::mutex> hold(object_lock);
    s->below = top_screen;
    top_screen = s;
}

void close_screen() {
    win_process.operation = "close_screen()";
    require_screen();
    // While this is set, present in sdl.cpp returns without sending anything to the window.
    painting_suspended = 1;
    SCREEN *s;
    {
        // Unlinking the screen first puts its objects out of painting's reach before they are
        // freed.
        std::lock_guard<std::mutex> hold(object_lock);
        s = top_screen;
        top_screen = s->below;
    }
    current = s->saved_font;
    WINDOW_OBJECT *o = s->objects;
    for (int i = 0; i < s->object_count; i++) {
        // The next link is read before the object is freed. After the last object it points back
        // to the freed first one, but the count ends the loop before it is followed.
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
    // With a usable width of 640 and x = 600, widths 1 to 40 are accepted.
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
    // Edges may touch: an object covering columns 0 to 9 does not collide with one starting at 10.
    // The range checks above keep these sums from overflowing.
    for (int i = 0; i < s->object_count; i++, o = o->next)
        if (x < o->x + o->width && o->x < x + width && y < o->y + o->height && o->y < y + height) {
            snprintf(text, sizeof text,
                     "object %d (x=%d,y=%d,dx=%d,dy=%d) collides with object %d "
                     "(x=%d,y=%d,dx=%d,dy=%d)",
                     id, x, y, width, height, o->id, o->x, o->y, o->width, o->height);
            win_fatal_error(text);
        }
    // A new bitmap shows white until the program fills it.
    uint32_t *bitmap = (uint32_t *)allocate_picture((size_t)width * height * 4);
    // Each row has STALE_SPANS pairs of bounds, so 100 rows take 800 ints. Their contents are
    // undefined until mark_all_stale writes them, which needs the raster size and the stale
    // pointer set first.
    int *stale = (int *)malloc((size_t)height * 2 * STALE_SPANS * sizeof(int));
    if (!bitmap || !stale) {
        free(bitmap);
        free(stale);
        win_fatal_error("out of heap space for the window's picture");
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
    // Nothing else can reach the object before it joins the ring, so only the append needs the
    // lock.
    std::lock_guard<std::mutex> hold(object_lock);
    append_object(s, n);
}

void window_get_resolution(int *width, int *height, int id) {
    win_process.operation = "window_get_resolution()";
    WINDOW_OBJECT *o = find_object(require_screen(), id);
    if (width) *width = o->raster_width;
    if (height) *height = o->raster_height;
}

namespace {
// The application thread's hold of the object lock over a batch of rasters.
std::unique_lock<std::mutex> raster_batch(object_lock, std::defer_lock);
} // namespace

// Repeated begins or ends do nothing, because ownership is checked first. While a batch is held,
// do not call create_screen, close_screen, create_window or window_read_raster: they lock
// object_lock themselves, and the mutex is not recursive.
void window_raster_batch(int begin) {
    // Without a display the painting runs on this thread: there is nothing to keep out.
    if (win_process.backend == &headless_backend) return;
    if (begin && !raster_batch.owns_lock())
        raster_batch.lock();
    else if (!begin && raster_batch.owns_lock())
        raster_batch.unlock();
}

void window_raster(int x, int y, int width, int height, const void *pixels, int id) {
    win_process.operation = "window_raster()";
    WINDOW_OBJECT *o = raster_target(x, y, width, height, id);
    // Tested after raster_target, so a wrong id or position is fatal even for an empty raster.
    if (width <= 0 || height <= 0 || !pixels) return;
    const uint8_t *p = (const uint8_t *)pixels;
    {
        // The lock keeps a display's painting from copying half-written rows. Without a
        // display the painting runs on this thread, inside the layer's own calls, so there is
        // nothing to keep out; a display sends hundreds of rows a frame, each a round trip.
        std::unique_lock<std::mutex> hold(object_lock, std::defer_lock);
        // A running batch already owns the mutex, and locking it a second time on this thread is
        // not allowed.
        if (win_process.backend != &headless_backend && !raster_batch.owns_lock()) hold.lock();
        for (int row = 0; row < height; row++) {
            uint32_t *d = o->bitmap + (size_t)(y + row) * o->raster_width + x;
            for (int i = 0; i < width; i++, p += 4) {
                // Red and blue change places: 0x00BBGGRR read little-endian becomes 0x00RRGGBB.
                uint32_t v;
                // memcpy lets the caller's pixels have any alignment. Bytes 11 22 33 00 read as
                // 0x00332211 on a little-endian machine and are stored as 0x00112233.
                memcpy(&v, p, 4);
                if constexpr (std::endian::native == std::endian::little)
                    d[i] = (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
                else
                    d[i] = v >> 8;
            }
            mark_stale(o, y + row, x, x + width);
        }
    }
    SCREEN *s = top_screen;
    // Raster coordinates become client coordinates: with origin and view at 0, an object at x = 40
    // and a write at x = 5 of width 10 make columns 45 to 55 dirty, the right end excluded.
    int left = s->origin_x + o->x + o->view_x + x, top = s->origin_y + o->y + o->view_y + y;
    add_dirty_rectangle({left, top, left + width, top + height});
}

void window_read_raster(int x, int y, int width, int height, void *pixels, int id) {
    win_process.operation = "window_read_raster()";
    WINDOW_OBJECT *o = raster_target(x, y, width, height, id);
    if (width <= 0 || height <= 0 || !pixels) return;
    uint8_t *p = (uint8_t *)pixels;
    // Taken even without a display, unlike in window_raster, and with no test for a running batch.
    std::lock_guard<std::mutex> hold(object_lock);
    for (int row = 0; row < height; row++) {
        const uint32_t *q = o->bitmap + (size_t)(y + row) * o->raster_width + x;
        for (int i = 0; i < width; i++, p += 4) {
            // Undoes the swap of window_raster: red, green and blue come out in byte order, and
            // the fourth byte is always 0, whatever was written there.
            p[0] = (uint8_t)(q[i] >> 16);
            p[1] = (uint8_t)(q[i] >> 8);
            p[2] = (uint8_t)q[i];
            p[3] = 0;
        }
    }
}

// Takes client coordinates and gives the position relative to the object's corner, without adding
// its view offset. Right and bottom edges are outside. On 0 the outputs are left untouched. It
// reads the stack without the lock, so it belongs on the application thread.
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
