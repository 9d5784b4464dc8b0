// The web backend of the window layer: the window is the page's canvas (its size is the
// picture's, the page scales it), the picture's changed rectangles go into it, and the page's
// DOM events come in through the layer's input captures. Everything runs on the page's thread.
#include "console/win/keys.h"
#include "console/win/pads.h"
#include "console/win/layer.h"

#include <cstdlib>
#include <cstring>
#include <emscripten.h>
#include <unistd.h>

// ---- the page side (consolePage in the page's script) ----

EM_JS(void, page_title, (const char *utf8), { document.title = UTF8ToString(utf8); });
EM_JS(void, page_place, (int width, int height), { consolePage.place(width, height); });
EM_JS(void, page_show, (), { consolePage.show(); });
EM_JS(void, page_present,
      (const uint8_t *rgba, int width, int height, int left, int top, int right, int bottom),
      { consolePage.present(rgba, width, height, left, top, right, bottom); });
EM_JS(void, page_message, (const char *title, const char *text),
      { consolePage.message(UTF8ToString(title), UTF8ToString(text)); });

namespace {

// The picture as the canvas takes it: red, green, blue, alpha bytes per pixel.
uint8_t *rgba = nullptr;
int rgba_width = 0, rgba_height = 0;
bool shown = false;
int escape = 0;                   // Esc pressed since the last serve
int control_down = 0, alt_down = 0; // the page's modifiers, for typed characters

// Converts the rectangle of the picture (0x00RRGGBB words) into the canvas bytes.
void convert(const WINDOW_RECT &r) {
    for (int y = r.top; y < r.bottom; y++) {
        const uint32_t *from = win_picture.pixels + (size_t)y * win_picture.width;
        uint8_t *to = rgba + ((size_t)y * win_picture.width + r.left) * 4;
        for (int x = r.left; x < r.right; x++, to += 4) {
            uint32_t c = from[x];
            to[0] = (uint8_t)(c >> 16);
            to[1] = (uint8_t)(c >> 8);
            to[2] = (uint8_t)c;
            to[3] = 255;
        }
    }
}

// Every changed rectangle goes into the canvas bytes, and the canvas takes them in one piece:
// each hand-over to the canvas costs far more than the bytes between the rectangles (which are
// up to date there already).
void present(const WINDOW_RECT *rects, int count) {
    if (!rgba) return;
    WINDOW_RECT all = {rgba_width, rgba_height, 0, 0};
    for (int i = 0; i < count; i++) {
        const WINDOW_RECT &r = rects[i];
        convert(r);
        if (r.left < all.left) all.left = r.left;
        if (r.top < all.top) all.top = r.top;
        if (r.right > all.right) all.right = r.right;
        if (r.bottom > all.bottom) all.bottom = r.bottom;
    }
    if (all.left < all.right)
        page_present(rgba, rgba_width, rgba_height, all.left, all.top, all.right, all.bottom);
}

// The canvas is the window: its size is the picture's, the page scales it.
void open(const char *title, int width, int height) {
    page_title(title);
    free(rgba);
    rgba = width > 0 && height > 0 ? (uint8_t *)malloc((size_t)width * height * 4) : nullptr;
    rgba_width = rgba ? width : 0;
    rgba_height = rgba ? height : 0;
    page_place(width, height);
    if (!shown) {
        shown = true;
        page_show();
    }
    WINDOW_RECT whole = {0, 0, rgba_width, rgba_height};
    if (rgba && win_picture.pixels) present(&whole, 1);
}

void set_title(const char *utf8) {
    page_title(utf8);
}

// The page's events arrive by themselves, between the player's turns: serving only hands over
// Esc. The page never waits.
int serve(int) {
    int e = escape;
    escape = 0;
    return e;
}

void wake() {}

void show_message_box(const char *title_utf8, const char *text_utf8, int) {
    page_message(title_utf8, text_utf8);
}

} // namespace

const WIN_BACKEND web_backend = {"web", open, set_title, present, serve, wake, show_message_box};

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

// A key went down (its virtual-key number, which is the DOM's keyCode): Esc is the runner's,
// Control and Alt are noted for the typed characters. 1 when it was taken, so the page keeps it
// from the browser.
EMSCRIPTEN_KEEPALIVE int web_key_down(int vk) {
    if (vk == 17) control_down = 1;
    if (vk == 18) alt_down = 1;
    if (vk != 27) return 0;
    escape = 1;
    return 1;
}

EMSCRIPTEN_KEEPALIVE void web_key_up(int vk) {
    if (vk == 17) control_down = 0;
    if (vk == 18) alt_down = 0;
}

// A typed character (a code point): 1 when it is one of the 8-bit set and was typed.
EMSCRIPTEN_KEEPALIVE int web_character(int code) {
    if (control_down || alt_down || code < 1 || code > 255) return 0;
    capture_typed(code);
    return 1;
}

EMSCRIPTEN_KEEPALIVE void web_pointer(int x, int y, int left, int middle, int right) {
    if (x < 0 || y < 0 || x >= win_picture.width || y >= win_picture.height) {
        capture_mouse_leave();
        return;
    }
    capture_mouse(x, y, left, middle, right);
}

EMSCRIPTEN_KEEPALIVE void web_pointer_leave() {
    capture_mouse_leave();
}

// The wheel is no input of the console's.
EMSCRIPTEN_KEEPALIVE void web_wheel(int) {}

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
    control_down = alt_down = 0;
    capture_focus_lost();
}

// Starts the layer on this backend: the page shows windows.
EMSCRIPTEN_KEEPALIVE void web_frame_start() {
    win_process.backend = &web_backend;
    win_process.windows = 1;
    capture_mouse_leave();
}
}
