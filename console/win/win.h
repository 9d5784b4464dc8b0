// The window layer: one window that shows the console's frames, its input, message boxes and
// the runner's wake-ups, on SDL2, on the headless backend (no display) or in the web page.
// Threads: the GUI thread (the process's main thread, which runs program_main and the runner)
// makes every call here except those marked "any thread" and the input state that the VM
// thread takes at each frame hand-over.
#pragma once
#include <cstdint>

// ---- the runner's signals (any thread) ----

// What wakes the runner, each a bit of a channel of its own (never a key): a frame was handed
// over, the application changed its screen, the application ended (its video state is gone),
// something else wants a look (a time limit, a save of the watched source, a window key).
// A signal stays set until the runner takes it: none is lost, none is sent twice.
constexpr unsigned SIGNAL_FRAME = 1, SIGNAL_SCREEN = 2, SIGNAL_END = 4, SIGNAL_WAKE = 8;
void runner_signal(unsigned signals);

// ---- the window (GUI thread) ----

constexpr int MAX_WINDOW_SCALE = 8;
// Every picture pixel shows as a scale x scale block (1..8; 0: the largest scale whose window
// fits the work area); fullscreen = 1 shows the picture on the whole display. The picture
// always takes the largest whole scale that fits the window, centred on black. Default: scale
// 1, windowed. Set before the window opens.
void set_window_view(int scale, int fullscreen);

// Opens the window, or gives the open one a new picture size: a picture of width x height
// (0 x 0: none), black until presented, the window centred in the work area at the view's
// scale. The title is in the console's 8-bit character set.
void window_open(const char *title, int width, int height);
// Changes the window's title (8-bit console character set).
void set_window_title(const char *title);

// A rectangle of picture pixels, right and bottom exclusive.
struct WINDOW_RECT {
    int left, top, right, bottom;
};
// Shows parts of a frame: the rectangles (frame pixels) of indexes, rows of pitch colour
// indexes in the colours of palette (red in the low byte), at picture position (x, y); what
// falls outside the picture is left out.
void window_present(const uint8_t *indexes, int pitch, const uint32_t *palette, int x, int y,
                    const WINDOW_RECT *rects, int count);

// What the runner is given by window_events: the signals taken, and whether Esc was pressed.
struct RUNNER_EVENTS {
    unsigned signals;
    int escape;
};
// Serves the window (input, resizes, exposures, fullscreen, the window keys) until a signal or
// Esc is there; wait = 0 serves only what has come and returns at once.
RUNNER_EVENTS window_events(int wait);

// Keys the window keeps: Alt+Enter toggles fullscreen itself; F9, F12 and Pause go to handler
// (GUI thread) as WINDOW_KEY_RECORD, WINDOW_KEY_SCREENSHOT and WINDOW_KEY_DEBUG. None of them, and no Esc, reaches
// the application; every other key does (F1 to F12 are its codes 141 to 152).
constexpr int WINDOW_KEY_FULLSCREEN = 1, WINDOW_KEY_SCREENSHOT = 2, WINDOW_KEY_RECORD = 3,
              WINDOW_KEY_DEBUG = 4; // Pause, for the debugger in the window
void set_window_key_handler(void (*handler)(int key));

// ---- input as the VM thread takes it at each frame hand-over (any thread) ----

// The keys collected since the last take (struct KEY_TAKEN of keys.h).
struct KEY_TAKEN;
void take_keys(KEY_TAKEN *taken);
// What take_keys would take now, taking nothing: the keys pressed since the last take.
void peek_keys(KEY_TAKEN *seen);
// Pointer position in picture pixels, (-1, -1) while outside the picture.
void mouse_position(int *x, int *y);
void mouse_buttons(int *left, int *middle, int *right);
// The number of times the mouse buttons went from none down to some down since the last call.
int take_mouse_presses();

// ---- the end of the process ----

// hook runs once just before the process ends, on the thread that ends it (closing the window
// ends the process at once); null removes it.
void set_end_hook(void (*hook)());

// The display went away (the X server ended, the connection broke). hook runs once on the GUI
// thread, inside the display library that found it: it ends the program in order (its last
// writes, one line on stderr, exit status 1). Without a hook, or if it returns, the layer ends
// the process (end hook, the line, status 1).
void set_display_lost_hook(void (*hook)());
// True once the display went away (any thread): nothing may wait for the window any more.
bool display_lost();

// ---- message box ----

// Modal box with one OK button when windows can be shown; title and text always also go to
// stderr. The button label is accepted but the system's OK button is shown.
void message_box(const char *title, const char *text, const char *button);
