// The process frame of every program: start-up of the display (or headless), the end hook, the
// standard descriptors, logging and the message box.
#include "console/win/process.h"
#include "console/lib/utf8.h"
#include "console/win/layer.h"
#include "console/win/win.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

WIN_PROCESS win_process = {nullptr, 0, 0, 0, 0};

int win_windows_available() {
    return win_process.windows;
}

int win_headless_requested() {
    return win_process.headless_requested;
}

// ---- start and end ----

int win_frame_start(int headless) {
    capture_mouse_leave(); // the pointer starts outside the window
    if (!headless) {
        if (sdl_start() != 0) return -1;
        win_process.backend = &sdl_backend;
        win_process.windows = 1;
        return 0;
    }
    win_process.backend = &headless_backend;
    return 0;
}

namespace {
std::atomic<void (*)()> end_hook{nullptr};
std::atomic<void (*)()> display_lost_hook{nullptr};
std::atomic<bool> display_gone{false};
} // namespace

void set_display_lost_hook(void (*hook)()) {
    display_lost_hook.store(hook);
}

bool display_lost() {
    return display_gone.load();
}

void lose_display() {
    if (!display_gone.exchange(true))
        if (void (*hook)() = display_lost_hook.load()) hook();
    // The hook ends the process; without one (or if it returns) the layer does, here inside the
    // display library, which would end the process at once on return.
    run_end_hook();
    char path[260];
    executable_path(path, sizeof path);
    const char *name = strrchr(path, '/');
    fprintf(stderr, "%s: lost the connection to the display\n", name ? name + 1 : path);
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

void set_end_hook(void (*hook)()) {
    end_hook.store(hook);
}

void run_end_hook() {
    if (void (*hook)() = end_hook.exchange(nullptr)) hook();
}

void win_frame_end(int status) {
    run_end_hook();
    // No SDL teardown: the VM thread may be inside SDL's audio this very moment, and
    // destroying its locks under it is a race. Ending the process closes the display.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// Files the program opens must never become standard input, output or error.
void occupy_standard_descriptors() {
    // open() takes the lowest free descriptor: fill 0..2 until one lands above them.
    for (;;) {
        int n = open("/dev/null", O_RDWR);
        if (n < 0) break;
        if (n > 2) {
            close(n);
            break;
        }
    }
}

void executable_path(char *out, int size) {
    char path[260];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) n = 0;
    path[n] = 0;
    snprintf(out, (size_t)size, "%s", path);
}

// ---- logging and boxes ----

void write_log(const char *format, ...) {
    // No program opens a log file; the lock keeps the hook safe from any thread.
    static std::mutex log_lock;
    std::lock_guard<std::mutex> hold(log_lock);
    (void)format;
}

// Title and text on stderr (always) and in a box when windows can be shown and the command
// line asked for boxes.
void report_box(const char *title, const char *text, int warning) {
    // Only the main thread reports boxes, so the buffers need not be on its stack.
    static char utf_title[1024], utf_text[8192];
    // A file name in the text is UTF-8 already; the console's own texts are 8-bit.
    text_to_utf8(title, utf_title, sizeof utf_title);
    text_to_utf8(text, utf_text, sizeof utf_text);
    size_t n = strlen(utf_text);
    fprintf(stderr, "%s: %s%s", utf_title, utf_text, n && utf_text[n - 1] == '\n' ? "" : "\n");
    fflush(stderr);
    if (win_process.windows && win_process.backend && win_process.boxes_wanted)
        win_process.backend->show_message_box(utf_title, utf_text, warning);
}

void message_box(const char *title, const char *text, const char *) {
    report_box(title ? title : "", text ? text : "", 0);
}
