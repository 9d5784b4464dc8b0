// Frame composition in 609 small steps on the VM thread, the frame-ready hand-over to the
// runner, and display_frame, which sends changed 40-pixel runs of each row to the window.
// The hand-over never stalls: a lost frame-ready key is posted again, and a window rebuild
// consumes a waiting frame.
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

uint8_t buffer_a[FRAME_SIZE], buffer_b[FRAME_SIZE], shown_buffer[FRAME_SIZE];
uint8_t collision_storage[FRAME_SIZE];

struct COMPOSITION {
    int row;       // 0..480
    int sprite;    // 127 down to -1
    size_t offset; // row x 640
    bool clock_started;
    int64_t last_frame;  // frame clock counts
    int64_t last_signal; // when the frame-ready key was last posted
};
COMPOSITION composition;

std::atomic<uint8_t> frame_ready;
std::atomic<uint64_t> frame_count;
std::atomic<int32_t> offset_x, offset_y;
// Lets a fast-mode hand-over sleep until the runner has taken the frame.
std::mutex ready_lock;
std::condition_variable ready_changed;

uint64_t machine_clock() {
    return machine_time_ns();
}

void window_resolution(int *width, int *height, int id) {
    window_get_resolution(width, height, id);
}
void window_output(int x, int y, int width, int height, const void *pixels, int id) {
    window_raster(x, y, width, height, pixels, id);
}

} // namespace

uint8_t *front_buffer = buffer_a;
uint8_t *compose_buffer = buffer_b;
uint8_t *shown_copy = shown_buffer;
uint8_t *collision_buffer = collision_storage;
FRAME_CLOCK frame_clock = {machine_clock, 1000000000};
FRAME_OUTPUT frame_output = {window_resolution, window_output};

void frame_reset() {
    composition = COMPOSITION{};
    composition.sprite = SPRITE_COUNT - 1;
    frame_ready.store(0);
    offset_x.store(0);
    offset_y.store(0);
    std::memset(shown_copy, 15, FRAME_SIZE);
}

void frame_restart() {
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
}

int frame_waiting() {
    return frame_ready.load();
}
uint64_t frames_displayed() {
    return frame_count.load();
}

void display_offsets(int32_t *x, int32_t *y) {
    if (x) *x = offset_x.load();
    if (y) *y = offset_y.load();
}

// A frame-ready key that the ring dropped would leave the flag set for ever; while the runner
// has not taken the frame, the key is posted again (at most once in the ring) every 250 ms.
static const int64_t REPOST_DIVISOR = 4;

static void signal_frame(int64_t now) {
    composition.last_signal = now;
    video_post_key(FRAME_READY_KEY);
}

static void repost_if_stale(int64_t now) {
    int64_t period = int64_t(frame_clock.frequency) / REPOST_DIVISOR;
    if (now - composition.last_signal >= period) {
        composition.last_signal = now;
        video_post_key_once(FRAME_READY_KEY);
    }
}

// Fast mode: machine time must not advance while only the runner is awaited, so the VM
// thread sleeps here instead of repeating the instruction.
static void wait_for_runner() {
    std::unique_lock<std::mutex> hold(ready_lock);
    while (frame_ready.load() && !stop_request.load()) {
        if (ready_changed.wait_for(hold, std::chrono::milliseconds(250)) == std::cv_status::timeout)
            video_post_key_once(FRAME_READY_KEY);
    }
}

static int hand_over() {
    int64_t now = int64_t(frame_clock.now());
    int64_t frequency = int64_t(frame_clock.frequency);
    if (!composition.clock_started) {
        composition.clock_started = true;
        composition.last_frame = now - frequency / 60;
    }
    if ((now - composition.last_frame) * 60 < frequency) return 1;
    if (frame_ready.load(std::memory_order_acquire)) {
        if (!fast_mode()) {
            repost_if_stale(now);
            return 1;
        }
        wait_for_runner();
        if (frame_ready.load(std::memory_order_acquire)) return 1; // stop requested
        now = int64_t(frame_clock.now());
    }
    uint8_t *finished = compose_buffer;
    compose_buffer = front_buffer;
    front_buffer = finished;
    frame_ready.store(1, std::memory_order_release);
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
    composition.last_frame = now;
    signal_frame(now);
    return 0;
}

int compose_step() {
    if (composition.row < FRAME_HEIGHT) {
        int r = composition.row;
        if (r == 0) composition.offset = 0;
        const uint8_t *__restrict source = video_plane + r * PLANE_WIDTH + video.band[r / 8];
        uint8_t *__restrict out = compose_buffer + composition.offset;
        uint8_t *__restrict solid = collision_buffer + composition.offset;
        // One pass for both (vectorised): the row and its solid colours.
        for (int x = 0; x < FRAME_WIDTH; x++) {
            uint8_t v = source[x];
            out[x] = v;
            solid[x] = v >= SOLID_COLOUR ? v : 0;
        }
        composition.offset += FRAME_WIDTH;
        composition.row++;
        return 1;
    }
    if (composition.sprite >= 0) {
        draw_sprite(composition.sprite, compose_buffer, collision_buffer);
        composition.sprite--;
        return 1;
    }
    return hand_over();
}

// ---- application thread ----

static void release_frame() {
    {
        std::lock_guard<std::mutex> hold(ready_lock);
        frame_ready.store(0, std::memory_order_release);
    }
    frame_count.fetch_add(1);
    ready_changed.notify_all();
}

static void send_row(const uint8_t *indexes, int count, int x, int y, int id) {
    uint32_t pixels[FRAME_WIDTH];
    for (int i = 0; i < count; i++)
        pixels[i] = video_shared.palette[indexes[i]].load(std::memory_order_relaxed);
    frame_output.raster(x, y, count, 1, pixels, id);
}

static const int CHUNK = 40;

void display_frame(int id, int full) {
    bool waiting = frame_ready.load(std::memory_order_acquire);
    if (!full) {
        if (!waiting) return;
        if (id == 0) {
            std::memcpy(shown_copy, front_buffer, FRAME_SIZE);
            release_frame();
            return;
        }
    } else {
        if (waiting) {
            std::memcpy(shown_copy, front_buffer, FRAME_SIZE);
            release_frame();
        }
        if (id == 0) return;
    }
    int ww = 0, wh = 0;
    frame_output.get_resolution(&ww, &wh, id);
    int dw = video_shared.screen_width.load();
    if (dw > FRAME_WIDTH) dw = FRAME_WIDTH;
    if (dw > ww) dw = ww;
    int dh = video_shared.screen_height.load();
    if (dh > FRAME_HEIGHT) dh = FRAME_HEIGHT;
    int top = 0;
    if (video_shared.vertical_alignment.load() == 1) {
        top = wh - dh > 0 ? wh - dh : 0;
        wh -= top;
    }
    if (dh > wh) dh = wh;
    int left = 0;
    switch (video_shared.horizontal_alignment.load()) {
    case 1:
        left = (ww - dw) / 2;
        break;
    case 2:
        left = ww - dw;
        break;
    default:
        break;
    }
    offset_x.store(left);
    offset_y.store(top);
    bool repaint = full != 0;
    if (!full && video_shared.palette_changed.exchange(0)) {
        std::memcpy(shown_copy, front_buffer, FRAME_SIZE);
        repaint = true;
    }
    if (repaint) {
        for (int row = 0; row < dh && dw > 0; row++)
            send_row(shown_copy + row * FRAME_WIDTH, dw, left, top + row, id);
    } else {
        int rows = dh > 0 ? dh : 0;
        for (int row = 0; row < rows; row++) {
            const uint8_t *front = front_buffer + row * FRAME_WIDTH;
            uint8_t *shown = shown_copy + row * FRAME_WIDTH;
            // Most rows of most frames are unchanged: nothing to send and nothing to copy.
            if (std::memcmp(front, shown, FRAME_WIDTH) == 0) continue;
            int at = 0, run = -1;
            for (; at < dw; at += CHUNK) {
                bool differs = std::memcmp(front + at, shown + at, CHUNK) != 0;
                if (differs && run < 0) run = at;
                if (!differs && run >= 0) {
                    std::memcpy(shown + run, front + run, size_t(at - run));
                    send_row(front + run, at - run, left + run, top + row, id);
                    run = -1;
                }
            }
            if (run >= 0) {
                int end = at < dw ? at : dw;
                std::memcpy(shown + run, front + run, size_t(end - run));
                send_row(front + run, end - run, left + run, top + row, id);
                at = end;
            }
            std::memcpy(shown + at, front + at, size_t(FRAME_WIDTH - at));
        }
        std::memcpy(shown_copy + rows * FRAME_WIDTH, front_buffer + rows * FRAME_WIDTH,
                    size_t(FRAME_HEIGHT - rows) * FRAME_WIDTH);
    }
    if (!full) release_frame();
}

// ---- built-in entries ----

static int builtin_sync() {
    if (compose_step()) repeat_instruction();
    return 0;
}

static int builtin_async() {
    if (machine.stack_count >= STACK_SIZE) return RUN_EXPRESSION_TOO_COMPLEX;
    return stack_push(uint32_t(compose_step()), 0);
}

void install_frame() {
    set_builtin(BUILTIN_SYNC, builtin_sync);
    set_builtin(BUILTIN_ASYNC, builtin_async);
}
