// The headless backend: the layer without a display. Nobody sees the window, so nothing is
// shown; the runner's wait sleeps until a signal wakes it; boxes go to stderr only.
#include "console/win/layer.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex wake_lock;
std::condition_variable woken_up;
bool woken = false; // wake lock

void open(const char *, int, int) {}
void set_title(const char *) {}
void present(const WINDOW_RECT *, int) {}

int serve(int wait) {
    if (!wait) return 0;
    std::unique_lock<std::mutex> hold(wake_lock);
    woken_up.wait(hold, [] { return woken; });
    woken = false;
    return 0;
}

void wake() {
    {
        std::lock_guard<std::mutex> hold(wake_lock);
        woken = true;
    }
    woken_up.notify_one();
}

void show_message_box(const char *, const char *, int) {}

} // namespace

const WIN_BACKEND headless_backend = {"headless", open,  set_title,       present,
                                      serve,      wake, show_message_box};
