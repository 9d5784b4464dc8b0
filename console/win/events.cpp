// Input from the GUI side to the application thread: key translation and the key ring, the
// mouse state, wake-up messages, the wait routine that stirs the entropy pool, and get_event.
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/win.h"
#include "console/lib/random.h"

#include <mutex>
#include <thread>

namespace {

// Key ring and key wake-ups (key lock).
int32_t ring[256];
// Equal indices mean an empty ring, so one slot stays unused and at most 255 keys wait.
int ring_read = 0, ring_write = 0;
// Unequal values mean a key wake-up is already under way and no second one is posted. Only
// equality is tested, so wrapping around does no harm.
uint32_t key_counter = 0, key_acknowledged = 0;

// Mouse state and window geometry (mouse lock).
struct MOUSE_STATE {
    int16_t x, y;
    int16_t left, middle, right;
    // Notches add up here until next_input takes them, so quick turns merge into one event.
    int16_t wheel;
};
MOUSE_STATE mouse = {-1, -1, 0, 0, 0, 0};
struct GEOMETRY {
    int left, top, width, height;
    int size_changed;
};
GEOMETRY geometry = {0, 0, 0, 0, 0};

// Times the buttons went from none down to some down (mouse lock); taken at frame hand-overs.
int mouse_presses = 0;

// Mouse wake-ups: single bytes, the GUI side counts, the application thread acknowledges.
std::atomic<uint8_t> mouse_counter{0}, mouse_acknowledged{0};

// Modifier flags, GUI side only.
int16_t shift_down = 0, control_down = 0, alt_down = 0;

// Pointer tracking of the application thread.
int last_x = 0, last_y = 0, was_down = 0;
// Carries the notches from next_input to take_event, which puts them into the event.
int wheel_taken = 0;

// Held by the application thread while lending is on, except while it waits for input.
std::mutex layer_lent;
bool lending = false; // application thread only

int busy_enabled = 1;
int cursor_shown = -1; // the cursor last set: 1 wait, 0 arrow

// Retries until the queue accepts the message. The counter has already moved by then, so a lost
// message would keep later input from posting another and could leave the waiting thread asleep.
void post_wakeup(uint32_t message) {
    while (post_app_message(message, 0, 0) != 0) std::this_thread::yield();
}

// However many mouse changes arrive, only the first after an acknowledgement posts a message; this
// keeps pointer motion from flooding the queue.
void wake_mouse() {
    if (mouse_counter.load() == mouse_acknowledged.load()) {
        mouse_counter.fetch_add(1);
        post_wakeup(MESSAGE_MOUSE_WAKEUP);
    }
}

// Appends under the key lock; 1 when a wake-up is to be posted.
int append_key(int32_t code) {
    // A key that finds the ring full is dropped: with ring_read 0 and ring_write 255, (255 + 1) &
    // 255 is 0.
    if (((ring_write + 1) & 255) == ring_read) return 0;
    ring[ring_write] = code;
    ring_write = (ring_write + 1) & 255;
    if (key_counter == key_acknowledged) {
        key_counter++;
        return 1;
    }
    return 0;
}

// The initial -1 in cursor_shown matches neither state, so the first call always gets through;
// later calls reach the backend only on a change.
void set_busy(int on) {
    int wait = on && busy_enabled;
    if (wait == cursor_shown) return;
    cursor_shown = wait;
    if (win_process.backend) win_process.backend->set_cursor(wait);
}

void stir(const APP_MESSAGE &m) {
    // Thread messages belong to no window: their own window part of the word is 0.
    stir_pool(win_process.window_id ^ m.time ^ m.param2 ^ m.param1 ^ m.number);
}

// Waits for wake-ups: flags 1 keys, 2 mouse.
void wait_input(int flags) {
    // Without a backend nothing is waited for; the caller simply looks at its state again.
    if (!win_process.backend) {
        std::this_thread::yield();
        return;
    }
    // The counters are looked at before the queue, because the message for a still unacknowledged
    // wake-up may have been taken by an earlier wait.
    int pending = 0;
    {
        std::lock_guard<std::mutex> hold(key_lock);
        if (key_counter != key_acknowledged) pending |= 1;
    }
    if (mouse_counter.load() != mouse_acknowledged.load()) pending |= 2;
    for (;;) {
        APP_MESSAGE m;
        // Once a wanted wake-up is known, the rest of the queue is emptied without blocking; until
        // then the thread sleeps for the next message. Each message taken also feeds the entropy
        // pool.
        if (pending & flags) {
            if (!take_app_message(&m, 0)) break;
        } else {
            // The layer is free for borrowing only during this blocking call. Taking the lock
            // again holds this thread back until a borrower has returned it.
            if (lending) layer_lent.unlock();
            take_app_message(&m, 1);
            if (lending) layer_lent.lock();
        }
        stir(m);
        if (m.number == MESSAGE_KEY_WAKEUP)
            pending |= 1;
        else if (m.number == MESSAGE_MOUSE_WAKEUP)
            pending |= 2;
    }
    if (pending & flags & 1) {
        std::lock_guard<std::mutex> hold(key_lock);
        // Keys are acknowledged only once the ring is empty. So a filled ring always has unequal
        // counters, and the next key after an acknowledgement posts a new wake-up.
        if (ring_read == ring_write) key_acknowledged = key_counter;
    }
    // next_input reads the mouse state again after this, so a change that posted no message of its
    // own is still noticed.
    if (pending & flags & 2) mouse_acknowledged.store(mouse_counter.load());
}

enum RAW_KIND {
    RAW_KEY,
    RAW_PRESS_LEFT,
    RAW_PRESS_RIGHT,
    RAW_DRAG,
    RAW_RELEASE,
    RAW_WHEEL,
    RAW_GEOMETRY,
    RAW_NONE // nothing waits (only when not waiting)
};

// The next raw input; *code holds a key code for RAW_KEY. wait = 0: RAW_NONE when none is there.
RAW_KIND next_input(int32_t *code, int wait) {
    // The arrow shows while input is awaited; the wait cursor comes back at the end, when the
    // program gets something to work on.
    set_busy(0);
    invalidate_dirty_rectangles();
    RAW_KIND kind;
    for (;;) {
        int left, middle, right, x, y;
        mouse_buttons(&left, &middle, &right);
        // The middle button is left out: it counts in mouse_presses but causes no press, drag or
        // release here.
        int down = left || right;
        mouse_position(&x, &y);
        // The position is kept even without a button down, since take_event locates presses and
        // releases by it. A move together with a new press falls through to the press, already at
        // the new place.
        if (x != last_x || y != last_y) {
            last_x = x;
            last_y = y;
            if (down && was_down) {
                kind = RAW_DRAG;
                break;
            }
        }
        // was_down covers both buttons together: left wins when both are found down, and a second
        // button pressed while the first is held gives no event.
        if (down && !was_down) {
            was_down = 1;
            kind = left ? RAW_PRESS_LEFT : RAW_PRESS_RIGHT;
            break;
        }
        if (!down && was_down) {
            was_down = 0;
            kind = RAW_RELEASE;
            break;
        }
        {
            // Reading and clearing under one lock keeps notches that arrive in between from being
            // lost.
            std::lock_guard<std::mutex> hold(mouse_lock);
            wheel_taken = mouse.wheel;
            mouse.wheel = 0;
        }
        if (wheel_taken) {
            kind = RAW_WHEEL;
            break;
        }
        int changed;
        {
            std::lock_guard<std::mutex> hold(mouse_lock);
            changed = geometry.size_changed;
            geometry.size_changed = 0;
        }
        if (changed) {
            kind = RAW_GEOMETRY;
            break;
        }
        {
            // Keys come last, so a key is taken only when no mouse, wheel or size change is
            // waiting.
            std::lock_guard<std::mutex> hold(key_lock);
            if (ring_read != ring_write) {
                *code = ring[ring_read];
                ring_read = (ring_read + 1) & 255;
                kind = RAW_KEY;
                break;
            }
        }
        if (!wait) return RAW_NONE;
        wait_input(3);
    }
    set_busy(1);
    return kind;
}

} // namespace

// Brings both sides back to no input: the ring is emptied, wake-ups are acknowledged and their
// messages thrown away. Pointer and buttons are cleared together with last_x, last_y and was_down,
// so the next look sees no false drag or release.
void reset_events() {
    {
        std::lock_guard<std::mutex> hold(key_lock);
        ring_read = ring_write = 0;
        key_acknowledged = key_counter;
    }
    APP_MESSAGE m;
    while (take_app_message(&m, 0)) {
    }
    mouse_acknowledged.store(mouse_counter.load());
    capture_mouse_leave();
    {
        std::lock_guard<std::mutex> hold(mouse_lock);
        mouse.wheel = 0;
        geometry.size_changed = 0;
        mouse_presses = 0;
    }
    shift_down = control_down = alt_down = 0;
    last_x = last_y = -1;
    reset_keys();
    was_down = 0;
}

// ---- keys ----

int32_t translate_key(int vk, int shift, int control, int alt) {
    // Columns: shift, control, alt, plain; 0 means the modifier makes no difference.
    struct ROW {
        int vk;
        int32_t shift, control, alt, plain;
    };
    static const ROW table[] = {
        {VK_BACK, 0, 127, 0, 8},          {VK_TAB, -15, -148, 0, 9},
        {VK_RETURN, 0, 10, 0, 13},        {VK_ESCAPE, 0, 0, 0, 27},
        {VK_PRIOR, 0, -132, -153, -73},   {VK_NEXT, 0, -118, -161, -81},
        {VK_END, 0, -117, -159, -79},     {VK_HOME, 0, -119, -151, -71},
        {VK_LEFT, 0, -115, 0, -75},       {VK_UP, 0, 0, 0, -72},
        {VK_RIGHT, 0, -116, 0, -77},      {VK_DOWN, 0, 0, 0, -80},
        {VK_INSERT, 22, -146, -162, -82}, {VK_DELETE, 0, -147, -163, -83},
    };
    const ROW *row = nullptr;
    ROW computed;
    for (const ROW &r : table)
        if (r.vk == vk) row = &r;
    // F1 is 112, so it gives -59 plain, -84 with shift, -94 with control and -104 with alt; F10
    // (121) gives -68 plain.
    if (!row && vk >= VK_F1 && vk <= VK_F1 + 9) {
        computed = {vk, 28 - vk, 18 - vk, 8 - vk, 53 - vk};
        row = &computed;
    } else if (!row && vk >= VK_F1 + 10 && vk <= VK_F12) {
        // F11 and F12 do not continue the series above: plain they give -133 and -134, with shift
        // -135 and -136.
        computed = {vk, -13 - vk, -15 - vk, -17 - vk, -11 - vk};
        row = &computed;
    } else if (!row && vk >= 'A' && vk <= 'Z') {
        // Letters get a code only with alt, 'A' (65) giving -321; otherwise 0, so capture_key_down
        // posts nothing for them.
        return alt ? -256 - vk : 0;
    }
    if (!row) return 0;
    // Shift is tried before control and control before alt, and a 0 column passes to the next:
    // shift+control+Tab gives -15, but shift+control+Backspace gives 127.
    if (shift && row->shift) return row->shift;
    if (control && row->control) return row->control;
    if (alt && row->alt) return row->alt;
    return row->plain;
}

// Returns 1 when a key was posted, 2 for alt+F4, which is left to the caller, and 0 when there is
// nothing to post.
int capture_key_down(int vk) {
    if (vk == VK_SHIFT)
        shift_down = 1;
    else if (vk == VK_CONTROL)
        control_down = 1;
    else if (vk == VK_MENU)
        alt_down = 1;
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) return 0;
    // Must come before the translation, which would turn alt+F4 into the ordinary key code -107.
    if (vk == VK_F4 && alt_down) return 2;
    int32_t code = translate_key(vk, shift_down, control_down, alt_down);
    if (!code) return 0;
    post_key(code);
    return 1;
}

void capture_key_up(int vk) {
    if (vk == VK_SHIFT)
        shift_down = 0;
    else if (vk == VK_CONTROL)
        control_down = 0;
    else if (vk == VK_MENU)
        alt_down = 0;
}

void capture_character(int character) {
    // The mask keeps characters within 0..255, apart from the negative codes of function and alt
    // keys.
    post_key(character & 255);
}

// A modifier released while another window has the focus sends no key-up here and would otherwise
// stay down.
void capture_focus() {
    shift_down = control_down = alt_down = 0;
}

void modifier_state(int *shift, int *control, int *alt) {
    *shift = shift_down;
    *control = control_down;
    *alt = alt_down;
}

void post_key(int32_t code) {
    int wake;
    {
        std::lock_guard<std::mutex> hold(key_lock);
        wake = append_key(code);
    }
    // Posted after the key lock is released: post_wakeup may have to retry until the queue has
    // room, and the application thread needs that lock before it empties the queue.
    if (wake) post_wakeup(MESSAGE_KEY_WAKEUP);
}

// Keeps a code from piling up: one already waiting moves to the end instead of being added again,
// so 5 7 9 with 7 posted becomes 5 9 7. This needs no wake-up, as a filled ring already has one
// outstanding.
void post_key_once(int32_t code) {
    int wake = 0;
    {
        std::lock_guard<std::mutex> hold(key_lock);
        int found = -1;
        for (int i = ring_read; i != ring_write; i = (i + 1) & 255)
            if (ring[i] == code) {
                found = i;
                break;
            }
        if (found >= 0) {
            int last = (ring_write - 1) & 255;
            for (int i = found; i != last; i = (i + 1) & 255) ring[i] = ring[(i + 1) & 255];
            ring[last] = code;
        } else {
            wake = append_key(code);
        }
    }
    if (wake) post_wakeup(MESSAGE_KEY_WAKEUP);
}

// ---- mouse and geometry ----

void capture_mouse(int x, int y, int left, int middle, int right) {
    {
        std::lock_guard<std::mutex> hold(mouse_lock);
        // Only the step from no button to some button counts; a further button pressed while one
        // is held does not.
        if ((left || middle || right) && !(mouse.left || mouse.middle || mouse.right))
            mouse_presses++;
        mouse.x = (int16_t)x;
        mouse.y = (int16_t)y;
        mouse.left = (int16_t)(left != 0);
        mouse.middle = (int16_t)(middle != 0);
        mouse.right = (int16_t)(right != 0);
    }
    wake_mouse();
}

// The buttons go up as well, so a press under way ends as a release at -1, -1 when next_input
// looks again.
void capture_mouse_leave() {
    std::lock_guard<std::mutex> hold(mouse_lock);
    mouse.x = mouse.y = -1;
    mouse.left = mouse.middle = mouse.right = 0;
}

void capture_wheel(int delta) {
    // The division drops the remainder: a delta of 300 gives 2 notches, and one between -119 and
    // 119 gives none.
    int notches = delta / 120;
    if (shift_down || control_down || notches == 0) return;
    {
        std::lock_guard<std::mutex> hold(mouse_lock);
        mouse.wheel = (int16_t)(mouse.wheel + notches);
    }
    wake_mouse();
}

void capture_geometry(int left, int top, int width, int height, int size_changed) {
    {
        std::lock_guard<std::mutex> hold(mouse_lock);
        geometry = {left, top, width, height, size_changed};
    }
    // A mere move is stored without a wake-up, as only a size change makes a geometry event.
    if (size_changed) wake_mouse();
}

void mouse_position(int *x, int *y) {
    std::lock_guard<std::mutex> hold(mouse_lock);
    if (x) *x = mouse.x;
    if (y) *y = mouse.y;
}

// Counts and clears in one step, so each press is handed out once.
int take_mouse_presses() {
    std::lock_guard<std::mutex> hold(mouse_lock);
    int n = mouse_presses;
    mouse_presses = 0;
    return n;
}

void mouse_buttons(int *left, int *middle, int *right) {
    std::lock_guard<std::mutex> hold(mouse_lock);
    if (left) *left = mouse.left;
    if (middle) *middle = mouse.middle;
    if (right) *right = mouse.right;
}

// ---- events ----

void set_busy_cursor(int enabled) {
    // Takes effect at the next set_busy call, not at once.
    busy_enabled = enabled;
}

// The next event into *event: 1, or 0 when wait is 0 and none is there.
static int take_event(EVENT *event, int wait) {
    *event = EVENT{};
    if (!screen_open()) win_fatal_error("no previous create_screen() call");
    // exchange returns the earlier value, so the window is shown on the first request for an event
    // and not again while the flag stays set.
    if (!win_process.shown.exchange(1)) win_process.backend->show_window();
    invalidate_dirty_rectangles();
    for (;;) {
        int32_t code = 0;
        RAW_KIND kind = next_input(&code, wait);
        switch (kind) {
        case RAW_NONE:
            return 0;
        case RAW_KEY:
            // Escape becomes 100, F1 to F10 become 101 to 110 (42 + 59 = 101), F11 and F12 become
            // 111 and 112, and code 10, which control+Return gives, becomes 256. Other keys are
            // dropped and the search goes on, even when polling.
            if (code == 27)
                event->code = 100;
            else if (code <= -59 && code >= -68)
                event->code = 42 - code;
            else if (code == -133 || code == -134)
                event->code = -code - 22;
            else if (code == 10)
                event->code = 256;
            else
                continue;
            event->kind = EVENT_KEY;
            return 1;
        case RAW_PRESS_LEFT:
        case RAW_PRESS_RIGHT:
        case RAW_DRAG:
        case RAW_RELEASE: {
            int id, x, y;
            // Mouse input that hits no window is dropped, releases included, so a press need not
            // be followed by its release event.
            if (!window_hit(last_x, last_y, &id, &x, &y)) continue;
            event->kind = kind == RAW_DRAG      ? EVENT_DRAG
                          : kind == RAW_RELEASE ? EVENT_RELEASE
                                                : EVENT_PRESS;
            if (event->kind == EVENT_PRESS) event->code = kind == RAW_PRESS_LEFT ? 1 : 2;
            event->id = id;
            event->x = x;
            event->y = y;
            // Undoes the wait cursor that next_input has just set; key, wheel and geometry events
            // leave it on.
            set_busy(0);
            return 1;
        }
        case RAW_WHEEL:
            event->kind = EVENT_WHEEL;
            event->y = wheel_taken;
            return 1;
        case RAW_GEOMETRY: {
            // The values are read now rather than when the change was noticed, so the event
            // carries the latest geometry.
            std::lock_guard<std::mutex> hold(mouse_lock);
            event->kind = EVENT_GEOMETRY;
            event->x = geometry.left;
            event->y = geometry.top;
            event->width = geometry.width;
            event->height = geometry.height;
            return 1;
        }
        }
    }
}

void lend_layer_in_waits(int on) {
    // Locking a std::mutex twice from one thread is undefined, hence the early return. It compares
    // with a bool, so on must be exactly 0 or 1, and both calls must come from the application
    // thread, which has to unlock what it locked.
    if (on == lending) return;
    lending = on;
    if (on)
        layer_lent.lock();
    else
        layer_lent.unlock();
}

// Never blocks: 0 means the layer is in use and the caller has to do without it. Only after a 1
// may give_back_layer be called, and from the same thread.
int borrow_layer() {
    return layer_lent.try_lock() ? 1 : 0;
}

void give_back_layer() {
    // Done before the unlock, while the application thread cannot yet return from its wait and use
    // the layer.
    invalidate_dirty_rectangles();
    layer_lent.unlock();
}

// The result is always 0, because a waiting take_event returns only with an event.
int get_event(EVENT *event) {
    win_process.operation = "get_event()";
    take_event(event, 1);
    return 0;
}

int poll_event(EVENT *event) {
    win_process.operation = "poll_event()";
    return take_event(event, 0);
}
