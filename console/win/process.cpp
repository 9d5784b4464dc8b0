// The process frame of every program: start-up of the GUI side, the application thread's message
// queue, command-line splitting, the standard descriptors, logging and the fatal-error report.
#include "console/win/process.h"
#include "console/lib/utf8.h"
#include "console/win/layer.h"
#include "console/win/win.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

WIN_PROCESS win_process = {nullptr, {0}, {0}, 0, 0, 0, "", "", 0, 0, {0, 0, 0, 0}, 0};
std::mutex object_lock;
std::mutex key_lock;
std::mutex mouse_lock;

int win_windows_available() {
    return win_process.windows.load();
}

int win_headless_requested() {
    return win_process.headless_requested;
}

// ---- start and end ----

int win_frame_start(int headless, const char *title) {
    snprintf(win_process.title, sizeof win_process.title, "%s", title);
    win_process.operation = "";
    capture_mouse_leave(); // the pointer starts outside the window
    if (!headless) {
        win_process.backend = &sdl_backend;
        if (sdl_start(title) != 0) {
            win_process.backend = nullptr;
            return -1;
        }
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
    // The program ends the process from its own thread; this one (inside the display library,
    // which would end the process at once on return) only waits.
    for (int i = 0; i < 1000; i++) usleep(10000);
    run_end_hook();
    char title[256];
    executable_title(title, sizeof title);
    fprintf(stderr, "%s: lost the connection to the display\n", title);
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
    fflush(stdout);
    fflush(stderr);
    if (win_process.backend) win_process.backend->end_process(status);
    _exit(status);
}

// ---- application thread message queue ----

namespace {
constexpr int QUEUE_SIZE = 64;
struct APP_QUEUE {
    std::mutex lock;
    std::condition_variable arrived;
    APP_MESSAGE messages[QUEUE_SIZE];
    int first, count;
};
// Never destroyed: the GUI thread may still post while the process runs its exit handlers.
APP_QUEUE &queue = *new APP_QUEUE();

uint32_t now_ms() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

int post_app_message(uint32_t number, uint32_t param1, uint32_t param2) {
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        if (queue.count == QUEUE_SIZE) return -1;
        APP_MESSAGE &m = queue.messages[(queue.first + queue.count) % QUEUE_SIZE];
        m.number = number;
        m.param1 = param1;
        m.param2 = param2;
        m.time = now_ms();
        queue.count++;
    }
    queue.arrived.notify_one();
    return 0;
}

int take_app_message(APP_MESSAGE *message, int wait) {
    std::unique_lock<std::mutex> hold(queue.lock);
    if (wait)
        while (queue.count == 0) queue.arrived.wait(hold);
    if (queue.count == 0) return 0;
    *message = queue.messages[queue.first];
    queue.first = (queue.first + 1) % QUEUE_SIZE;
    queue.count--;
    return 1;
}

int app_messages_waiting() {
    std::lock_guard<std::mutex> hold(queue.lock);
    return queue.count;
}

// ---- command line ----

namespace {
// One argument starting at *p: its text bounds [*start, *end) and the scan position after it.
const char *scan_argument(const char *p, const char **start, const char **end) {
    if (*p == '"') {
        const char *q = p + 1;
        while (*q && *q != '"') q++;
        if (*q == '"') q++; // the closing quote belongs to the argument
        *start = p + 1;
        *end = q;
        if (*end > *start && (*end)[-1] == '"') (*end)--;
        return q;
    }
    const char *q = p;
    while (*q && *q != ' ' && *q != '\t') q++;
    *start = p;
    *end = q;
    return q;
}
} // namespace

int split_command_line(const char *line, char ***argv) {
    int argc = 1;
    const char *p = line ? line : "";
    const char *start, *end;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        p = scan_argument(p, &start, &end);
        argc++;
    }
    char **v = (char **)calloc((size_t)argc, sizeof(char *));
    *argv = v;
    if (!v) return argc;
    p = line ? line : "";
    for (int i = 1; i < argc; i++) {
        while (*p == ' ' || *p == '\t') p++;
        p = scan_argument(p, &start, &end);
        size_t n = (size_t)(end - start);
        v[i] = (char *)malloc(n + 1);
        if (v[i]) {
            memcpy(v[i], start, n);
            v[i][n] = 0;
        }
    }
    return argc;
}

void free_command_line(int argc, char **argv) {
    if (!argv) return;
    for (int i = 0; i < argc; i++) free(argv[i]);
    free(argv);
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

void executable_title(char *out, int size) {
    char path[260];
    executable_path(path, sizeof path);
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    snprintf(out, (size_t)size, "%s", base);
    char *dot = strchr(out, '.');
    if (dot) *dot = 0;
}

// ---- logging and fatal errors ----

void write_log(const char *format, ...) {
    // No program opens a log file; the lock keeps the hook safe from any thread.
    static std::mutex log_lock;
    std::lock_guard<std::mutex> hold(log_lock);
    (void)format;
}

// Title and text on stderr (always) and in a box when windows can be shown and the command
// line asked for boxes.
void report_box(const char *title, const char *text, int warning) {
    // Only the application thread reports boxes, so the buffers need not be on its stack.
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

void message_box(const char *title, const char *text, const char *button) {
    (void)button; // the system's own OK button is shown
    report_box(title ? title : "", text ? text : "", 0);
}

void win_fatal_error(const char *message) {
    window_raster_batch(0); // the GUI thread may need the lock to show the end
    if (win_process.backend && !win_process.shown.exchange(1)) win_process.backend->show_window();
    if (win_process.backend) invalidate_dirty_rectangles();
    static char text[2048];
    snprintf(text, sizeof text, "function %s :\n%s",
             win_process.operation ? win_process.operation : "", message);
    write_log("fatal error in win layer : %s\n", text);
    report_box("FATAL ERROR", text, 1);
    win_frame_end(1);
}
