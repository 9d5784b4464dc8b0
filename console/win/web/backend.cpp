// The web backend of the window layer: the main window is the page's canvas (its size is the
// client size, the page scales it), painting goes into the client picture and from there into
// the canvas, and the page's DOM events come in through the layer's input captures.
#include "console/win/keys.h"
#include "console/win/pads.h"
#include "console/win/layer.h"

#include <cstdlib>
#include <cstring>
#include <emscripten.h>
#include <unistd.h>

// ---- the page side (consolePage in the page's script) ----

EM_JS(void, page_work_area, (int *width, int *height), {
    var area = consolePage.workArea();
    HEAP32[width >> 2] = area[0];
    HEAP32[height >> 2] = area[1];
});
EM_JS(void, page_title, (const char *utf8), { document.title = UTF8ToString(utf8); });
EM_JS(void, page_place, (int width, int height), { consolePage.place(width, height); });
EM_JS(void, page_show, (), { consolePage.show(); });
EM_JS(void, page_present,
      (const uint8_t *rgba, int width, int height, int left, int top, int right, int bottom),
      { consolePage.present(rgba, width, height, left, top, right, bottom); });
EM_JS(void, page_cursor, (int wait), { consolePage.cursor(wait); });
EM_JS(void, page_message, (const char *title, const char *text),
      { consolePage.message(UTF8ToString(title), UTF8ToString(text)); });
EM_JS(void, page_end, (int status), { consolePage.end(status); });

namespace {

// The client picture as the canvas takes it: red, green, blue, alpha bytes per pixel.
uint8_t *rgba = nullptr;
int rgba_width = 0, rgba_height = 0;
int window_width = 0, window_height = 0;

void work_area(int *x, int *y, int *width, int *height) {
    *x = 0;
    *y = 0;
    page_work_area(width, height);
}

// The canvas has no frame around it; one pixel is assumed, as by the SDL backend where the
// desktop does not say, so that the outer size of a screen of no size is not 0 (which asks
// for the whole work area). The page shows only the client area.
void border_sizes(int *left, int *top, int *right, int *bottom) {
    *left = *top = *right = *bottom = 1;
}

void minimum_size(int *width, int *height) {
    *width = 1;
    *height = 1;
}

void set_title(const char *utf8) {
    page_title(utf8);
}

void place_window(int x, int y, int width, int height, int client_width, int client_height) {
    int resized = width != window_width || height != window_height;
    window_width = width;
    window_height = height;
    page_place(client_width, client_height);
    capture_geometry(x, y, width, height, resized);
}

void show_window() {
    page_show();
}

// Converts the rectangle of the client picture (0x00RRGGBB words) into the canvas bytes.
void convert(const DIRTY_RECT &r) {
    for (int y = r.top; y < r.bottom; y++) {
        const uint32_t *from = client_picture + (size_t)y * client_width;
        uint8_t *to = rgba + ((size_t)y * client_width + r.left) * 4;
        for (int x = r.left; x < r.right; x++, to += 4) {
            uint32_t c = from[x];
            to[0] = (uint8_t)(c >> 16);
            to[1] = (uint8_t)(c >> 8);
            to[2] = (uint8_t)c;
            to[3] = 255;
        }
    }
}

void invalidate(const DIRTY_RECT *rects, int count) {
    if (painting_suspended || !client_picture || client_width <= 0 || client_height <= 0) return;
    if (rgba_width != client_width || rgba_height != client_height) {
        free(rgba);
        rgba = (uint8_t *)malloc((size_t)client_width * client_height * 4);
        rgba_width = rgba ? client_width : 0;
        rgba_height = rgba ? client_height : 0;
        if (!rgba) return;
        convert({0, 0, client_width, client_height}); // the bytes between areas are needed
    }
    CHANGED_AREA changed;
    changed.count = 0;
    for (int i = 0; i < count; i++)
        paint(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, &changed);
    // Every changed area goes into the canvas bytes, and the canvas takes them in one piece:
    // each hand-over to the canvas costs far more than the bytes between the areas (which are
    // up to date there already).
    DIRTY_RECT all = {client_width, client_height, 0, 0};
    for (int i = 0; i < changed.count; i++) {
        DIRTY_RECT r = changed.rects[i];
        if (r.left < 0) r.left = 0;
        if (r.top < 0) r.top = 0;
        if (r.right > client_width) r.right = client_width;
        if (r.bottom > client_height) r.bottom = client_height;
        if (r.left >= r.right || r.top >= r.bottom) continue;
        convert(r);
        if (r.left < all.left) all.left = r.left;
        if (r.top < all.top) all.top = r.top;
        if (r.right > all.right) all.right = r.right;
        if (r.bottom > all.bottom) all.bottom = r.bottom;
    }
    if (all.left < all.right)
        page_present(rgba, client_width, client_height, all.left, all.top, all.right, all.bottom);
}

void set_cursor(int wait) {
    page_cursor(wait);
}

void show_message_box(const char *title_utf8, const char *text_utf8, int) {
    page_message(title_utf8, text_utf8);
}

// The page stops calling the player; _exit unwinds to the page's caller.
[[noreturn]] void end_process(int status) {
    page_end(status);
    _exit(status);
}

} // namespace

const WIN_BACKEND web_backend = {
    "web",       work_area,  border_sizes, minimum_size,     set_title,   place_window,
    show_window, invalidate, set_cursor,   show_message_box, end_process,
};

// ---- input from the page's DOM events ----

extern "C" {

// A key went down or up as applications read it: by its place (the DOM's KeyboardEvent.code),
// repeat = 1 for the desktop's repeats, alt = 1 while Alt is held. 1 when the key reaches the
// application, so the page keeps it from the browser. Enter, Backspace and Tab also type their
// characters, repeats included.
EMSCRIPTEN_KEEPALIVE int web_key(const char *position, int down, int repeat, int alt) {
    int usage = 0;
    for (int i = 0; i < key_table_size; i++)
        if (strcmp(key_table[i].position, position) == 0) usage = key_table[i].usage;
    if (!usage || key_reserved(usage, alt)) return 0;
    int code = key_from_position(position);
    if (!code) return 0;
    if (!repeat) capture_key_code(code, SOURCE_KEYBOARD, down);
    if (down && (code == KEY_ENTER || code == KEY_BACKSPACE || code == KEY_TAB))
        capture_typed(code);
    return 1;
}

// A key went down (its virtual-key number, which is the DOM's keyCode) for the keys `run`
// serves itself (Esc) and the typed control characters: 1 when it was taken, so the page keeps
// it from the browser.
EMSCRIPTEN_KEEPALIVE int web_key_down(int vk) {
    int consumed = capture_key_down(vk);
    if (consumed == 2) return 0; // Alt+F4 belongs to the browser
    if (consumed) return 1;
    int shift, control, alt;
    modifier_state(&shift, &control, &alt);
    if (!control || alt) return 0;
    // Control characters that typing does not give.
    if (vk >= 'A' && vk <= 'Z')
        capture_character(1 + (vk - 'A'));
    else if (vk == 219)
        capture_character(27);
    else if (vk == 220)
        capture_character(28);
    else if (vk == 221)
        capture_character(29);
    else
        return 0;
    return 1;
}

EMSCRIPTEN_KEEPALIVE void web_key_up(int vk) {
    capture_key_up(vk);
}

// A typed character (a code point): 1 when it is one of the 8-bit set and was posted.
EMSCRIPTEN_KEEPALIVE int web_character(int code) {
    int shift, control, alt;
    modifier_state(&shift, &control, &alt);
    if (control || alt || code < 1 || code > 255) return 0;
    capture_character(code);
    capture_typed(code);
    return 1;
}

EMSCRIPTEN_KEEPALIVE void web_pointer(int x, int y, int left, int middle, int right) {
    if (x < 0 || y < 0 || x >= client_width || y >= client_height) {
        capture_mouse_leave();
        return;
    }
    capture_mouse(x, y, left, middle, right);
}

EMSCRIPTEN_KEEPALIVE void web_pointer_leave() {
    capture_mouse_leave();
}

EMSCRIPTEN_KEEPALIVE void web_wheel(int delta) {
    capture_wheel(delta);
}

// Player (1..4)'s gamepad as the page's Gamepad API reads it at each animation frame: buttons a
// bit each in pad's numbering (pads.h), the six axes from -32768 to 32767 (triggers 0..32767);
// connected = 0 when no gamepad is there (any it held lets go). Player 1's pad holds its keys.
EMSCRIPTEN_KEEPALIVE void web_pad(int player, int connected, int buttons, int lx, int ly, int rx,
                                  int ry, int lt, int rt) {
    static int held[PAD_PLAYERS], was_connected[PAD_PLAYERS];
    int p = player - 1;
    if (p < 0 || p >= PAD_PLAYERS) return;
    if (!connected) {
        if (was_connected[p]) capture_pad_connected(p, 0);
        held[p] = was_connected[p] = 0;
        return;
    }
    if (!was_connected[p]) capture_pad_connected(p, 1);
    was_connected[p] = 1;
    for (int b = 0; b < PAD_NUMBER_COUNT; b++)
        if (((buttons ^ held[p]) >> b) & 1) capture_pad_button(p, b, (buttons >> b) & 1);
    held[p] = buttons;
    const int axes[PAD_AXIS_COUNT] = {lx, ly, rx, ry, lt, rt};
    for (int a = 0; a < PAD_AXIS_COUNT; a++) capture_pad_axis(p, a, axes[a]);
}

// The page lost the focus: every key lets go.
EMSCRIPTEN_KEEPALIVE void web_focus_lost() {
    capture_focus();
    capture_focus_lost();
}

// Starts the layer on this backend: the page shows windows.
EMSCRIPTEN_KEEPALIVE void web_frame_start() {
    win_process.backend = &web_backend;
    win_process.windows = 1;
    win_process.operation = "";
    capture_mouse_leave();
}
}
