// Built-ins 79 pad(player, button) and 80 pad_axis(player, axis): the four players' gamepads as
// the last frame hand-over took them (VM thread). A button counts while it is held at the
// hand-over or went down during the frame before it, as keys latch; a player without a pad
// reads 0 everywhere.
#include "console/run/runtime/input.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/state.h"
#include "console/run/vm/machine.h"
#include "console/win/pads.h"

namespace {

struct PAD_SEEN {
    bool connected;
    uint16_t held; // bit b: button b held or pressed
    int16_t axes[PAD_AXIS_COUNT];
};
PAD_SEEN seen[PAD_PLAYERS]; // VM thread

// The two arguments as player index 0..3 and a number below limit: 0, or -5 when bad.
int take_pad_arguments(int limit, int *player, int *number) {
    int r = stack_needs(2);
    if (r) return r;
    int32_t p = stack_int(1), n = stack_int(0);
    if (p < 1 || p > PAD_PLAYERS || n < 0 || n >= limit) return RUN_BAD_ARGUMENT;
    *player = p - 1;
    *number = n;
    return 0;
}

int builtin_pad() {
    int player, button;
    int r = take_pad_arguments(PAD_NUMBER_COUNT, &player, &button);
    if (r) return r;
    const PAD_SEEN &p = seen[player];
    leave_result(2, uint32_t(p.connected && (p.held >> button & 1)), 0);
    return 0;
}

int builtin_pad_axis() {
    int player, axis;
    int r = take_pad_arguments(PAD_AXIS_COUNT, &player, &axis);
    if (r) return r;
    const PAD_SEEN &p = seen[player];
    leave_result(2, uint32_t(int32_t(p.connected ? p.axes[axis] : 0)), 0);
    return 0;
}

} // namespace

void gamepad_hand_over(PAD_TAKEN *taken) {
    take_pads(taken);
    gamepad_apply(taken);
}

void gamepad_apply(const PAD_TAKEN *taken) {
    for (int i = 0; i < PAD_PLAYERS; i++) {
        seen[i].connected = taken[i].connected;
        seen[i].held = uint16_t(taken[i].down | taken[i].pressed);
        for (int a = 0; a < PAD_AXIS_COUNT; a++) seen[i].axes[a] = taken[i].axes[a];
    }
}

void gamepad_reset() {
    for (PAD_SEEN &p : seen) p = PAD_SEEN{};
}

void install_gamepad() {
    add_state_record("pads", seen, sizeof seen);
    set_builtin(BUILTIN_PAD, builtin_pad);
    set_builtin(BUILTIN_PAD_AXIS, builtin_pad_axis);
}
