// The SDL2 backend: the GUI thread owns the main window, runs the event loop, turns input
// into the layer's captures and paints; the application thread reaches it with user events.
#include "console/lib/allocation.h"
#include "console/lib/utf8.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/widen.h"
#include "console/win/win.h"
#include "console/win/x_display.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include "console/win/sdl_calls.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <semaphore>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

enum REQUEST_KIND {
    REQUEST_WORK_AREA,
    REQUEST_BORDERS,
    REQUEST_TITLE,
    REQUEST_PLACE,
    REQUEST_SHOW,
    REQUEST_INVALIDATE,
    REQUEST_CURSOR,
    REQUEST_END,
};

// A request the caller waits for (done is released by the GUI thread).
struct REQUEST {
    int values[6];
    const char *text;
    std::binary_semaphore done{0};
};

SDL_Window *window = nullptr;
SDL_Cursor *arrow_cursor = nullptr, *wait_cursor = nullptr;
uint32_t request_event = 0;
std::binary_semaphore started{0};
int start_result = -1;
int minimised = 0;
int buttons[3] = {0, 0, 0}; // left, middle, right as the events told

// The GUI thread's own wake-up (an eventfd) and its display connection, both watched by
// wait_event; -1: not known (not X11), SDL waits itself.
std::atomic<int> wake_fd{-1};
int display_fd = -1;
// Set with a wake-up when invalid areas wait for the paint (with wake_fd only; else the
// request REQUEST_INVALIDATE says so).
std::atomic<int> paint_wanted{0};
// The main window's X11 id (0: not X11); set before the application thread starts.
uint32_t x_window = 0;

void wake_gui() {
    int fd = wake_fd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t written = write(fd, &one, sizeof one);
        (void)written; // a full counter is still a wake-up
    }
}

void push(int kind, void *data1, void *data2) {
    SDL_Event e;
    SDL_zero(e);
    e.type = request_event;
    e.user.code = kind;
    e.user.data1 = data1;
    e.user.data2 = data2;
    while (SDL_PushEvent(&e) != 1) std::this_thread::yield();
    wake_gui();
}

// An event already queued (requests), without reading the display: with wait_event's own
// wait the display is read when it has something, and once after every paint.
bool queued_event(SDL_Event *e) {
    if (display_fd < 0) return SDL_PollEvent(e);
    return SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

// The next event, waiting for one. SDL's own wait wakes this thread through the display
// server (a client message sent to the window and back for every request pushed, once a
// frame); here the eventfd and the display connection are watched directly. SDL_PollEvent
// pumps everything the connection holds before it says there is nothing, so a wait that
// starts after it misses nothing.
bool wait_event(SDL_Event *e) {
    if (SDL_PollEvent(e)) return true;
    int fd = wake_fd.load();
    if (fd < 0 || display_fd < 0) {
        if (SDL_WaitEvent(e)) return true;
        SDL_Delay(1);
        return false;
    }
    pollfd watched[2] = {{display_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    // Gamepads are read by pumping events: with one attached, a look every millisecond, as
    // SDL's own wait does. A gamepad plugged in wakes nobody here: without one, a look every
    // 250 ms finds it (each look is a pump of half a dozen system calls, which a paced window
    // run otherwise has no need of).
    poll(watched, 2, SDL_NumJoysticks() > 0 ? 1 : 250);
    if (watched[1].revents & POLLIN) {
        uint64_t count;
        ssize_t got = read(fd, &count, sizeof count);
        (void)got;
    }
    // Nothing from the display to read (a request, a paint, or the look after 250 ms, whose
    // pump is the one at the start of the next wait): only what is queued.
    if (!(watched[0].revents & POLLIN)) return queued_event(e);
    return SDL_PollEvent(e);
}

// The X connection of the window, whose events wait_event watches; other systems keep SDL's
// wait.
// Xlib calls this when the connection to the X server breaks; returning would end the process
// at once (without the program's last writes), so the layer's display-lost path takes over.
int display_io_error(Display *) {
    lose_display();
}

// The handler goes in after SDL's own start (the library is SDL's, loaded by it).
void catch_display_loss() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using SETTER = int (*(*)(int (*)(Display *)))(Display *);
    if (auto set = reinterpret_cast<SETTER>(dlsym(x11, "XSetIOErrorHandler"))) set(display_io_error);
    dlclose(x11); // SDL still holds the library
}

void watch_display() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;
    display_fd = ConnectionNumber(info.info.x11.display);
    wake_fd.store(fd);
    x_window = (uint32_t)info.info.x11.window;
}

// A display that went away answers nothing any more: the caller goes on with the request's
// values as they were and finds display_lost() (the GUI thread waits for the end meanwhile).
void call(int kind, REQUEST *r) {
    push(kind, r, nullptr);
    while (!r->done.try_acquire_for(std::chrono::milliseconds(20)))
        if (display_lost()) return;
}

// Invalid areas waiting for the paint, which comes when no other event waits (as the system's
// paint message does): the invalidations of many event requests end in one paint and one
// update. The application thread adds to them under their own lock and wakes the GUI thread
// only when none were waiting.
std::mutex invalid_lock;
DIRTY_RECT invalid[256];
int invalid_count = 0;
int paint_due = 0; // GUI thread: a wake-up for invalid areas arrived

// How the client picture lies in the window (GUI thread): every client pixel is a block of
// scale x scale window pixels from (left, top); the rest of the window is black.
struct VIEW {
    int scale, left, top;
    int width, height; // the window's size
};
VIEW view = {1, 0, 0, 0, 0};
int layer_width = 0, layer_height = 0; // the client size the layer placed
int fullscreen = 0;
// The window's place before fullscreen (or as last placed), to go back to: a window shown
// fullscreen from the start has no size of its own that the desktop would restore.
SDL_Rect windowed = {0, 0, 1, 1};

// The largest whole scale at which the client fits the window, centred.
void fit_view() {
    SDL_GetWindowSize(window, &view.width, &view.height);
    int n = 1;
    if (layer_width > 0 && layer_height > 0)
        n = std::max(1, std::min(view.width / layer_width, view.height / layer_height));
    view.scale = n;
    view.left = std::max(0, (view.width - layer_width * n) / 2);
    view.top = std::max(0, (view.height - layer_height * n) / 2);
}

// The client picture as the window shows it (GUI thread, object lock): painting hands over
// whole changed runs of a frame, most of whose pixels are often on the window already, and
// every pixel sent costs scale x scale on the way to the display. Null or of another size: not
// known (everything is sent).
uint32_t *presented = nullptr;
int presented_width = 0, presented_height = 0;
// Whether presented holds what the window shows: not after the window was blackened for a
// repaint that painting could not make (suspended), until all of the picture is sent again.
// Unscaled, present does not compare and leaves presented behind; the flag then only says that
// the window shows the picture. The scale changes only in repaint_all, which records it afresh.
bool presented_known = false;

bool window_shows_presented() {
    return presented_known && presented_width == client_width && presented_height == client_height;
}

// The first and last column of row y in [left, right) where the picture differs from what the
// window shows, or false.
bool row_changes(int y, int left, int right, int *first, int *last) {
    const uint32_t *a = client_picture + (size_t)y * client_width,
                   *b = presented + (size_t)y * client_width;
    if (memcmp(a + left, b + left, (size_t)(right - left) * 4) == 0) return false;
    // Eight pixels at a time (a fixed-length loop the compiler turns into vector steps), then
    // one at a time.
    auto same8 = [&](int at) {
        uint32_t d = 0;
        for (int i = 0; i < 8; i++) d |= a[at + i] ^ b[at + i];
        return d == 0;
    };
    int x = left;
    while (x + 8 <= right && same8(x)) x += 8;
    while (a[x] == b[x]) x++;
    int z = right;
    while (z - 8 > x && same8(z - 8)) z -= 8;
    z--;
    while (a[z] == b[z]) z--;
    *first = x;
    *last = z;
    return true;
}

// A changed piece of a row, columns [first, end).
struct SPAN {
    int first, end;
};
// Unchanged pixels that part two pieces of a row. Pieces make the window updates: an update
// as wide as all the changes of its rows would send the pixels between two sprites too, and
// every pixel sent costs scale x scale on the way to the display.
constexpr int SPAN_GAP = 16;
constexpr int MOST_SPANS = 16; // per row; further pieces join the last

// The pieces of row y in [left, right) that the window does not show yet, split at runs of
// unchanged pixels of at least SPAN_GAP (looked at in blocks of eight from the first change);
// gives their number.
int row_spans(int y, int left, int right, SPAN *spans) {
    int first, last;
    if (!row_changes(y, left, right, &first, &last)) return 0;
    const uint32_t *a = client_picture + (size_t)y * client_width,
                   *b = presented + (size_t)y * client_width;
    int count = 0, start = first, same_blocks = 0;
    // The blocks holding first and last differ, so every piece starts and ends with a change.
    for (int x = first; x <= last; x += 8) {
        int end = std::min(x + 8, last + 1);
        uint32_t d = 0;
        if (end - x == 8)
            for (int i = 0; i < 8; i++) d |= a[x + i] ^ b[x + i];
        else
            for (int i = x; i < end; i++) d |= a[i] ^ b[i];
        if (d == 0) {
            same_blocks++;
            continue;
        }
        if (same_blocks * 8 >= SPAN_GAP && count < MOST_SPANS - 1) {
            spans[count++] = {start, x - same_blocks * 8};
            start = x;
        }
        same_blocks = 0;
    }
    spans[count++] = {start, last + 1};
    return count;
}

// After the whole picture was sent: the window shows all of it.
void note_all_presented() {
    if (presented_width != client_width || presented_height != client_height) {
        free(presented);
        presented = (uint32_t *)allocate_picture((size_t)client_width * client_height * 4);
        presented_width = presented ? client_width : 0;
        presented_height = presented ? client_height : 0;
    }
    if (presented) memcpy(presented, client_picture, (size_t)client_width * client_height * 4);
    presented_known = presented != nullptr;
}

// Where present writes the window's pixels: the window surface, which SDL sends to the display
// (GUI thread), or nothing (the own connection enlarges the areas as it sends them).
struct TARGET {
    uint8_t *pixels; // null: nothing is written
    int pitch, w, h, bytes_per_pixel;
    uint32_t format;
};

// About the pixels that one more request to the display server costs as much as (measured
// with sprites: 8 K pixels already cost more than they saved): areas whose box exceeds them
// by less go as one.
constexpr int JOIN_SLACK = 2048;

// Joins client areas whose box is hardly larger than they are, shown at scale n (the box is
// sent from the client picture, which holds all of it); gives the new count.
int join_near(SDL_Rect *r, int count, int n) {
    const int64_t slack = JOIN_SLACK / ((int64_t)n * n);
    auto area = [](const SDL_Rect &a) { return (int64_t)a.w * a.h; };
    for (bool joined = true; joined;) {
        joined = false;
        for (int i = 0; i < count; i++)
            for (int j = i + 1; j < count; j++) {
                int l = std::min(r[i].x, r[j].x), t = std::min(r[i].y, r[j].y);
                int rr = std::max(r[i].x + r[i].w, r[j].x + r[j].w),
                    b = std::max(r[i].y + r[i].h, r[j].y + r[j].h);
                SDL_Rect box = {l, t, rr - l, b - t};
                if (area(box) - area(r[i]) - area(r[j]) >= slack) continue;
                r[i] = box;
                r[j--] = r[--count];
                joined = true;
            }
    }
    return count;
}

// Sends areas of the client picture to the window, enlarged to the view's scale (object lock
// held); trim: only what the window does not show yet. Only the areas are scaled: each of their
// rows is widened once and copied scale times. own_connection: over the application thread's
// connection (the caller flushes it), else through the window surface (GUI thread).
void present(const DIRTY_RECT *rects, int count, bool trim = true, bool own_connection = false) {
    if (painting_suspended || !client_picture || client_width <= 0 || client_height <= 0) return;
    const int n = view.scale;
    SDL_Surface *surface = nullptr;
    TARGET target;
    if (own_connection) {
        target = {nullptr, view.width * 4, view.width, view.height, 4, SDL_PIXELFORMAT_RGB888};
    } else {
        surface = SDL_GetWindowSurface(window);
        if (!surface) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        target = {(uint8_t *)surface->pixels,     surface->pitch,         surface->w, surface->h,
                  surface->format->BytesPerPixel, surface->format->format};
    }
    // The picture's own format: rows are copied as they are; other formats are converted.
    const int direct = target.format == SDL_PIXELFORMAT_RGB888;
    static uint32_t *wide = nullptr;
    static int wide_size = 0;
    if (target.pixels && wide_size < client_width * n) {
        uint32_t *grown = (uint32_t *)realloc(wide, (size_t)client_width * n * 4);
        if (!grown) {
            if (surface && SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
            return;
        }
        wide = grown;
        wide_size = client_width * n;
    }
    // The client areas to update (see the boxes below), inside what the window shows (a window
    // smaller than the picture unscaled shows its corner); a full list grows its last entry.
    SDL_Rect shown[256];
    const int most = (int)(sizeof shown / sizeof shown[0]);
    int shown_count = 0;
    auto show = [&](int left, int top, int right, int bottom) {
        right = std::min(right, (target.w - view.left) / n);
        bottom = std::min(bottom, (target.h - view.top) / n);
        if (left >= right || top >= bottom) return;
        if (shown_count == most) {
            SDL_Rect &e = shown[most - 1];
            int l = std::min(e.x, left), t = std::min(e.y, top);
            e = {l, t, std::max(e.x + e.w, right) - l, std::max(e.y + e.h, bottom) - t};
            return;
        }
        shown[shown_count++] = {left, top, right - left, bottom - top};
    };
    // Row y's columns [first, end), scaled, onto the surface.
    auto send_piece = [&](int y, int first, int end, int cx0, int cx1, int cy0, int cy1) {
        int wx0 = std::max(view.left + first * n, cx0), wx1 = std::min(view.left + end * n, cx1);
        if (wx0 >= wx1 || !target.pixels) return;
        const uint32_t *from = client_picture + (size_t)y * client_width + first;
        const uint32_t *row = from;
        if (n > 1) {
            widen(wide, from, end - first, n);
            row = wide;
        }
        row += wx0 - (view.left + first * n);
        for (int k = 0; k < n; k++) {
            int ty = view.top + y * n + k;
            if (ty < cy0 || ty >= cy1) continue;
            uint8_t *to =
                target.pixels + (size_t)ty * target.pitch + (size_t)wx0 * target.bytes_per_pixel;
            if (direct)
                memcpy(to, row, (size_t)(wx1 - wx0) * 4);
            else
                SDL_ConvertPixels(wx1 - wx0, 1, SDL_PIXELFORMAT_RGB888, row, (wx1 - wx0) * 4,
                                  target.format, to, target.pitch);
        }
    };
    for (int i = 0; i < count; i++) {
        DIRTY_RECT r = rects[i];
        if (r.left < 0) r.left = 0;
        if (r.top < 0) r.top = 0;
        if (r.right > client_width) r.right = client_width;
        if (r.bottom > client_height) r.bottom = client_height;
        if (r.left >= r.right || r.top >= r.bottom) continue;
        // The window columns and rows the area covers, inside the surface.
        int cx0 = std::max(view.left + r.left * n, 0),
            cx1 = std::min(view.left + r.right * n, target.w);
        int cy0 = std::max(view.top + r.top * n, 0),
            cy1 = std::min(view.top + r.bottom * n, target.h);
        if (cx0 >= cx1 || cy0 >= cy1) continue;
        // Unscaled, sending a pixel costs the display no more than comparing it costs here:
        // painting's areas (the changed pieces of rows) go as they are.
        bool trimmed = trim && n > 1 && window_shows_presented();
        if (!trimmed) {
            for (int y = r.top; y < r.bottom; y++)
                send_piece(y, r.left, r.right, cx0, cx1, cy0, cy1);
            show(r.left, r.top, r.right, r.bottom);
            continue;
        }
        // Only what the window does not show yet: the changed pieces of each row, and as
        // updates the boxes of the pieces that touch from row to row (two sprites side by side
        // or one above the other are two updates).
        struct BOX {
            int left, right, top, bottom;
        };
        const int MOST_BOXES = 32;
        BOX boxes[MOST_BOXES];
        int open = 0;
        for (int y = r.top; y < r.bottom; y++) {
            SPAN spans[MOST_SPANS];
            int pieces = row_spans(y, r.left, r.right, spans);
            for (int k = 0; k < pieces; k++) {
                const SPAN &p = spans[k];
                memcpy(presented + (size_t)y * client_width + p.first,
                       client_picture + (size_t)y * client_width + p.first,
                       (size_t)(p.end - p.first) * 4);
                send_piece(y, p.first, p.end, cx0, cx1, cy0, cy1);
                int b = 0;
                while (b < open &&
                       !(p.first < boxes[b].right + SPAN_GAP && boxes[b].left < p.end + SPAN_GAP))
                    b++;
                if (b == open && open < MOST_BOXES) boxes[open++] = {p.first, p.end, y, y + 1};
                if (b == open) b = open - 1; // no box left: the last one grows
                BOX &e = boxes[b];
                e.left = std::min(e.left, p.first);
                e.right = std::max(e.right, p.end);
                e.bottom = y + 1;
            }
            // Boxes that did not reach this row are complete.
            for (int b = 0; b < open;) {
                if (boxes[b].bottom > y) {
                    b++;
                    continue;
                }
                show(boxes[b].left, boxes[b].top, boxes[b].right, boxes[b].bottom);
                boxes[b] = boxes[--open];
            }
        }
        for (int b = 0; b < open; b++)
            show(boxes[b].left, boxes[b].top, boxes[b].right, boxes[b].bottom);
    }
    if (own_connection) {
        // From the client picture, which holds all of each area (also the unchanged pixels
        // between the pieces of a box), enlarged on the way.
        shown_count = join_near(shown, shown_count, n);
        for (int i = 0; i < shown_count; i++) {
            const SDL_Rect &e = shown[i];
            x_display_put(client_picture, client_width, e.x, e.y, e.w, e.h, n, view.left + e.x * n,
                          view.top + e.y * n);
        }
        return;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    for (int i = 0; i < shown_count; i++) { // into window pixels
        SDL_Rect &e = shown[i];
        e = {view.left + e.x * n, view.top + e.y * n, e.w * n, e.h * n};
    }
    if (shown_count) SDL_UpdateWindowSurfaceRects(window, shown, shown_count);
}

// Paints the invalid areas and sends what changed (object lock held); own_connection as for
// present.
void paint_and_present(const DIRTY_RECT *rects, int count, bool own_connection) {
    CHANGED_AREA changed;
    changed.count = 0;
    for (int i = 0; i < count; i++)
        paint(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, &changed);
    if (!painting_suspended && client_picture && !window_shows_presented()) {
        // What the window shows is not known (a repaint came while painting was suspended):
        // all of it once, and from then on only what differs.
        paint(0, 0, client_width, client_height, nullptr);
        DIRTY_RECT all = {0, 0, client_width, client_height};
        present(&all, 1, false, own_connection);
        note_all_presented();
        return;
    }
    present(changed.rects, changed.count, true, own_connection);
}

void paint_pending() {
    DIRTY_RECT rects[sizeof invalid / sizeof invalid[0]];
    int count;
    {
        std::lock_guard<std::mutex> hold(invalid_lock);
        count = invalid_count;
        memcpy(rects, invalid, sizeof(DIRTY_RECT) * (size_t)count);
        invalid_count = 0;
    }
    paint_due = 0;
    std::lock_guard<std::mutex> hold(object_lock);
    paint_and_present(rects, count, false);
}

// The system lost the window's content (exposed, resized), or the view changed: the view
// fitted again, the window black and the picture on it.
void repaint_all() {
    std::lock_guard<std::mutex> hold(object_lock);
    fit_view();
    SDL_Surface *surface = SDL_GetWindowSurface(window);
    if (surface) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    presented_known = false;
    paint(0, 0, client_width, client_height, nullptr);
    DIRTY_RECT all = {0, 0, client_width, client_height};
    present(&all, 1, false);
    if (surface) SDL_UpdateWindowSurface(window); // the border too
    if (!painting_suspended && client_picture) note_all_presented();
}

void set_fullscreen(int on) {
    if (on && !fullscreen && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) {
        SDL_GetWindowPosition(window, &windowed.x, &windowed.y);
        SDL_GetWindowSize(window, &windowed.w, &windowed.h);
    }
    fullscreen = on;
    SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!on) {
        SDL_SetWindowSize(window, windowed.w, windowed.h);
        SDL_SetWindowPosition(window, windowed.x, windowed.y);
    }
    repaint_all();
}

// The scale a new client size gets: the one asked for, or the largest whose window fits the
// work area of the window's display.
int placed_scale(int cw, int ch) {
    int n = view_scale.load();
    if (n >= 1 || cw <= 0 || ch <= 0) return n >= 1 ? n : 1;
    SDL_Rect a;
    int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    if (SDL_GetDisplayUsableBounds(display, &a) != 0 && SDL_GetDisplayBounds(display, &a) != 0)
        return 1;
    const int *b = win_process.borders;
    n = std::min((a.w - b[0] - b[2]) / cw, (a.h - b[1] - b[3]) / ch);
    return std::max(1, std::min(n, MAX_WINDOW_SCALE));
}

// The frame's thickness on each side. A window always has a frame: where the desktop does not
// say how thick (before the window is first shown, or without decorations) one pixel is
// assumed, so that the outer size of a screen of no size is not 0, which asks for the whole
// work area.
void window_frame(int *left, int *top, int *right, int *bottom) {
    if (SDL_GetWindowBordersSize(window, top, left, bottom, right) != 0)
        *top = *left = *bottom = *right = 0;
    if (*left <= 0 && *right <= 0) *left = *right = 1;
    if (*top <= 0 && *bottom <= 0) *top = *bottom = 1;
}

// The client size last reported with a size message. The desktop confirms a size the layer
// set (and reported) some time later; that is no second size change.
int reported_width = -1, reported_height = -1;

// size_message: 1 the size changed, 0 the window only moved.
void report_geometry(int size_message) {
    if (minimised) return;
    // The layer's client size, whatever scale or fullscreen shows it at.
    int x, y, w = std::max(layer_width, 1), h = std::max(layer_height, 1);
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window, &x, &y);
    if (size_message) {
        if (w == reported_width && h == reported_height) return;
        reported_width = w;
        reported_height = h;
    }
    window_frame(&left, &top, &right, &bottom);
    capture_geometry(x - left, y - top, w + left + right, h + top + bottom, size_message);
}

// SDL key to the virtual-key number of the capture table (0: unknown).
int virtual_key(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
    switch (k) {
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_END:
        return VK_END;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    default:
        return 0;
    }
}

[[noreturn]] void finish(int status) {
    run_end_hook();
    // No SDL teardown: the other threads may be inside SDL this very moment, and destroying
    // its locks under them is a race. Ending the process closes the display connection.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// The key as applications read it (keys.h): by its place on the keyboard, so a key keeps its
// code on every layout. Enter, Backspace and Tab also type their characters, repeats included.
void application_key(const SDL_KeyboardEvent &k, int down) {
    int usage = int(k.keysym.scancode);
    if (down && key_reserved(usage, (k.keysym.mod & KMOD_ALT) != 0)) return;
    int code = key_from_usage(usage);
    if (!code) return;
    if (!k.repeat) capture_key_code(code, SOURCE_KEYBOARD, down);
    if (down && (code == KEY_ENTER || code == KEY_BACKSPACE || code == KEY_TAB))
        capture_typed(code);
}

void key_down(const SDL_KeyboardEvent &k) {
    application_key(k, 1);
    int vk = virtual_key(k.keysym.sym);
    int own = window_key_of(int(k.keysym.scancode), (k.keysym.mod & KMOD_ALT) != 0);
    if (own == WINDOW_KEY_FULLSCREEN) {
        if (!k.repeat) set_fullscreen(!fullscreen);
        return;
    }
    if (own && window_key_handled()) {
        if (!k.repeat) pass_window_key(own);
        return;
    }
    int consumed = vk ? capture_key_down(vk) : 0;
    if (consumed == 2) finish(0); // Alt+F4 closes the window
    if (consumed) return;
    int shift, control, alt;
    modifier_state(&shift, &control, &alt);
    if (!control || alt) return;
    // Control characters the text input does not deliver.
    SDL_Keycode s = k.keysym.sym;
    if (s >= SDLK_a && s <= SDLK_z)
        capture_character(1 + (s - SDLK_a));
    else if (s == SDLK_LEFTBRACKET)
        capture_character(27);
    else if (s == SDLK_BACKSLASH)
        capture_character(28);
    else if (s == SDLK_RIGHTBRACKET)
        capture_character(29);
}

void text_input(const char *utf8) {
    int shift, control, alt;
    modifier_state(&shift, &control, &alt);
    if (control || alt) return; // those keys were posted by key_down or dropped
    char text[64];
    int n = utf8_to_console(utf8, text, sizeof text);
    for (int i = 0; i < n; i++) {
        capture_character((uint8_t)text[i]);
        capture_typed((uint8_t)text[i]);
    }
}

void pointer(int x, int y) {
    // Only the client area reports the pointer. While a button is held the desktop goes on
    // sending it outside: that is the pointer leaving the window.
    // The black border around the picture is outside too.
    int px = x - view.left, py = y - view.top;
    if (px < 0 || py < 0 || px >= layer_width * view.scale || py >= layer_height * view.scale) {
        capture_mouse_leave();
        return;
    }
    capture_mouse(px / view.scale, py / view.scale, buttons[0], buttons[1], buttons[2]);
}

void button(const SDL_MouseButtonEvent &b, int down) {
    if (b.button == SDL_BUTTON_LEFT)
        buttons[0] = down;
    else if (b.button == SDL_BUTTON_MIDDLE)
        buttons[1] = down;
    else if (b.button == SDL_BUTTON_RIGHT)
        buttons[2] = down;
    else
        return;
    pointer(b.x, b.y);
}

void request(const SDL_UserEvent &u) {
    REQUEST *r = (REQUEST *)u.data1;
    switch (u.code) {
    case REQUEST_WORK_AREA: {
        SDL_Rect a;
        if (SDL_GetDisplayUsableBounds(0, &a) != 0 && SDL_GetDisplayBounds(0, &a) != 0)
            a = {0, 0, 640, 480};
        r->values[0] = a.x;
        r->values[1] = a.y;
        r->values[2] = a.w;
        r->values[3] = a.h;
        break;
    }
    case REQUEST_BORDERS: {
        int top, left, bottom, right;
        window_frame(&left, &top, &right, &bottom);
        r->values[0] = left;
        r->values[1] = top;
        r->values[2] = right;
        r->values[3] = bottom;
        break;
    }
    case REQUEST_TITLE:
        SDL_SetWindowTitle(window, r->text);
        break;
    case REQUEST_PLACE: {
        // SDL sizes the client area; a window cannot be smaller than one pixel.
        int cw = r->values[4] > 0 ? r->values[4] : 1, ch = r->values[5] > 0 ? r->values[5] : 1;
        layer_width = r->values[4];
        layer_height = r->values[5];
        int n = placed_scale(r->values[4], r->values[5]);
        // The user may make the window larger, never smaller than the picture at scale 1.
        SDL_SetWindowMinimumSize(window, 1, 1);
        SDL_SetWindowMaximumSize(window, 16384, 16384);
        SDL_SetWindowSize(window, cw * n, ch * n);
        SDL_SetWindowMinimumSize(window, cw, ch);
        SDL_SetWindowResizable(window, SDL_TRUE);
        // A scaled window keeps the centre that the layer chose, inside the work area.
        int x = r->values[0], y = r->values[1];
        if (n > 1) {
            const int *b = win_process.borders;
            x += (r->values[2] - (cw * n + b[0] + b[2])) / 2;
            y += (r->values[3] - (ch * n + b[1] + b[3])) / 2;
            SDL_Rect a;
            int display = std::max(0, SDL_GetWindowDisplayIndex(window));
            if (SDL_GetDisplayUsableBounds(display, &a) == 0) {
                x = std::max(x, a.x);
                y = std::max(y, a.y);
            }
        }
        SDL_SetWindowPosition(window, x + win_process.borders[0], y + win_process.borders[1]);
        windowed = {x + win_process.borders[0], y + win_process.borders[1], cw * n, ch * n};
        repaint_all(); // a new client size in a window that keeps its size (fullscreen)
        // A size message only when the size changed, a move message otherwise.
        report_geometry(cw != reported_width || ch != reported_height);
        break;
    }
    case REQUEST_SHOW:
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
        if (view_fullscreen && !fullscreen) set_fullscreen(1);
        break;
    case REQUEST_INVALIDATE:
        paint_due = 1;
        return; // nobody waits
    case REQUEST_CURSOR:
        SDL_SetCursor(u.data1 ? wait_cursor : arrow_cursor);
        return;
    case REQUEST_END:
        finish((int)(intptr_t)u.data2);
    }
    r->done.release();
}

void window_event(const SDL_WindowEvent &w) {
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
        finish(0);
    case SDL_WINDOWEVENT_MINIMIZED:
        minimised = 1;
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        minimised = 0;
        break;
    case SDL_WINDOWEVENT_MOVED:
        report_geometry(0);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        report_geometry(1);
        repaint_all();
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        repaint_all();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        capture_focus();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        capture_focus_lost();
        break;
    case SDL_WINDOWEVENT_LEAVE:
        capture_mouse_leave();
        break;
    default:
        break;
    }
}

void gui_thread(const char *title) {
    if (!sdl_library_loaded()) {
        started.release();
        return;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window surface is plain memory sent to the display; a GL renderer behind it only
    // costs (with a software GL it costs whole cores).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        started.release();
        return;
    }
    // Drivers without a screen would give windows nobody sees.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        started.release();
        return;
    }
    // Without a controller subsystem there is just no gamepad.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) sdl_pads_start();
    request_event = SDL_RegisterEvents(1);
    arrow_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    wait_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    char utf[1024];
    console_to_utf8(title, utf, sizeof utf);
    window = SDL_CreateWindow(utf, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                              SDL_WINDOW_HIDDEN);
    if (!window || request_event == (uint32_t)-1) {
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        started.release();
        return;
    }
    win_process.window_id = SDL_GetWindowID(window);
    watch_display();
    catch_display_loss();
    start_result = 0;
    started.release();
    SDL_Event e;
    for (;;) {
        if (paint_wanted.exchange(0)) paint_due = 1;
        if (paint_due) {
            if (!queued_event(&e)) {
                paint_pending();
                continue;
            }
        } else if (!wait_event(&e)) {
            continue;
        }
        if (e.type == request_event) {
            request(e.user);
            continue;
        }
        switch (e.type) {
        case SDL_QUIT:
            finish(0);
        case SDL_WINDOWEVENT:
            window_event(e.window);
            break;
        case SDL_KEYDOWN:
            key_down(e.key);
            break;
        case SDL_JOYDEVICEADDED:
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
        case SDL_CONTROLLERAXISMOTION:
            sdl_pads_event(e); // sdl_pads.cpp: up to four players
            break;
        case SDL_KEYUP: {
            application_key(e.key, 0);
            int vk = virtual_key(e.key.keysym.sym);
            if (vk) capture_key_up(vk);
            break;
        }
        case SDL_TEXTINPUT:
            text_input(e.text.text);
            break;
        case SDL_MOUSEMOTION:
            pointer(e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
            button(e.button, 1);
            break;
        case SDL_MOUSEBUTTONUP:
            button(e.button, 0);
            break;
        case SDL_MOUSEWHEEL: {
            float y = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
            capture_wheel((int)(y * 120));
            break;
        }
        default:
            break;
        }
    }
}

// ---- the backend table ----

void work_area(int *x, int *y, int *width, int *height) {
    REQUEST r;
    call(REQUEST_WORK_AREA, &r);
    *x = r.values[0];
    *y = r.values[1];
    *width = r.values[2];
    *height = r.values[3];
}

void border_sizes(int *left, int *top, int *right, int *bottom) {
    REQUEST r;
    call(REQUEST_BORDERS, &r);
    *left = r.values[0];
    *top = r.values[1];
    *right = r.values[2];
    *bottom = r.values[3];
}

void minimum_size(int *width, int *height) {
    *width = 1;
    *height = 1;
}

void set_title(const char *utf8) {
    REQUEST r;
    r.text = utf8;
    call(REQUEST_TITLE, &r);
}

void place_window(int x, int y, int width, int height, int client_w, int client_h) {
    REQUEST r;
    r.values[0] = x;
    r.values[1] = y;
    r.values[2] = width;
    r.values[3] = height;
    r.values[4] = client_w;
    r.values[5] = client_h;
    call(REQUEST_PLACE, &r);
}

void show_window() {
    REQUEST r;
    call(REQUEST_SHOW, &r);
}

// Where the window is on X11, the application thread paints and sends the picture itself, over
// a connection of its own: the GUI thread is not woken, and nothing waits for the server, for
// every frame (the window surface is sent with a round trip). What the GUI thread sends over
// SDL's connection (a whole repaint, with the object lock held until the server has it) comes
// before anything sent here afterwards, and what is sent here never shows older pixels than
// the server already has. 1: open, 0: not tried yet, -1: not possible.
int own_connection_state = 0;

bool paint_over_own_connection(const DIRTY_RECT *rects, int count) {
    if (!own_display_allowed) return false;
    if (own_connection_state == 0)
        own_connection_state = x_window && x_display_open(x_window) == 0 ? 1 : -1;
    if (own_connection_state < 0) return false;
    std::lock_guard<std::mutex> hold(object_lock);
    paint_and_present(rects, count, true);
    if (x_display_flush() == 0) return true;
    // The connection broke: from now on the GUI thread paints, and first sends all of it.
    own_connection_state = -1;
    presented_known = false;
    return false;
}

void invalidate(const DIRTY_RECT *rects, int count) {
    if (paint_over_own_connection(rects, count)) return;
    int wake;
    {
        std::lock_guard<std::mutex> hold(invalid_lock);
        wake = invalid_count == 0;
        for (int i = 0; i < count; i++) {
            if (invalid_count < (int)(sizeof invalid / sizeof invalid[0])) {
                invalid[invalid_count++] = rects[i];
                continue;
            }
            // The GUI thread is far behind: the last area grows to cover the rest.
            DIRTY_RECT &e = invalid[invalid_count - 1];
            e = {std::min(e.left, rects[i].left), std::min(e.top, rects[i].top),
                 std::max(e.right, rects[i].right), std::max(e.bottom, rects[i].bottom)};
        }
    }
    if (!wake) return;
    if (wake_fd.load() >= 0) {
        paint_wanted.store(1);
        wake_gui();
    } else {
        push(REQUEST_INVALIDATE, nullptr, nullptr);
    }
}

void set_cursor(int wait) {
    push(REQUEST_CURSOR, (void *)(intptr_t)wait, nullptr);
}

void show_message_box(const char *title, const char *text, int warning) {
    // Runs on the calling thread, so the GUI thread goes on serving the window meanwhile.
    if (!sdl_library_loaded()) return;
    SDL_ShowSimpleMessageBox(warning ? SDL_MESSAGEBOX_WARNING : 0, title, text, nullptr);
}

[[noreturn]] void end_process(int status) {
    push(REQUEST_END, nullptr, (void *)(intptr_t)status);
    for (;;) pause();
}

} // namespace

std::atomic<int> own_display_allowed{1};

int sdl_start(const char *title) {
    // Without a display server to talk to there is nothing to try (and probing one only
    // prints complaints); a driver the user chose is always tried.
    const char *x = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    const char *drivers = nullptr;
    if (!getenv("SDL_VIDEODRIVER")) {
        if (x && *x)
            drivers = wayland && *wayland ? "x11,wayland" : "x11";
        else if (wayland && *wayland)
            drivers = "wayland";
        else
            return -1;
    }
    if (!sdl_library_loaded()) return -1;
    if (drivers) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    static char saved_title[260];
    snprintf(saved_title, sizeof saved_title, "%s", title);
    try {
        std::thread(gui_thread, saved_title).detach();
    } catch (...) {
        fprintf(stderr, "%s: cannot start the window thread\n", saved_title);
        return -1;
    }
    started.acquire();
    return start_result;
}

SDL_Window *sdl_main_window() {
    return window;
}

const WIN_BACKEND sdl_backend = {
    "sdl",       work_area,  border_sizes, minimum_size,     set_title,   place_window,
    show_window, invalidate, set_cursor,   show_message_box, end_process,
};
