// The hand-over of composed frames from the VM thread to the runner (the GUI thread): three
// frame slots, one being composed (VM thread), one ready, one taken (GUI thread); a hand-over
// swaps the composed slot with the ready one and signals the runner, a take swaps the ready
// slot with the taken one. Neither side ever waits for the other, but a fast-mode hand-over,
// which waits until the runner has taken the frame before it.
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/saved.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

FRAME_SLOT slots[3] = {{picture_memory.frames[0], {}, {}, 0, false},
                       {picture_memory.frames[1], {}, {}, 0, false},
                       {picture_memory.frames[2], {}, {}, 0, false}};

// The ready slot's number, with FRESH while its frame has not been taken. The VM thread's
// exchange releases the slot it composed; the runner's exchange acquires it.
constexpr int FRESH = 4;
std::atomic<int> ready{1};
int composing = 0; // VM thread: the slot being composed
int taken = 2;     // GUI thread: the slot last taken

std::atomic<uint64_t> frame_count{0};
// VM thread (a debugger's replay switches it there too); the slot tells the runner whether its
// frame was counted.
bool machine_takes = false;

// Lets the VM thread sleep until the runner has taken the frame (a fast-mode hand-over, the
// error screen, a debugger's restore): every change that leaves no frame waiting is notified.
std::mutex taken_lock;
std::condition_variable taken_changed;

// Fast mode: machine time must not advance while only the runner is awaited, so the VM
// thread sleeps here instead of repeating the instruction. The stop request is looked at now
// and then (stop_machine does not know this wait).
void wait_for_runner() {
    std::unique_lock<std::mutex> hold(taken_lock);
    while (frame_waiting() && !stop_request.load())
        taken_changed.wait_for(hold, std::chrono::milliseconds(50));
}

} // namespace

uint8_t *compose_buffer = picture_memory.frames[0];
uint8_t *shown_copy = picture_memory.frames[3];
uint8_t *collision_buffer = picture_memory.frames[4];
void (*frame_wait_for_runner)() = wait_for_runner;

SCREEN_PLACE current_place() {
    return {video_shared.screen_width.load(), video_shared.screen_height.load(),
            video_shared.vertical_alignment.load(), video_shared.horizontal_alignment.load()};
}

// Loader or VM thread before the machine runs: no frame is ready.
void handover_reset() {
    composing = 0;
    taken = 2;
    {
        std::lock_guard<std::mutex> hold(taken_lock);
        ready.store(1);
    }
    taken_changed.notify_all();
    compose_buffer = slots[0].pixels;
}

// The slot whose pixels are buffer (composition keeps what each slot holds).
int slot_of(const uint8_t *buffer) {
    for (int i = 0; i < 3; i++)
        if (slots[i].pixels == buffer) return i;
    return 0;
}

void hand_over_frame(int64_t now) {
    FRAME_SLOT &done = slots[composing];
    for (int i = 0; i < 256; i++)
        done.palette[i] = video_shared.palette[i].load(std::memory_order_relaxed);
    done.place = current_place();
    done.time = now;
    input_hand_over();
    // Saved memory as this frame leaves it; when it changed the frame goes to the runner, which
    // writes that copy. With frame_taken_by_machine the others are counted here and nobody is
    // woken.
    bool saved_changed = saved_hand_over();
    bool for_runner = !machine_takes || saved_changed;
    done.counted = machine_takes;
    if (done.counted) frame_count.fetch_add(1);
    int before = ready.exchange(composing | (for_runner ? FRESH : 0), std::memory_order_acq_rel);
    composing = before & 3;
    compose_buffer = slots[composing].pixels;
    if (for_runner) video_signal(SIGNAL_FRAME);
}

int frame_waiting() {
    return (ready.load(std::memory_order_acquire) & FRESH) != 0;
}

bool wait_for_frame_taken_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(taken_lock);
    return taken_changed.wait_until(hold, deadline, [] { return !frame_waiting(); });
}

void frame_taken_by_machine(int on) {
    machine_takes = on != 0;
}

uint64_t frames_displayed() {
    return frame_count.load();
}

// GUI thread: the frame that waits, now the runner's until the next take; null when none.
const FRAME_SLOT *take_frame() {
    if (!frame_waiting()) return nullptr;
    int before;
    {
        std::lock_guard<std::mutex> hold(taken_lock);
        before = ready.exchange(taken, std::memory_order_acq_rel);
    }
    taken = before & 3;
    if (!slots[taken].counted) frame_count.fetch_add(1);
    taken_changed.notify_all();
    return &slots[taken];
}
