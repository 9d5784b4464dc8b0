// The window's keys as applications read them: one collector (keys.h) that the GUI side feeds
// and the VM thread takes from at every hand-over (the studio's piano peeks at it in between),
// under the key lock; nothing else is locked inside it (the pad lock takes it, never the reverse).
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/win.h"

#include <mutex>

namespace {
std::mutex key_lock;
KEY_COLLECTOR collector; // key lock
} // namespace

void capture_key_code(int code, int source, int down) {
    std::lock_guard<std::mutex> hold(key_lock);
    collect_key(&collector, code, source, down);
}

void capture_typed(int character) {
    std::lock_guard<std::mutex> hold(key_lock);
    collect_typed(&collector, character & 255);
}

void capture_focus_lost() {
    std::lock_guard<std::mutex> hold(key_lock);
    collect_release_all(&collector);
}

void capture_source_lost(int source) {
    std::lock_guard<std::mutex> hold(key_lock);
    collect_release_source(&collector, source);
}

void take_keys(KEY_TAKEN *taken) {
    std::lock_guard<std::mutex> hold(key_lock);
    collector_take(&collector, taken);
}

void peek_keys(KEY_TAKEN *seen) {
    std::lock_guard<std::mutex> hold(key_lock);
    collector_peek(&collector, seen);
}

void reset_keys() {
    std::lock_guard<std::mutex> hold(key_lock);
    collector_reset(&collector);
}
