// Gamepads as applications read them, with no platform in it: up to four players' buttons and
// axes, collected by the GUI side (SDL's game controllers, the page's Gamepad API) or by an
// input script, and taken by the VM thread at every frame hand-over, as keys are (keys.h).
// Player 1's pad also holds the keys it always held (pad_button_key, the stick's arrows).
#pragma once
#include <cstdint>

constexpr int PAD_PLAYERS = 4;
// The buttons as `pad` numbers them.
enum PAD_NUMBER {
    PAD_UP,
    PAD_DOWN,
    PAD_LEFT,
    PAD_RIGHT,
    PAD_BUTTON_A,
    PAD_BUTTON_B,
    PAD_BUTTON_X,
    PAD_BUTTON_Y,
    PAD_START_BUTTON,
    PAD_SELECT,
    PAD_LEFT_SHOULDER,
    PAD_RIGHT_SHOULDER,
    PAD_NUMBER_COUNT
};
// The axes as `pad_axis` numbers them: sticks -32768..32767 (positive right and down), triggers
// 0..32767; 0 at rest.
enum PAD_AXIS_NUMBER { PAD_LX, PAD_LY, PAD_RX, PAD_RY, PAD_LT, PAD_RT, PAD_AXIS_COUNT };

// Names of buttons and axes in input scripts (lower case), and their numbers from a name
// (case-insensitive; -1 for none).
extern const char *const PAD_BUTTON_NAMES[PAD_NUMBER_COUNT];
extern const char *const PAD_AXIS_NAMES[PAD_AXIS_COUNT];
int pad_number_from_name(const char *name, int length);
int pad_axis_from_name(const char *name, int length);

// What one hand-over takes of one player's pad.
struct PAD_TAKEN {
    uint8_t connected;
    uint16_t was_down, pressed, down; // bit b: button b
    int16_t axes[PAD_AXIS_COUNT];
};

// GUI side or script (player 0..3; anything else is ignored). A button or axis of a pad that
// is not connected connects it. disconnected: every button lets go, every axis rests.
void capture_pad_connected(int player, int connected);
void capture_pad_button(int player, int button, int down);
void capture_pad_axis(int player, int axis, int value);
// VM thread, at the hand-over: every player's pad, and the next frame's collection starts.
void take_pads(PAD_TAKEN taken[PAD_PLAYERS]);
