// The window layer's screens, raster window objects, events, message box and painting, on SDL2
// or on the headless backend (everything in memory, no display).
#pragma once
#include <cstdint>

// ---- desktop measurements, fonts, screens and window objects (application thread) ----

// The desktop work area; any pointer may be null.
void screen_work_area(int *x, int *y, int *width, int *height);
// Thickness of the main window's frame on each side; any pointer may be null.
void frame_border_sizes(int *left, int *top, int *right, int *bottom);
// Current font face (at most 32 characters kept) and height in pixels (>= 1).
void set_font(const char *face, int height);
// Opens a screen: the main window gets the outer rectangle x, y, width, height and the title
// (8-bit console character set). The client area is width - left - right by
// height - top - bottom with the sizes frame_border_sizes reports.
void create_screen(int x, int y, int width, int height, const char *title);
void close_screen();
// Places a raster window object with its own bitmap on the top screen.
void create_window(int x, int y, int width, int height, int id);
void window_get_resolution(int *width, int *height, int id);
// Copies width x height raster pixels (4 bytes each: red, green, blue, ignored; rows top-down,
// no padding) into the bitmap of object id at (x, y) and records the area as dirty.
void window_raster(int x, int y, int width, int height, const void *pixels, int id);
// Application thread: begin = 1 holds the painting's lock over the window_raster calls that
// follow until begin = 0 (a display sends hundreds of runs a frame; taking the lock for each
// was most of its cost). No other layer call may come in between.
void window_raster_batch(int begin);
// Reads width x height raster pixels back from the bitmap of object id (same layout as
// window_raster; the fourth byte is 0). Same checks as window_raster.
void window_read_raster(int x, int y, int width, int height, void *pixels, int id);

// ---- events ----

constexpr int EVENT_KEY = 6;
constexpr int EVENT_PRESS = 7;
constexpr int EVENT_DRAG = 8;
constexpr int EVENT_RELEASE = 9;
constexpr int EVENT_WHEEL = 10;
constexpr int EVENT_GEOMETRY = 12;

struct EVENT {
    int32_t kind;  // EVENT_KEY .. EVENT_GEOMETRY
    int32_t id;    // window object concerned, else 0
    int32_t code;  // key event code (100 Esc, 101..112 F1..F12, 256 Ctrl+Enter) or button
    int32_t x, y;  // inside the window object; wheel notches in y; window position
    int32_t width; // window size (EVENT_GEOMETRY only)
    int32_t height;
};

// Waits for the next input and fills event; the result carries no information.
int get_event(EVENT *event);
// As get_event without waiting: 1 with the next event, 0 when no input is there. For a runner
// that shares its thread with the machine (the web page).
int poll_event(EVENT *event);
// 1: the wait cursor shows while the application works between get_event calls; 0: never.
void set_busy_cursor(int enabled);

// The application thread's part of the layer (its screens and objects, their dirty areas) may
// be lent while get_event waits: another thread that borrowed it makes the application
// thread's calls meanwhile (a frame's rasters), and the wait ends only after it gave it back.
// Application thread: on = 1 holds its part from now on and lends it in get_event's waits;
// on = 0 ends that.
void lend_layer_in_waits(int on);
// Any other thread: 1 when it now holds the lent part (get_event waits, nobody else borrowed
// it), else 0 at once; give_back_layer sends what its calls changed to the display.
int borrow_layer();
void give_back_layer();

// Any thread. Raw key codes: 1..255 characters, negative values extended keys (-59 F1 ..
// -68 F10, -133 F11, -134 F12, -72 Up, ...). The ring holds at most 255 keys.
void post_key(int32_t code);
// Like post_key, but a code already waiting is moved to the end instead of added again.
void post_key_once(int32_t code);
// Pointer position in client pixels, (-1, -1) while outside the window.
void mouse_position(int *x, int *y);
void mouse_buttons(int *left, int *middle, int *right);

// ---- keys and buttons as applications read them (see keys.h) ----

// Frame hand-over: the keys collected since the last one (struct KEY_TAKEN of keys.h).
struct KEY_TAKEN;
void take_keys(KEY_TAKEN *taken);
// The number of times the mouse buttons went from none down to some down since the last call.
int take_mouse_presses();

// ---- the window's view and its own keys ----

constexpr int MAX_WINDOW_SCALE = 8;
// Every client pixel shows as a scale x scale block (1..8; 0: the largest scale whose window
// fits the work area); fullscreen = 1 shows the picture on the whole display. The picture
// always takes the largest whole scale that fits the window, centred on black. The layer's
// client sizes and mouse positions stay in client pixels. Default: scale 1, windowed.
void set_window_view(int scale, int fullscreen);
// Keys the main window keeps: Alt+Enter toggles fullscreen itself; F9 and F12 go to handler
// (GUI thread) as WINDOW_KEY_RECORD and WINDOW_KEY_SCREENSHOT. None reaches the key ring
// (F9 and F12 do while no handler is set).
constexpr int WINDOW_KEY_FULLSCREEN = 1, WINDOW_KEY_SCREENSHOT = 2, WINDOW_KEY_RECORD = 3,
              WINDOW_KEY_DEBUG = 4; // Pause, for the debugger in the window
void set_window_key_handler(void (*handler)(int key));
// Changes the main window's title (8-bit console character set) without a new screen.
void set_window_title(const char *title);

// ---- the end of the process ----

// hook runs once just before the process ends, on the thread that ends it (closing the window
// ends the process on the GUI thread at once); null removes it.
void set_end_hook(void (*hook)());

// The display went away (the X server ended, the connection broke). hook runs once on the
// thread that found it, which then waits: the hook asks the program to end in order (its last
// writes, one line on stderr, exit status 1) and the program ends the process. A program that
// has not ended it 10 seconds later is ended by the layer (end hook, the line, status 1).
void set_display_lost_hook(void (*hook)());
// True once the display went away (any thread): nothing may wait for the window any more.
bool display_lost();

// ---- message box ----

// Modal box with one OK button when windows can be shown; title and text always also go to
// stderr. The button label is accepted but the system's OK button is shown.
void message_box(const char *title, const char *text, const char *button);
