// The SDL2 backend, on the GUI thread (the main thread): the one file of the programs that
// calls SDL's video functions. It owns the window, shows the picture in the window surface
// scaled by a whole number and letterboxed on black, and turns SDL's input into the layer's
// captures. Other threads only wake it (an SDL user event pushed by runner_signal).
#include "console/lib/utf8.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/widen.h"
#include "console/win/win.h"

#include <SDL2/SDL.h>
#include "console/win/sdl_calls.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

SDL_Window *window = nullptr;
uint32_t wake_event = (uint32_t)-1;
bool shown = false;
int minimised = 0;
int buttons[3] = {0, 0, 0}; // left, middle, right as the events told

// How the picture lies in the window: every picture pixel is a block of scale x scale window
// pixels from (left, top); the rest of the window is black.
struct VIEW {
    int scale, left, top;
    int width, height; // the window's size
};
VIEW view = {1, 0, 0, 0, 0};
int fullscreen = 0;
// The window's place before fullscreen (or as last placed), to go back to: a window shown
// fullscreen from the start has no size of its own that the desktop would restore.
SDL_Rect windowed = {0, 0, 1, 1};

// The largest whole scale at which the picture fits the window, centred.
void fit_view() {
    SDL_GetWindowSize(window, &view.width, &view.height);
    int w = win_picture.width, h = win_picture.height, n = 1;
    if (w > 0 && h > 0) n = std::max(1, std::min(view.width / w, view.height / h));
    view.scale = n;
    view.left = std::max(0, (view.width - w * n) / 2);
    view.top = std::max(0, (view.height - h * n) / 2);
}

// Scales picture rectangles into the window surface and sends them; all = 1 sends the whole
// window (the black border too).
void present_rects(const WINDOW_RECT *rects, int count, int all) {
    SDL_Surface *surface = SDL_GetWindowSurface(window);
    if (!surface) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int n = view.scale, bytes = surface->format->BytesPerPixel;
    const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888;
    static uint32_t *wide = nullptr;
    static int wide_size = 0;
    if (wide_size < win_picture.width * n) {
        uint32_t *grown = (uint32_t *)realloc(wide, (size_t)win_picture.width * n * 4);
        if (!grown) {
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
            return;
        }
        wide = grown;
        wide_size = win_picture.width * n;
    }
    SDL_Rect updates[64];
    int update_count = 0;
    for (int i = 0; i < count; i++) {
        const WINDOW_RECT &r = rects[i];
        // The window pixels of the rectangle, inside the surface.
        int x0 = std::max(view.left + r.left * n, 0), x1 = std::min(view.left + r.right * n, surface->w);
        int y0 = std::max(view.top + r.top * n, 0), y1 = std::min(view.top + r.bottom * n, surface->h);
        if (x0 >= x1 || y0 >= y1) continue;
        for (int y = r.top; y < r.bottom; y++) {
            const uint32_t *from = win_picture.pixels + (size_t)y * win_picture.width + r.left;
            const uint32_t *row = from;
            if (n > 1) {
                widen(wide, from, r.right - r.left, n);
                row = wide;
            }
            row += x0 - (view.left + r.left * n);
            for (int k = 0; k < n; k++) {
                int ty = view.top + y * n + k;
                if (ty < y0 || ty >= y1) continue;
                uint8_t *to = (uint8_t *)surface->pixels + (size_t)ty * surface->pitch + (size_t)x0 * bytes;
                if (direct)
                    memcpy(to, row, (size_t)(x1 - x0) * 4);
                else
                    SDL_ConvertPixels(x1 - x0, 1, SDL_PIXELFORMAT_RGB888, row, (x1 - x0) * 4,
                                      surface->format->format, to, surface->pitch);
            }
        }
        if (update_count < 64) {
            updates[update_count++] = {x0, y0, x1 - x0, y1 - y0};
        } else { // a full list: the last one grows over the rest
            SDL_Rect &e = updates[63];
            int l = std::min(e.x, x0), t = std::min(e.y, y0);
            e = {l, t, std::max(e.x + e.w, x1) - l, std::max(e.y + e.h, y1) - t};
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (all)
        SDL_UpdateWindowSurface(window);
    else if (update_count)
        SDL_UpdateWindowSurfaceRects(window, updates, update_count);
}

// The system lost the window's content (exposed, resized), or the view changed: the view
// fitted again, the window black and the picture on it.
void repaint_all() {
    fit_view();
    SDL_Surface *surface = SDL_GetWindowSurface(window);
    if (!surface) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    WINDOW_RECT all = {0, 0, win_picture.width, win_picture.height};
    present_rects(&all, win_picture.pixels ? 1 : 0, 1);
}

void present(const WINDOW_RECT *rects, int count) {
    if (shown && !minimised) present_rects(rects, count, 0);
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

void toggle_fullscreen() {
    set_fullscreen(!fullscreen);
}

// The frame's thickness on each side. A window always has a frame: where the desktop does not
// say how thick (before the window is first shown, or without decorations) one pixel is
// assumed.
void window_frame(int *left, int *top, int *right, int *bottom) {
    if (SDL_GetWindowBordersSize(window, top, left, bottom, right) != 0)
        *top = *left = *bottom = *right = 0;
    if (*left <= 0 && *right <= 0) *left = *right = 1;
    if (*top <= 0 && *bottom <= 0) *top = *bottom = 1;
}

// The desktop's work area on the window's display.
SDL_Rect work_area() {
    SDL_Rect a;
    int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    if (SDL_GetDisplayUsableBounds(display, &a) != 0 && SDL_GetDisplayBounds(display, &a) != 0)
        a = {0, 0, 640, 480};
    return a;
}

// The scale a picture size gets: the one asked for, or the largest whose window (with its
// frame) fits the work area.
int placed_scale(int w, int h, const SDL_Rect &area, const int *frame) {
    if (view_scale >= 1 || w <= 0 || h <= 0) return view_scale >= 1 ? view_scale : 1;
    int n = std::min((area.w - frame[0] - frame[2]) / w, (area.h - frame[1] - frame[3]) / h);
    return std::max(1, std::min(n, MAX_WINDOW_SCALE));
}

// A window for the picture: its size at the view's scale, centred in the work area; the user
// may make it larger, never smaller than the picture at scale 1. A picture of the size the
// window has already keeps the window where it is, as the user may have moved it.
int opened_width = -1, opened_height = -1, opened_scale = -1;

void open(const char *title, int width, int height) {
    SDL_SetWindowTitle(window, title);
    if (shown && width == opened_width && height == opened_height && view_scale == opened_scale) {
        repaint_all();
        return;
    }
    opened_width = width;
    opened_height = height;
    opened_scale = view_scale;
    int w = std::max(width, 1), h = std::max(height, 1);
    int frame[4];
    window_frame(&frame[0], &frame[1], &frame[2], &frame[3]);
    SDL_Rect area = work_area();
    int n = placed_scale(width, height, area, frame);
    SDL_SetWindowMinimumSize(window, 1, 1);
    SDL_SetWindowMaximumSize(window, 16384, 16384);
    SDL_SetWindowSize(window, w * n, h * n);
    SDL_SetWindowMinimumSize(window, w, h);
    SDL_SetWindowResizable(window, SDL_TRUE);
    int outer_w = w * n + frame[0] + frame[2], outer_h = h * n + frame[1] + frame[3];
    int x = std::max(area.x, area.x + (area.w - outer_w) / 2);
    int y = std::max(area.y, area.y + (area.h - outer_h) / 2);
    SDL_SetWindowPosition(window, x + frame[0], y + frame[1]);
    windowed = {x + frame[0], y + frame[1], w * n, h * n};
    if (!shown) {
        shown = true;
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
        if (view_fullscreen && !fullscreen) {
            set_fullscreen(1);
            return;
        }
    }
    repaint_all(); // a new picture size in a window that keeps its size (fullscreen)
}

void set_title(const char *utf8) {
    SDL_SetWindowTitle(window, utf8);
}

[[noreturn]] void finish(int status) {
    win_frame_end(status);
}

// ---- input ----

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

// A key down: the application's, the window's own (Alt+Enter, F9, F12), Alt+F4 or Esc. Gives 1
// for Esc.
int key_down(const SDL_KeyboardEvent &k) {
    application_key(k, 1);
    int alt = (k.keysym.mod & KMOD_ALT) != 0;
    if (k.keysym.scancode == SDL_SCANCODE_F4 && alt) finish(0); // Alt+F4 closes the window
    if (window_key(int(k.keysym.scancode), alt, k.repeat, toggle_fullscreen)) return 0;
    return k.keysym.scancode == SDL_SCANCODE_ESCAPE;
}

void text_input(const char *utf8) {
    if (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) return;
    char text[64];
    int n = utf8_to_console(utf8, text, sizeof text);
    for (int i = 0; i < n; i++) capture_typed((uint8_t)text[i]);
}

void pointer(int x, int y) {
    // Only the picture reports the pointer. While a button is held the desktop goes on sending
    // it outside: that is the pointer leaving the window. The black border is outside too.
    int px = x - view.left, py = y - view.top;
    if (px < 0 || py < 0 || px >= win_picture.width * view.scale ||
        py >= win_picture.height * view.scale) {
        capture_mouse_leave();
        return;
    }
    capture_mouse(px / view.scale, py / view.scale, buttons[0], buttons[1], buttons[2]);
}

// The pointer where the server has it now: a window mapped under the pointer is entered before
// the desktop has told where it went, and the crossing's position is then one of the place
// before. Asked again once the window has moved, changed its size or was entered.
void refresh_pointer() {
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MOUSE_FOCUS)) return;
    int gx, gy, wx, wy;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window, &wx, &wy);
    pointer(gx - wx, gy - wy);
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
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_EXPOSED:
        if (shown) repaint_all();
        refresh_pointer();
        break;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_ENTER:
        refresh_pointer();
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

// One event into the captures; gives 1 for Esc.
int handle(const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        finish(0);
    case SDL_WINDOWEVENT:
        window_event(e.window);
        break;
    case SDL_KEYDOWN:
        return key_down(e.key);
    case SDL_KEYUP:
        application_key(e.key, 0);
        break;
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
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
        sdl_pads_event(e); // sdl_pads.cpp: up to four players
        break;
    default:
        break;
    }
    return 0;
}

// Xlib calls this when the connection to the X server breaks; returning would end the process
// at once (without the program's last writes), so the layer's display-lost path takes over.
int display_io_error(void *) {
    lose_display();
}

// The handler goes in after SDL's own start (the library is SDL's, loaded by it; no display
// request is made here).
void catch_display_loss() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11) return;
    using SETTER = void *(*)(int (*)(void *));
    if (auto set = reinterpret_cast<SETTER>(dlsym(x11, "XSetIOErrorHandler"))) set(display_io_error);
    dlclose(x11); // SDL still holds the library
}

// Without waiting, what the display has sent is read; after a wait, which read it, only what
// is queued is taken.
int serve(int wait) {
    SDL_Event e;
    int escape = 0;
    if (wait) {
        if (SDL_WaitEvent(&e)) escape |= handle(e);
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
            escape |= handle(e);
        return escape;
    }
    while (SDL_PollEvent(&e)) escape |= handle(e);
    return escape;
}

// Any thread: one event that ends SDL's wait (the runner's signals themselves are the layer's).
void wake() {
    SDL_Event e;
    SDL_zero(e);
    e.type = wake_event;
    SDL_PushEvent(&e);
}

void show_message_box(const char *title, const char *text, int warning) {
    SDL_ShowSimpleMessageBox(warning ? SDL_MESSAGEBOX_WARNING : 0, title, text, nullptr);
}

} // namespace

int sdl_start() {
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
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return -1;
    // Drivers without a screen would give windows nobody sees.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        return -1;
    }
    // On X11 the window surface is plain memory sent to the server (shared memory where it is
    // local); a GL renderer behind it only costs. Other drivers (Wayland) have no surface of
    // their own and keep SDL's choice.
    if (strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Without a controller subsystem there is just no gamepad.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) sdl_pads_start();
    wake_event = SDL_RegisterEvents(1);
    window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                              SDL_WINDOW_HIDDEN);
    if (!window || wake_event == (uint32_t)-1) {
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
        return -1;
    }
    win_process.window_id = SDL_GetWindowID(window);
    if (strcmp(driver, "x11") == 0) catch_display_loss();
    return 0;
}

SDL_Window *sdl_main_window() {
    return window;
}

const WIN_BACKEND sdl_backend = {"sdl", open, set_title, present, serve, wake, show_message_box};
