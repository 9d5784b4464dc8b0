// Registration of the runtime services with the machine, and the stack helpers that the
// built-in bodies of every runtime unit share.
#include "console/run/runtime/runtime.h"
#include "console/lib/random.h"
#include "console/run/runtime/saved.h"
#include "console/run/runtime/sound.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include <cstring>

namespace {

// Machine events that more than one unit acts on, each unit's part in its order.

// The end of an application, before its memory goes: one that ended by itself leaves its saved
// memory as its last frame (one stopped from outside keeps the last hand-over's copy: the
// machine may have stopped halfway through a frame's stores); the recording is brought up to
// date (the synthesizer reads the data zone), then the video state goes (which tells the
// runner, who writes both).
void end_of_application() {
    if (!stop_request.load()) saved_hand_over();
    synth_flush();
    video_shutdown();
}

// A run-time error, the application's own end: its saved memory as the error left it and the
// sound made so far are kept first, as the error screen may stay up until the process ends.
void run_time_error(int code) {
    saved_hand_over();
    synth_flush();
    show_error_screen(code);
}

// poke: the samples due before it still read the memory as it was; then the machine's poke.
int poke_after_sound() {
    synth_before_poke();
    return machine_builtin(BUILTIN_POKE)();
}

} // namespace

void install_runtime() {
    // Each unit's built-ins.
    install_video();
    install_drawing();
    install_tile_map();
    install_saved();
    install_text();
    install_sprites();
    install_frame();
    install_datetime();
    install_bot();
    install_input();
    install_sound();
    // The machine hooks, here alone, in the order of a run: the load starts the video, then the
    // synthesizer; every instruction ticks the sound; an error shows its screen; the end of the
    // application takes the video down. Installing twice gives the same state.
    machine_hooks.video_init = video_init;
    machine_hooks.synth_init = synth_init;
    machine_hooks.sound_tick = sound_tick;
    machine_hooks.countdown_tick = sound_tick;
    machine_hooks.tick_countdown = synth_countdown();
    machine_hooks.tick_event = synth_tick_event;
    machine_hooks.show_error = run_time_error;
    machine_hooks.video_shutdown = end_of_application;
    set_builtin(BUILTIN_POKE, poke_after_sound);
    // The machine's registers and the random generators belong to a snapshot too (the units add
    // their own records in their install functions).
    add_state_record("registers", &machine, sizeof machine);
    add_state_part("random", RANDOM_STATE_SIZE, random_state, set_random_state);
}

int take_arguments(uint32_t n, int32_t *out) {
    int r = stack_needs(n);
    if (r) return r;
    for (uint32_t i = 0; i < n; i++) out[i] = stack_int(n - 1 - i);
    stack_drop(n);
    return 0;
}

int take_counted_arguments(uint32_t min, uint32_t max, int32_t *out) {
    int r = stack_needs(1);
    if (r) return r;
    int32_t count = stack_int(0);
    if (count < int32_t(min) || count > int32_t(max)) return RUN_BAD_ARGUMENT;
    r = stack_needs(uint32_t(count) + 1);
    if (r) return r;
    for (uint32_t i = 0; i < max; i++) out[i] = 0;
    for (int32_t i = 0; i < count; i++) out[i] = stack_int(uint32_t(count - i));
    stack_drop(uint32_t(count) + 1);
    return 0;
}

int take_string_argument(const uint8_t **bytes, uint32_t *length) {
    int r = stack_needs(1);
    if (r) return r;
    uint32_t reference = stack_entry(0).value;
    r = check_string(reference, length);
    if (r) return r;
    stack_drop(1);
    *bytes = *length ? string_bytes(reference) : nullptr;
    return 0;
}

void leave_result(uint32_t n, uint32_t value, uint32_t heap) {
    stack_drop(n - 1);
    stack_entry(0).value = value;
    stack_entry(0).heap = heap;
}

uint32_t new_string(const char *bytes, uint32_t length, int *error) {
    *error = 0;
    if (length == 0) return 0;
    uint32_t reference = alloc_string(length);
    if (reference == 0) {
        *error = RUN_OUT_OF_STRING_SPACE;
        return 0;
    }
    std::memcpy(machine.memory + reference + 4, bytes, length);
    return reference;
}
