// Inside of the window layer: the backend table (SDL2, headless, web), the process state, the
// picture the window shows, and the input captures the backends feed. Tests include it to
// drive the layer without a display. Threads: the GUI thread (the main thread) makes every
// backend call but wake; the captures are taken by the VM thread under their locks.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "console/win/win.h"

// ---- backends ----

// What a backend does for the layer, all on the GUI thread but wake.
struct WIN_BACKEND {
    const char *name;
    // The window for a picture of width x height (see window_open); title in UTF-8.
    void (*open)(const char *title, int width, int height);
    void (*set_title)(const char *utf8);
    // The rectangles of the picture (win_picture) changed: they go to the screen.
    void (*present)(const WINDOW_RECT *rects, int count);
    // Serves the window's input; wait = 1 waits until runner_signal woke it or Esc came.
    // Gives 1 when Esc was pressed.
    int (*serve)(int wait);
    // Any thread: wakes a serve that waits (runner_signal calls it when a signal comes).
    void (*wake)();
    // Modal box with one OK button; only called when windows can be shown.
    void (*show_message_box)(const char *title_utf8, const char *text_utf8, int warning);
};

extern const WIN_BACKEND headless_backend;
extern const WIN_BACKEND sdl_backend;

// Runs the hook of set_end_hook, if any, once; every way of ending the process calls it first.
void run_end_hook();
// The backend found that the display went away: runs the display-lost hook and never returns.
[[noreturn]] void lose_display();

// ---- process state ----

// Written at start-up, before program_main runs, and only read afterwards.
struct WIN_PROCESS {
    const WIN_BACKEND *backend; // null before start-up
    int windows;                // 1: a display is open (windows can be shown)
    int headless_requested;     // the command line asked for no display
    int boxes_wanted;           // errors are also shown in a message box
    uint32_t window_id;         // the main window's id (an entropy word)
};
extern WIN_PROCESS win_process;

// Starts the frame: headless = 1 chooses the headless backend, 0 the SDL backend. 0, or -1
// when SDL video cannot be initialised (nothing is left then, and the caller may start
// headless instead). Called once per process, on the main thread.
int win_frame_start(int headless);
// SDL backend start-up (SDL video and a hidden window): 0 or -1.
int sdl_start();
// The SDL backend's main window (null before start-up or headless); for tests.
struct SDL_Window;
union SDL_Event;
SDL_Window *sdl_main_window();
// sdl_pads.cpp (GUI thread): the game controllers of players 1 to 4. start reads the user's
// mappings and opens the controllers there are; event takes the controller events (true when
// it was one).
void sdl_pads_start();
bool sdl_pads_event(const SDL_Event &e);
// Ends the process with status.
[[noreturn]] void win_frame_end(int status);

// ---- the picture the window shows (GUI thread) ----

// 0x00RRGGBB per pixel, width x height, as window_open sized it and window_present wrote it.
// The backends scale it into the window and repaint from it.
struct WIN_PICTURE {
    uint32_t *pixels;
    int width, height;
};
extern WIN_PICTURE win_picture;

// ---- the window's view and keys (GUI thread) ----

// What set_window_view asked for (0: the scale that fits the work area).
extern int view_scale, view_fullscreen;
// The window key of a key (usage, Alt held) and what the layer does with it: 1 when the key
// was the window's (the caller passes it no further).
int window_key(int usage, int alt, int repeat, void (*toggle_fullscreen)());
// Signals waiting for the runner, taken (cleared) by the call.
unsigned take_signals();

// ---- input captures (GUI thread, or a test or an input script standing for it) ----

// Keys as applications read them (keys.h): key code goes down or up for a source
// (SOURCE_KEYBOARD ...), a character of the 8-bit set is typed, the window lost the focus
// (every key lets go), a source is gone; reset_keys: nothing held, pressed or typed.
void capture_key_code(int code, int source, int down);
void capture_typed(int character);
void capture_focus_lost();
void capture_source_lost(int source);
void reset_keys();
// The pointer at picture pixel (x, y) with its buttons, or outside the picture.
void capture_mouse(int x, int y, int left, int middle, int right);
void capture_mouse_leave();

// ---- helpers ----

// Title and text on stderr, and in a modal box when windows can be shown.
void report_box(const char *title, const char *text, int warning);
// Opens /dev/null on any of the descriptors 0..2 that is closed.
void occupy_standard_descriptors();
// The executable's path (at most 259 characters).
void executable_path(char *out, int size);
