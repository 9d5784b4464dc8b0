// Inside of the window layer: the process state shared by its units, the backend table (SDL2 or
// headless), the application thread's message queue, the input capture routines the GUI side
// calls and the painting interface. Tests include it to drive the layer without a display.
// Threads: the application thread (program_main, every call of win.h) and, with a display, the
// GUI thread (sdl.cpp). Each shared item below says which of them uses it and how. A thread that
// borrowed the layer (borrow_layer, while the application thread waits) stands for the
// application thread until it gives it back.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// ---- backends ----

// A client rectangle, right and bottom exclusive.
struct DIRTY_RECT {
    int left, top, right, bottom;
};

// What the system would do for the layer. The SDL backend carries these out on the GUI
// thread (waiting where the call is synchronous); the headless one in memory.
struct WIN_BACKEND {
    const char *name;
    void (*work_area)(int *x, int *y, int *width, int *height);
    void (*border_sizes)(int *left, int *top, int *right, int *bottom);
    void (*minimum_size)(int *width, int *height);
    void (*set_title)(const char *utf8);
    // Outer rectangle (desktop pixels) and the client size inside it.
    void (*place_window)(int x, int y, int width, int height, int client_width, int client_height);
    void (*show_window)();
    // Client rectangles to repaint; not waited for.
    void (*invalidate)(const DIRTY_RECT *rects, int count);
    void (*set_cursor)(int wait);
    // Modal box with one OK button; only called when windows can be shown.
    void (*show_message_box)(const char *title_utf8, const char *text_utf8, int warning);
    // Ends the process with status (never returns); the GUI side shuts down first. The
    // attribute cannot sit on a pointer, so callers follow it with _exit.
    void (*end_process)(int status);
};

// Runs the hook of set_end_hook, if any, once; every way of ending the process calls it first.
void run_end_hook();
// The backend found that the display went away: runs the display-lost hook and never returns
// (the process ends meanwhile).
[[noreturn]] void lose_display();

extern const WIN_BACKEND headless_backend;
extern const WIN_BACKEND sdl_backend;

// ---- process state ----

// Fields set at start-up are written before the application thread starts (win_frame_start
// returns after the GUI thread has set window_id) and only read afterwards.
struct WIN_PROCESS {
    const WIN_BACKEND *backend;    // start-up; null before it
    std::atomic<int> windows;      // start-up; 1: the SDL backend runs (windows can be shown)
    std::atomic<int> shown;        // any thread: the main window was shown once
    int headless_requested;        // start-up: the command line asked for no display
    int boxes_wanted;              // start-up: errors are also shown in a message box
    uint32_t window_id;            // start-up (GUI thread): the main window's id (entropy word)
    const char *operation;         // application thread: current layer call, for fatal errors
    char title[260];               // application thread: the main window's title (8-bit set)
    int outer_width, outer_height; // application thread
    // Application thread. The frame sizes last reported to the program: create_screen computes
    // the client size with exactly these, so the client is what the program asked for even if
    // the desktop changes its decorations in between.
    int borders[4];
    int borders_known;
};
extern WIN_PROCESS win_process;

// Guards the screen stack, its objects, their bitmaps and the client picture between the
// application thread, which changes them, and painting on the GUI thread.
extern std::mutex object_lock;
// Guards the key ring and its wake-up counters (events.cpp): the GUI thread appends, the
// application thread takes.
extern std::mutex key_lock;
// Guards the mouse state and the window geometry (events.cpp): the GUI thread writes, the
// application thread reads.
extern std::mutex mouse_lock;

// Starts the frame: headless = 1 chooses the headless backend, 0 the SDL backend (GUI thread,
// hidden main window titled title). 0, or -1 when SDL video cannot be initialised (nothing is
// left running then, and the caller may start headless instead). Called once per process.
int win_frame_start(int headless, const char *title);
// SDL backend start-up (GUI thread, hidden window): 0 or -1.
int sdl_start(const char *title);
// The SDL backend's main window (null before start-up or headless); for tests.
struct SDL_Window;
union SDL_Event;
SDL_Window *sdl_main_window();
// sdl_pads.cpp (GUI thread): the game controllers of players 1 to 4. start reads the user's
// mappings and opens the controllers there are; event takes the controller events (true when
// it was one).
void sdl_pads_start();
bool sdl_pads_event(const SDL_Event &e);
// Ends the process with status after the GUI side shut down.
[[noreturn]] void win_frame_end(int status);

// ---- application thread message queue (stands for the thread messages) ----

constexpr uint32_t MESSAGE_KEY_WAKEUP = 0x8B10;
constexpr uint32_t MESSAGE_MOUSE_WAKEUP = 0x8B11;

struct APP_MESSAGE {
    uint32_t number;
    uint32_t param1, param2;
    uint32_t time; // milliseconds of the steady clock
};

// The queue has its own lock. Any thread: 0, or -1 when the queue is full (the caller retries).
int post_app_message(uint32_t number, uint32_t param1, uint32_t param2);
// Application thread: takes the oldest message; blocks when wait is 1. 1 when one was taken.
int take_app_message(APP_MESSAGE *message, int wait);
// Messages waiting (tests).
int app_messages_waiting();

// ---- input capture (GUI thread, or a test standing for it) ----

// Virtual-key numbers of the keys the capture knows.
constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18,
              VK_ESCAPE = 27, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37,
              VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_F1 = 112,
              VK_F4 = 115, VK_F12 = 123;

// Key code of virtual key vk with the modifier flags, or 0 when the key is not translated
// (it passes on to character generation).
int32_t translate_key(int vk, int shift, int control, int alt);
// Key down: 1 when consumed (a key code was posted), 0 when it passes on, 2 for Alt+F4 (the
// window is to be closed).
int capture_key_down(int vk);
void capture_key_up(int vk);
// A typed character of the 8-bit set.
void capture_character(int character);
void capture_focus();
// Back to the start state: empty ring and queue, pointer outside, no modifiers (tests).
void reset_events();
void modifier_state(int *shift, int *control, int *alt);
void capture_mouse(int x, int y, int left, int middle, int right);
void capture_mouse_leave();
// Wheel turned by delta (120 per notch, positive away from the user).
void capture_wheel(int delta);
// Keys as applications read them (keys.h), from any thread: key code goes down or up for a
// source (SOURCE_KEYBOARD ...), a character of the 8-bit set is typed, the window lost the
// focus (every key lets go), a source is gone; reset_keys: nothing held, pressed or typed.
void capture_key_code(int code, int source, int down);
void capture_typed(int character);
void capture_focus_lost();
void capture_source_lost(int source);
void reset_keys();
// Main window moved or resized: outer rectangle in desktop pixels.
void capture_geometry(int left, int top, int width, int height, int size_changed);

// ---- the window's view (view.cpp) ----

// What set_window_view asked for (0: the scale that fits the work area).
extern std::atomic<int> view_scale, view_fullscreen;
// 1 when the program takes the screenshot and record keys; without a handler they are keys
// like any other.
int window_key_handled();
// Hands a screenshot or record key to the program's handler (GUI thread).
void pass_window_key(int key);

// ---- painting ----

// Where painting wrote into the client picture (a larger area when the table is full).
struct CHANGED_AREA {
    DIRTY_RECT rects[64];
    int count;
};

// Composes the client rectangle into the client picture (object lock held by the caller) and
// adds what it wrote to changed (may be null). Object pixels already in the picture are not
// copied again, so what was written can be much less than the rectangle.
void paint(int left, int top, int right, int bottom, CHANGED_AREA *changed);
// The client picture: 0x00RRGGBB per pixel, client_width x client_height. Object lock: the
// application thread replaces it in create_screen, painting writes it, the SDL backend sends it.
extern uint32_t *client_picture;
extern int client_width, client_height;
// Without a display nothing shows the client picture, so the headless backend paints it only
// for someone who looks at it: after this call (application thread) every invalidation paints
// it as a display would. The first call repaints it whole from the screens as they are now. A
// display always keeps it.
void keep_client_picture();
// 1 once keep_client_picture was called (application thread writes, the headless backend reads).
extern std::atomic<int> client_picture_kept;
// 1 from close_screen until the next invalidation: painting (either thread) then leaves the
// picture alone, as the objects it would show are gone.
extern std::atomic<int> painting_suspended;

constexpr int DIRTY_ENTRIES = 32;
// One array per side: scoring a rectangle against every entry is then a few vector steps.
struct DIRTY_TABLE {
    int left[DIRTY_ENTRIES], top[DIRTY_ENTRIES], right[DIRTY_ENTRIES], bottom[DIRTY_ENTRIES];
    int count;
};
// Application thread only: filled by the screen calls, handed to the backend by
// invalidate_dirty_rectangles (at get_event and before a fatal-error box).
extern DIRTY_TABLE dirty;
// Entry i of the table, 0 <= i < dirty.count.
DIRTY_RECT dirty_entry(int i);
void add_dirty_rectangle(DIRTY_RECT r);
void invalidate_dirty_rectangles();

// Where the display is X11, the application thread paints and sends the picture over a
// connection of its own (sdl.cpp); 0 leaves painting to the GUI thread, as on other displays
// (tests). Application thread.
extern std::atomic<int> own_display_allowed;

// The window object of the top screen under client point (x, y): 1 with its id and the point
// relative to its corner, else 0.
int window_hit(int x, int y, int *id, int *rx, int *ry);
int screen_open();
void current_font(char *face, int size, int *height);

// ---- helpers ----

// Title and text on stderr, and in a modal box when windows can be shown.
void report_box(const char *title, const char *text, int warning);

// Splits a command line (no program name) into *argv; gives argc (argv[0] left null). The
// vector and its strings are malloc'ed; free with free_command_line.
int split_command_line(const char *line, char ***argv);
void free_command_line(int argc, char **argv);
// Opens /dev/null on any of the descriptors 0..2 that is closed.
void occupy_standard_descriptors();
// The executable's path (at most 259 characters) and its base name up to the first '.'.
void executable_path(char *out, int size);
void executable_title(char *out, int size);
