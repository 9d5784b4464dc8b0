// Keys as applications read them, on SDL2 under Xvfb: real key events from the X server
// (xdotool, which sends them through the XTEST extension) reaching the collector by position,
// a focus loss letting every key go, SDL's virtual game controller acting as keys, and four
// virtual controllers as players 1 to 4 (plugged, unplugged, and one that only the user's
// mapping file makes a controller). Skipped when no display can be opened (and the key tests without xdotool).
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/pads.h"
#include "console/win/process.h"
#include "console/win/win.h"
#include "tests/support/process.h"
#include "tests/support/virtual_pads.h"
#include "tests/win/sdl_wait.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#ifdef CONSOLE_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int start_layer() {
    static int started = win_frame_start(0);
    return started;
}

// What the hand-overs took while waiting: every key that was pressed, the keys down at the
// last one, and everything typed.
struct SEEN {
    uint8_t pressed[KEY_CODE_COUNT] = {};
    uint8_t down[KEY_CODE_COUNT] = {};
    std::string typed;
};

// Serves the window and takes the keys (as the runner and the VM thread do) at each event SDL
// has for it, until done(seen) holds or 5 s have passed.
bool wait_for(SEEN *seen, const std::function<bool(const SEEN &)> &done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        window_events(0);
        KEY_TAKEN t;
        take_keys(&t);
        for (int k = 0; k < KEY_CODE_COUNT; k++) {
            seen->pressed[k] |= t.pressed[k];
            seen->down[k] = t.down[k];
        }
        seen->typed.append((const char *)t.typed, size_t(t.typed_count));
        if (done(*seen)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        wait_for_sdl_event(end);
    }
}

class KeysSdl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (start_layer() != 0) GTEST_SKIP() << "SDL video cannot be initialised here";
        reset_keys();
        window_open("keys", 160, 120);
        window_events(0);
    }
};

#ifdef CONSOLE_HAVE_X11
// The X window of the main window and a display connection of the test's own.
struct X_SIDE {
    Display *display = nullptr;
    Window window = 0, other = 0;
    ~X_SIDE() {
        if (!display) return;
        if (other) XDestroyWindow(display, other);
        XCloseDisplay(display);
    }
    bool open() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(sdl_main_window(), &info) || info.subsystem != SDL_SYSWM_X11)
            return false;
        window = info.info.x11.window;
        display = XOpenDisplay(nullptr);
        return display != nullptr;
    }
    void focus(Window w) {
        XSetInputFocus(display, w, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
    // A second window elsewhere on the screen, shown (the server has reported it mapped, so
    // that it can take the focus).
    void open_other() {
        other = XCreateSimpleWindow(display, DefaultRootWindow(display), 600, 600, 50, 50, 0, 0, 0);
        XSelectInput(display, other, StructureNotifyMask);
        XMapRaised(display, other);
        XSync(display, False);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        XEvent e;
        while (!XCheckTypedWindowEvent(display, other, MapNotify, &e)) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd f = {ConnectionNumber(display), POLLIN, 0};
            poll(&f, 1, int(left.count()));
        }
    }
};

bool have_xdotool() {
    return run_tool({"xdotool", "version"}) == 0;
}

TEST_F(KeysSdl, RealKeysArriveByPositionAndFocusLossLetsGo) {
    X_SIDE x;
    if (!x.open()) GTEST_SKIP() << "not an X11 window";
    ASSERT_TRUE(have_xdotool()) << "xdotool is missing (package xdotool)";
    x.focus(x.window);
    SEEN seen;
    // Typed keys: a letter, Enter (typed as chr$(13)) and an arrow, each down and up.
    ASSERT_EQ(run_tool({"xdotool", "key", "--delay", "20", "w", "Return", "Left", "BackSpace"}), 0);
    EXPECT_TRUE(wait_for(&seen, [](const SEEN &s) {
        return s.pressed['W'] && s.pressed[KEY_ENTER] && s.pressed[KEY_LEFT] &&
               s.pressed[KEY_BACKSPACE] && s.typed.size() >= 3 && !s.down['W'] && !s.down[KEY_LEFT];
    }));
    EXPECT_EQ(seen.typed, "w\r\b");
    // Esc and F12 are the window's own.
    EXPECT_EQ(seen.pressed[0], 0);
    // A key held while the window loses the focus is let go.
    ASSERT_EQ(run_tool({"xdotool", "keydown", "z", "keydown", "shift"}), 0);
    SEEN held;
    EXPECT_TRUE(wait_for(&held, [](const SEEN &s) { return s.down['Z'] && s.down[KEY_SHIFT]; }));
    x.open_other();
    x.focus(x.other);
    SEEN after;
    EXPECT_TRUE(wait_for(&after, [](const SEEN &s) { return !s.down['Z'] && !s.down[KEY_SHIFT]; }));
    EXPECT_EQ(run_tool({"xdotool", "keyup", "shift", "keyup", "z"}), 0);
    // Back in focus, the window's own keys are still not reported.
    x.focus(x.window);
    ASSERT_EQ(run_tool({"xdotool", "key", "F9", "F12", "x"}), 0);
    SEEN own;
    EXPECT_TRUE(wait_for(&own, [](const SEEN &s) { return s.pressed['X'] != 0; }));
    EXPECT_EQ(own.pressed[KEY_F1 + 8], 0);
    EXPECT_EQ(own.pressed[KEY_F1 + 11], 0);
}
#endif

TEST_F(KeysSdl, VirtualGameControllerActsAsKeys) {
#ifdef CONSOLE_HAVE_X11
    X_SIDE x;
    if (x.open()) x.focus(x.window); // controller events reach a focused window
#endif
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "virtual pad";
    int device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Joystick *joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr) << SDL_GetError();
    // The GUI thread opens the controller when it hears of it; a press before that is lost,
    // so the button goes down and up until a press arrives.
    SEEN seen;
    auto press = [&](int button, int code) {
        SEEN s;
        int state = 0;
        bool arrived = wait_for(&s, [&](const SEEN &now) {
            SDL_JoystickSetVirtualButton(joystick, button, state ^= 1);
            return now.pressed[code] != 0;
        });
        SDL_JoystickSetVirtualButton(joystick, button, 0);
        arrived = arrived && wait_for(&s, [&](const SEEN &now) { return !now.down[code]; });
        return arrived;
    };
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_A, 'Z'));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_B, 'X'));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_X, 'C'));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_Y, 'V'));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_START, KEY_ENTER));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_BACK, KEY_TAB));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_DPAD_UP, KEY_UP));
    EXPECT_TRUE(press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, KEY_RIGHT));
    // The left stick beyond its dead zone; inside it, nothing.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 30000);
    EXPECT_TRUE(
        wait_for(&seen, [](const SEEN &s) { return s.down[KEY_LEFT] && s.down[KEY_DOWN]; }));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -5000);
    EXPECT_TRUE(
        wait_for(&seen, [](const SEEN &s) { return !s.down[KEY_LEFT] && s.down[KEY_DOWN]; }));
    // Held on the stick and the D-pad: down until both let go; unplugging lets go of all.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
    EXPECT_TRUE(wait_for(&seen, [](const SEEN &s) { return s.down['Z'] != 0; }));
    // Once Y arrives the stick's return to the centre, made before it, has arrived too.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 0);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_Y, 1);
    EXPECT_TRUE(wait_for(&seen, [](const SEEN &s) { return s.down['V'] != 0; }));
    EXPECT_EQ(seen.down[KEY_DOWN], 1);
    SDL_JoystickClose(joystick);
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    EXPECT_TRUE(wait_for(&seen, [](const SEEN &s) { return !s.down['Z'] && !s.down[KEY_DOWN]; }));
}

// Takes the pads at each event SDL has for the window until done(pads) holds for the last take
// or 5 s have passed (what each take saw is in pads: was_down and pressed only for that take).
bool wait_pads(PAD_TAKEN pads[PAD_PLAYERS], const std::function<bool(const PAD_TAKEN *)> &done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        window_events(0); // the runner serves the window, the VM thread takes the pads
        take_pads(pads);
        if (done(pads)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        wait_for_sdl_event(end);
    }
}

TEST_F(KeysSdl, FourVirtualControllersArePlayersOneToFour) {
#ifdef CONSOLE_HAVE_X11
    X_SIDE x;
    if (x.open()) x.focus(x.window);
#endif
    PAD_TAKEN pads[PAD_PLAYERS];
    int device;
    SDL_Joystick *sticks[5];
    for (int k = 0; k < 4; k++) {
        sticks[k] = plug_virtual_controller("virtual pad");
        ASSERT_NE(sticks[k], nullptr) << SDL_GetError();
        // Each one plays once the GUI thread has opened it: the next player's place.
        ASSERT_TRUE(wait_pads(pads, [&](const PAD_TAKEN *p) { return p[k].connected != 0; }))
            << "player " << k + 1;
    }
    // Player k + 1: one button and one axis of its own.
    const int buttons[4] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_START};
    const int numbers[4] = {PAD_BUTTON_A, PAD_RIGHT_SHOULDER, PAD_LEFT, PAD_START_BUTTON};
    const int axes[4] = {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
                         SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTY};
    const int axis_numbers[4] = {PAD_RX, PAD_RT, PAD_LY, PAD_RY};
    // (A trigger's raw axis runs over the whole range; at its top it reads 32767.)
    const int raw[4] = {1000, 32767, 3000, 4000}, expected[4] = {1000, 32767, 3000, 4000};
    for (int k = 0; k < 4; k++) {
        SDL_JoystickSetVirtualButton(sticks[k], buttons[k], 1);
        SDL_JoystickSetVirtualAxis(sticks[k], axes[k], Sint16(raw[k]));
    }
    EXPECT_TRUE(wait_pads(pads, [&](const PAD_TAKEN *p) {
        for (int k = 0; k < 4; k++)
            if (p[k].down != (1 << numbers[k]) || p[k].axes[axis_numbers[k]] != expected[k])
                return false;
        return true;
    })) << pads[0].down << " " << pads[1].down << " " << pads[2].down << " " << pads[3].down << " "
        << pads[0].axes[PAD_RX] << " " << pads[1].axes[PAD_RT] << " " << pads[2].axes[PAD_LY]
        << " " << pads[3].axes[PAD_RY];
    // Unplugged, player 2 lets go of everything; the next controller takes its place.
    ASSERT_TRUE(unplug(sticks[1]));
    EXPECT_TRUE(wait_pads(pads, [](const PAD_TAKEN *p) {
        return !p[1].connected && !p[1].down && !p[1].axes[PAD_RT] && p[0].connected;
    }));
    // A joystick that SDL knows no mapping for plays once the user's file maps it.
    char folder[] = "/tmp/pads-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string console = std::string(folder) + "/console";
    ASSERT_EQ(mkdir(console.c_str(), 0700), 0);
    setenv("XDG_CONFIG_HOME", folder, 1);
    device = attach_virtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, "unmapped stick", 0x1234, 0x5678);
    ASSERT_GE(device, 0) << SDL_GetError();
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device), guid, sizeof guid);
    sticks[4] = SDL_JoystickOpen(device);
    ASSERT_TRUE(unplug(sticks[4]));
    std::string mappings = console + "/gamecontrollerdb.txt";
    FILE *f = fopen(mappings.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "# the user's own\n%s,Unmapped stick,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,"
            "platform:Linux,\n",
            guid);
    fclose(f);
    device = attach_virtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, "unmapped stick", 0x1234, 0x5678);
    ASSERT_GE(device, 0) << SDL_GetError();
    sticks[4] = SDL_JoystickOpen(device);
    ASSERT_NE(sticks[4], nullptr);
    ASSERT_TRUE(wait_pads(pads, [](const PAD_TAKEN *p) { return p[1].connected != 0; }));
    SDL_JoystickSetVirtualButton(sticks[4], 1, 1); // b1 is B
    EXPECT_TRUE(wait_pads(pads, [](const PAD_TAKEN *p) { return p[1].down == 1 << PAD_BUTTON_B; }))
        << pads[1].down;
    unsetenv("XDG_CONFIG_HOME");
    unlink(mappings.c_str());
    rmdir(console.c_str());
    rmdir(folder);
    for (int k : {0, 2, 3, 4}) EXPECT_TRUE(unplug(sticks[k]));
    EXPECT_TRUE(wait_pads(pads, [](const PAD_TAKEN *p) {
        for (int k = 0; k < PAD_PLAYERS; k++)
            if (p[k].connected) return false;
        return true;
    }));
}

} // namespace
