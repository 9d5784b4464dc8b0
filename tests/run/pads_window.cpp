// The four players' gamepads through the whole of `run` in a window (on an X server of its own).
// SDL's virtual game controllers exist only inside the process that makes them, so this process
// is run: its program and process entry are linked in and serve the window on the main thread,
// while the driver thread plugs virtual controllers into run's SDL, holds their buttons and
// axes, unplugs one and plugs another, and reads what the application reports with `pad` and
// `pad_axis` on the standard output of --bot-stdio (a pipe while run runs). Threads: the main
// thread is run's; the driver thread is the test's (SDL's joystick calls under SDL's lock).
#include "console/win/layer.h"
#include "console/win/process.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/virtual_pads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reports the four players' gamepads whenever they change (each player's twelve buttons, then
// its six axes) and the keys player 1's pad holds (Z, left); the message "end" ends it.
const char *const REPORTER = R"(var p, b, a, now$, seen$, m$;

proc main() {
  screen(320, 200);
  for (;;) {
    sync();
    now$ = "pads";
    for (p = 1; p <= 4; p++) {
      now$ = now$ + " ";
      for (b = 0; b < 12; b++) now$ = now$ + str$(pad(p, b));
      for (a = 0; a < 6; a++) now$ = now$ + "," + str$(pad_axis(p, a));
    }
    now$ = now$ + " keys " + str$(key(90)) + str$(key(130));
    if (now$ != seen$) {
      bot_event(now$);
      seen$ = now$;
    }
    if (bot_message_arrived()) {
      bot_message(m$);
      if (m$ == "end") { return; }
    }
  }
}
)";

// A gamepad as the application reads it: buttons 0 up, 1 down, 2 left, 3 right, 4 A, 5 B, 6 X,
// 7 Y, 8 start, 9 select, 10 and 11 the shoulders; axes 0 to 3 the sticks, 4 and 5 the triggers
// (0 at rest, 32767 pressed fully).
struct PAD_STATE {
    int buttons[12];
    int axes[6];
};
const PAD_STATE AT_REST = {};

// SDL's button and axis for each of the application's (a virtual game controller's button and
// axis numbers are SDL's own).
const int SDL_BUTTONS[12] = {SDL_CONTROLLER_BUTTON_DPAD_UP,
                             SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                             SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                             SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                             SDL_CONTROLLER_BUTTON_A,
                             SDL_CONTROLLER_BUTTON_B,
                             SDL_CONTROLLER_BUTTON_X,
                             SDL_CONTROLLER_BUTTON_Y,
                             SDL_CONTROLLER_BUTTON_START,
                             SDL_CONTROLLER_BUTTON_BACK,
                             SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                             SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
const int SDL_AXES[6] = {SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,
                         SDL_CONTROLLER_AXIS_RIGHTX,      SDL_CONTROLLER_AXIS_RIGHTY,
                         SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};

// What each player holds: every button by one player, every axis away from rest by some, each
// value its own. Player 1's left stick is beyond the dead zone (a quarter of its travel) on the
// left, so it holds the left key as well as A holds Z.
const PAD_STATE HELD[4] = {
    {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {-30000, 2000, 3000, -4000, 32767, 0}},
    {{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, {5000, -6000, 7000, 8000, 0, 32767}},
    {{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {-9000, 10000, -11000, 12000, 32767, 32767}},
    {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {13000, -14000, 15000, -16000, 0, 0}},
};
// The controller plugged into player 2's place after its own was unplugged.
const PAD_STATE REPLUGGED = {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, {0, 0, -32768, 32767, 0, 32767}};

// The line the application writes for these four pads.
std::string report(const PAD_STATE *const pads[4]) {
    std::string line = "pads";
    for (int p = 0; p < 4; p++) {
        line += ' ';
        for (int b : pads[p]->buttons) line += std::to_string(b);
        for (int a : pads[p]->axes) {
            line += ',';
            line += std::to_string(a);
        }
    }
    const PAD_STATE &first = *pads[0];
    bool left = first.buttons[2] || first.axes[0] < -32768 / 4;
    line += " keys ";
    line += first.buttons[4] ? '1' : '0';
    line += left ? '1' : '0';
    return line;
}

// Holds the state on a virtual controller. A trigger's raw axis runs over the whole range and
// rests at its bottom: the application's 0 is -32768 there.
void hold(SDL_Joystick *stick, const PAD_STATE &s) {
    SDL_LockJoysticks();
    for (int b = 0; b < 12; b++)
        SDL_JoystickSetVirtualButton(stick, SDL_BUTTONS[b], Uint8(s.buttons[b]));
    for (int a = 0; a < 6; a++) {
        int raw = a >= 4 && s.axes[a] == 0 ? -32768 : s.axes[a];
        SDL_JoystickSetVirtualAxis(stick, SDL_AXES[a], Sint16(raw));
    }
    SDL_UnlockJoysticks();
}

// The window layer has opened the controller (run's GUI thread took it as a player): until
// then its buttons are not heard.
bool opened(SDL_Joystick *stick) {
    SDL_LockJoysticks();
    bool is_open = SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(stick)) != nullptr;
    SDL_UnlockJoysticks();
    return is_open;
}

// The driver's side of run: the read end of its standard output, the write end of its standard
// input, the lines read, and the first step that failed.
struct DRIVER {
    int from_run = -1, to_run = -1;
    std::string pending;            // read, not yet a whole line
    std::vector<std::string> lines; // every line the application wrote
    size_t looked = 0;              // the lines before this one were looked at
    std::string failure;
};

// Reads what run writes until done() holds (true), run's output ends or 30 s pass (false).
// Each wait on the output lasts 10 ms at most, so that done() can look at SDL's side too.
bool wait_for(DRIVER *d, const std::function<bool()> &done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p = {d->from_run, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(d->from_run, buffer, sizeof buffer);
        if (n <= 0) return done();
        d->pending.append(buffer, size_t(n));
        for (size_t end; (end = d->pending.find('\n')) != std::string::npos;) {
            d->lines.push_back(d->pending.substr(0, end));
            d->pending.erase(0, end + 1);
        }
    }
}

// The application reported the four pads (in a line after those looked at before).
bool reported(DRIVER *d, const PAD_STATE *const pads[4]) {
    std::string line = report(pads);
    return wait_for(d, [&] {
        while (d->looked < d->lines.size())
            if (d->lines[d->looked++] == line) return true;
        return false;
    });
}

// Plugs a virtual controller and waits until run has taken it.
SDL_Joystick *plug_and_wait(DRIVER *d) {
    SDL_Joystick *stick = plug_virtual_controller("virtual pad");
    if (stick && !wait_for(d, [&] { return opened(stick); })) {
        unplug(stick);
        return nullptr;
    }
    return stick;
}

// The driver thread: each step waits for the application's report of it; the first that fails
// ends the scenario. The application is ended in any case.
void drive(DRIVER *d) {
    SDL_Joystick *sticks[4] = {};
    const PAD_STATE *pads[4] = {&AT_REST, &AT_REST, &AT_REST, &AT_REST};
    auto scenario = [&]() -> std::string {
        if (!reported(d, pads)) return "the first report (nothing held)";
        // Controller events reach a window that has the focus.
        PROGRAM_RESULT found = run_program(
            {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^pads - Console$"});
        std::string window = found.out.substr(0, found.out.find('\n'));
        if (found.status != 0 || window.empty()) return "run's window: " + found.err;
        if (run_tool({"xdotool", "windowfocus", "--sync", window}) != 0) return "the focus";
        // Four controllers, one after the other, are players 1 to 4.
        for (int p = 0; p < 4; p++)
            if (!(sticks[p] = plug_and_wait(d)))
                return "controller " + std::to_string(p + 1) + " plugged: " + SDL_GetError();
        for (int p = 0; p < 4; p++) {
            hold(sticks[p], HELD[p]);
            pads[p] = &HELD[p];
        }
        if (!reported(d, pads)) return "every player's buttons and axes";
        // Unplugged while held, player 2 reads 0 everywhere; the others hold on.
        if (!unplug(sticks[1])) return "player 2 unplugged: " + std::string(SDL_GetError());
        sticks[1] = nullptr;
        pads[1] = &AT_REST;
        if (!reported(d, pads)) return "player 2 unplugged";
        // The next controller takes the place it freed.
        if (!(sticks[1] = plug_and_wait(d))) return "a controller plugged again";
        hold(sticks[1], REPLUGGED);
        pads[1] = &REPLUGGED;
        if (!reported(d, pads)) return "the controller plugged again is player 2";
        for (int p = 0; p < 4; p++) {
            hold(sticks[p], AT_REST);
            pads[p] = &AT_REST;
        }
        if (!reported(d, pads)) return "every player let go";
        return "";
    };
    d->failure = scenario();
    for (SDL_Joystick *stick : sticks)
        if (stick) unplug(stick);
    // The message ends the application; the end of the input ends the bot host's reader.
    if (write(d->to_run, "end\n", 4) != 4 && d->failure.empty()) d->failure = "the message end";
    close(d->to_run);
    wait_for(d, [] { return false; }); // to the end of run's output
}

TEST(PadsWindow, FourControllersArePlayersOneToFourThroughRun) {
    const char *display = getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "no display: this test runs under xvfb-run (package xvfb)";
    ASSERT_EQ(run_tool({"xdotool", "version"}), 0) << "xdotool is missing (package xdotool)";
    std::string dir = make_scratch_folder("pads-window");
    ASSERT_FALSE(dir.empty());
    std::string source = dir + "/pads.txt";
    ASSERT_TRUE(write_file(source, REPORTER));
    // The driver thread takes SDL's joystick lock, which SDL makes when its controllers start:
    // they start here, before that thread (with SDL's signal handlers off, as run's window layer
    // starts them), and run's own start counts once more.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // run's standard input and output become pipes to the driver while it runs.
    int output[2], input[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    fflush(stdout);
    int kept_in = fcntl(0, F_DUPFD_CLOEXEC, 3), kept_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(kept_in, 0);
    ASSERT_GE(kept_out, 0);
    ASSERT_EQ(dup2(input[0], 0), 0);
    ASSERT_EQ(dup2(output[1], 1), 1);
    close(input[0]);
    close(output[1]);
    DRIVER d;
    d.from_run = output[0];
    d.to_run = input[1];
    std::thread driver(drive, &d);
    // --seconds ends a run whose driver is stuck.
    std::vector<std::string> args = {"run",       "--bot-stdio",   "--no-save",
                                     "--scale=1", "--seconds=120", source};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = process_entry(int(args.size()), argv.data());
    // Standard output back: the driver reads to the end of run's.
    fflush(stdout);
    dup2(kept_out, 1);
    driver.join();
    dup2(kept_in, 0);
    close(kept_in);
    close(kept_out);
    close(output[0]);
    EXPECT_EQ(status, 0);
    std::string lines;
    for (const std::string &line : d.lines) lines += line + "\n";
    EXPECT_EQ(d.failure, "") << "the application wrote:\n" << lines;
    remove_folder(dir);
}

} // namespace

// run's threads (the machine's, the bot host's reader) live to the end of the process, as in run
// itself: the process ends as run's does, without tearing them down.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int failed = RUN_ALL_TESTS();
    win_frame_end(failed);
}
