// The window layer's shared part, over whichever backend runs: the runner's signals, the
// picture the window shows (converted from a frame's colour indexes), the view, the window
// keys and the pointer state. The GUI thread makes every call but runner_signal and the
// pointer reads, which the VM thread makes at each frame hand-over.
#include "console/lib/utf8.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

WIN_PICTURE win_picture = {nullptr, 0, 0};
int view_scale = 1, view_fullscreen = 0;

namespace {

// The signals not yet taken. A backend is woken when the first one comes after a take: later
// ones find it awake (or about to take them).
std::atomic<unsigned> pending{0};

void (*key_handler)(int) = nullptr;
char shown_title[260] = "";

// The pointer as the GUI thread saw it last (pointer lock); the VM thread reads it at each
// frame hand-over.
struct POINTER {
    int x, y;
    int left, middle, right;
    int presses; // times the buttons went from none down to some down, since the last take
};
std::mutex pointer_lock;
POINTER pointer = {-1, -1, 0, 0, 0, 0};

const WIN_BACKEND *backend() {
    return win_process.backend ? win_process.backend : &headless_backend;
}

} // namespace

void runner_signal(unsigned signals) {
    if (pending.fetch_or(signals) == 0) backend()->wake();
}

unsigned take_signals() {
    return pending.exchange(0);
}

void set_window_view(int scale, int fullscreen) {
    view_scale = scale < 0 ? 1 : scale > MAX_WINDOW_SCALE ? MAX_WINDOW_SCALE : scale;
    view_fullscreen = fullscreen != 0;
}

void window_open(const char *title, int width, int height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (width != win_picture.width || height != win_picture.height) {
        free(win_picture.pixels);
        size_t size = (size_t)width * height;
        win_picture.pixels = size ? (uint32_t *)calloc(size, 4) : nullptr;
        win_picture.width = win_picture.pixels ? width : 0;
        win_picture.height = win_picture.pixels ? height : 0;
    } else if (win_picture.pixels) {
        memset(win_picture.pixels, 0, (size_t)width * height * 4);
    }
    snprintf(shown_title, sizeof shown_title, "%s", title ? title : "");
    char utf[1024];
    console_to_utf8(shown_title, utf, sizeof utf);
    backend()->open(utf, win_picture.width, win_picture.height);
}

void set_window_title(const char *title) {
    if (strcmp(shown_title, title ? title : "") == 0) return;
    snprintf(shown_title, sizeof shown_title, "%s", title ? title : "");
    char utf[1024];
    console_to_utf8(shown_title, utf, sizeof utf);
    backend()->set_title(utf);
}

void window_present(const uint8_t *indexes, int pitch, const uint32_t *palette, int x, int y,
                    const WINDOW_RECT *rects, int count) {
    if (!win_picture.pixels) return;
    // The frame's colours pack red in the low byte; the picture holds 0x00RRGGBB.
    uint32_t colours[256];
    for (int i = 0; i < 256; i++) {
        uint32_t c = palette[i];
        colours[i] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    }
    WINDOW_RECT shown[64];
    int shown_count = 0;
    for (int i = 0; i < count; i++) {
        WINDOW_RECT r = rects[i];
        // Into picture pixels, inside the picture.
        int left = r.left + x > 0 ? r.left + x : 0, top = r.top + y > 0 ? r.top + y : 0;
        int right = r.right + x < win_picture.width ? r.right + x : win_picture.width;
        int bottom = r.bottom + y < win_picture.height ? r.bottom + y : win_picture.height;
        if (left >= right || top >= bottom) continue;
        for (int py = top; py < bottom; py++) {
            const uint8_t *from = indexes + (size_t)(py - y) * pitch + (left - x);
            uint32_t *to = win_picture.pixels + (size_t)py * win_picture.width + left;
            for (int k = 0; k < right - left; k++) to[k] = colours[from[k]];
        }
        if (shown_count == 64) { // a full list: the last entry grows over the rest
            WINDOW_RECT &e = shown[63];
            e = {e.left < left ? e.left : left, e.top < top ? e.top : top,
                 e.right > right ? e.right : right, e.bottom > bottom ? e.bottom : bottom};
            continue;
        }
        shown[shown_count++] = {left, top, right, bottom};
    }
    if (shown_count) backend()->present(shown, shown_count);
}

RUNNER_EVENTS window_events(int wait) {
    // Signals already there: the input that came meanwhile is served, and they go at once.
    // Else the backend's wait serves the input until a signal or Esc comes (one look at the
    // display a frame, not one before the wait and one in it).
    RUNNER_EVENTS e = {take_signals(), 0};
    if (e.signals || !wait) {
        e.escape = backend()->serve(0);
        e.signals |= take_signals();
        return e;
    }
    while (!e.signals && !e.escape) {
        e.escape = backend()->serve(1);
        e.signals = take_signals();
    }
    return e;
}

void set_window_key_handler(void (*handler)(int key)) {
    key_handler = handler;
}

int window_key(int usage, int alt, int repeat, void (*toggle_fullscreen)()) {
    int own = window_key_of(usage, alt);
    if (own == WINDOW_KEY_FULLSCREEN) {
        if (!repeat && toggle_fullscreen) toggle_fullscreen();
        return 1;
    }
    if ((own == WINDOW_KEY_SCREENSHOT || own == WINDOW_KEY_RECORD || own == WINDOW_KEY_DEBUG) &&
        key_handler) {
        if (!repeat) key_handler(own);
        return 1;
    }
    return 0;
}

// ---- the pointer ----

void capture_mouse(int x, int y, int left, int middle, int right) {
    std::lock_guard<std::mutex> hold(pointer_lock);
    if ((left || middle || right) && !(pointer.left || pointer.middle || pointer.right))
        pointer.presses++;
    pointer.x = x;
    pointer.y = y;
    pointer.left = left != 0;
    pointer.middle = middle != 0;
    pointer.right = right != 0;
}

void capture_mouse_leave() {
    std::lock_guard<std::mutex> hold(pointer_lock);
    pointer.x = pointer.y = -1;
    pointer.left = pointer.middle = pointer.right = 0;
}

void mouse_position(int *x, int *y) {
    std::lock_guard<std::mutex> hold(pointer_lock);
    if (x) *x = pointer.x;
    if (y) *y = pointer.y;
}

void mouse_buttons(int *left, int *middle, int *right) {
    std::lock_guard<std::mutex> hold(pointer_lock);
    if (left) *left = pointer.left;
    if (middle) *middle = pointer.middle;
    if (right) *right = pointer.right;
}

int take_mouse_presses() {
    std::lock_guard<std::mutex> hold(pointer_lock);
    int n = pointer.presses;
    pointer.presses = 0;
    return n;
}
