// The gamepads' collector (see pads.h): four players' buttons and axes under the pad lock,
// written by the GUI side or a script, taken by the VM thread at every frame hand-over.
// Player 1's buttons and left stick also hold keys, as the one gamepad always did (the key
// lock is taken inside the pad lock, never the other way round).
#include "console/win/pads.h"
#include "console/win/keys.h"
#include "console/win/layer.h"

#include <cstring>
#include <mutex>
#include <strings.h>

const char *const PAD_BUTTON_NAMES[PAD_NUMBER_COUNT] = {
    "up", "down", "left", "right", "a", "b", "x", "y", "start", "select", "lshoulder", "rshoulder"};
const char *const PAD_AXIS_NAMES[PAD_AXIS_COUNT] = {"lx", "ly", "rx", "ry", "lt", "rt"};

namespace {

int find_name(const char *const *names, int count, const char *name, int length) {
    for (int i = 0; i < count; i++)
        if (int(strlen(names[i])) == length && strncasecmp(names[i], name, size_t(length)) == 0)
            return i;
    return -1;
}

// The key that player 1's button holds (keys.h's controller buttons), 0 for none.
int key_of_button(int button) {
    static const int PAD_BUTTON_OF[PAD_NUMBER_COUNT] = {
        PAD_DPAD_UP, PAD_DPAD_DOWN, PAD_DPAD_LEFT, PAD_DPAD_RIGHT, PAD_A, PAD_B,
        PAD_X,       PAD_Y,         PAD_START,     PAD_BACK,       -1,    -1};
    return PAD_BUTTON_OF[button] < 0 ? 0 : pad_button_key(PAD_BUTTON_OF[button]);
}

struct PADS {
    std::mutex lock;
    PAD_TAKEN pad[PAD_PLAYERS]; // collected since the last hand-over (was_down: at it)
    int stick_arrows;           // the arrows player 1's left stick holds
};
// Never destroyed: the GUI thread may still capture while the process ends.
PADS &pads = *new PADS();

// Player 1's left stick as arrow keys (pad lock held).
void update_stick_keys() {
    const PAD_TAKEN &p = pads.pad[0];
    int now = pad_stick_arrows(p.axes[PAD_LX], p.axes[PAD_LY]);
    for (int i = 0; i < 4; i++)
        if (((now ^ pads.stick_arrows) >> i) & 1)
            capture_key_code(PAD_ARROW_KEYS[i], SOURCE_STICK, (now >> i) & 1);
    pads.stick_arrows = now;
}

void set_button(int player, int button, int down) {
    PAD_TAKEN &p = pads.pad[player];
    uint16_t bit = uint16_t(1u << button);
    if (down && !(p.down & bit)) p.pressed |= bit;
    p.down = uint16_t(down ? p.down | bit : p.down & ~bit);
    if (player == 0)
        if (int key = key_of_button(button)) capture_key_code(key, SOURCE_PAD, down);
}

} // namespace

int pad_number_from_name(const char *name, int length) {
    return find_name(PAD_BUTTON_NAMES, PAD_NUMBER_COUNT, name, length);
}

int pad_axis_from_name(const char *name, int length) {
    return find_name(PAD_AXIS_NAMES, PAD_AXIS_COUNT, name, length);
}

void capture_pad_connected(int player, int connected) {
    if (player < 0 || player >= PAD_PLAYERS) return;
    std::lock_guard<std::mutex> hold(pads.lock);
    PAD_TAKEN &p = pads.pad[player];
    p.connected = uint8_t(connected != 0);
    if (connected) return;
    for (int b = 0; b < PAD_NUMBER_COUNT; b++)
        if (p.down >> b & 1) set_button(player, b, 0);
    memset(p.axes, 0, sizeof p.axes);
    if (player == 0) update_stick_keys();
}

void capture_pad_button(int player, int button, int down) {
    if (player < 0 || player >= PAD_PLAYERS || button < 0 || button >= PAD_NUMBER_COUNT) return;
    std::lock_guard<std::mutex> hold(pads.lock);
    pads.pad[player].connected = 1;
    set_button(player, button, down);
}

void capture_pad_axis(int player, int axis, int value) {
    if (player < 0 || player >= PAD_PLAYERS || axis < 0 || axis >= PAD_AXIS_COUNT) return;
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    std::lock_guard<std::mutex> hold(pads.lock);
    pads.pad[player].connected = 1;
    pads.pad[player].axes[axis] = int16_t(value);
    if (player == 0 && (axis == PAD_LX || axis == PAD_LY)) update_stick_keys();
}

void take_pads(PAD_TAKEN taken[PAD_PLAYERS]) {
    std::lock_guard<std::mutex> hold(pads.lock);
    for (int i = 0; i < PAD_PLAYERS; i++) {
        taken[i] = pads.pad[i];
        pads.pad[i].was_down = pads.pad[i].down;
        pads.pad[i].pressed = 0;
    }
}
