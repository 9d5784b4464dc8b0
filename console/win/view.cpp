// How the main window shows the client picture: the scale (fixed, or the largest that fits the
// work area) and fullscreen; the program's handler of the window's screenshot and record keys
// (keys.cpp's table names them); the title changed in place.
#include "console/lib/utf8.h"
#include "console/win/layer.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstring>

std::atomic<int> view_scale{1};
std::atomic<int> view_fullscreen{0};

namespace {

std::atomic<void (*)(int)> key_handler{nullptr};

} // namespace

void set_window_view(int scale, int fullscreen) {
    view_scale = scale < 0 ? 1 : scale > MAX_WINDOW_SCALE ? MAX_WINDOW_SCALE : scale;
    view_fullscreen = fullscreen != 0;
}

void set_window_key_handler(void (*handler)(int key)) {
    key_handler = handler;
}

int window_key_handled() {
    return key_handler.load() != nullptr;
}

void pass_window_key(int key) {
    void (*handler)(int) = key_handler.load();
    if (handler) handler(key);
}

void set_window_title(const char *title) {
    if (!win_process.backend || strcmp(win_process.title, title ? title : "") == 0) return;
    snprintf(win_process.title, sizeof win_process.title, "%s", title ? title : "");
    char utf[1024];
    console_to_utf8(win_process.title, utf, sizeof utf);
    win_process.backend->set_title(utf);
}
