// The limits of a run and the runner's hooks around the machine (see limits.h). The hooks run
// on the VM thread, the timer on a thread of its own; both only set atomics and wake the runner.
#include "console/run/limits.h"

#include "console/run/options.h"
#include "console/run/reload.h"
#include "console/run/compiler/diagnostics.h"
#include "console/run/debug/run_driver.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/saved.h"
#include "console/run/vm/machine.h"
#include "console/win/process.h"
#include "console/win/win.h"

#include <chrono>
#include <cstdio>
#include <thread>

LIMITS limits;

namespace {

void (*screen_error)(int) = nullptr;

// VM thread: the error is noted for the exit status before its screen shows.
void record_error(int code) {
    limits.error_code = code;
    print_run_time_diagnostic(machine.instruction_start, run_error_message(code), code);
    if (screen_error) {
        screen_error(code);
        return;
    }
    print_run_error(code);
}

// Fast mode: the machine reached the instruction limit that stands for --seconds (VM thread).
// The run ends at that very instruction, every time the same: its saved memory is kept as it
// stands there, as at an end of the application's own.
void time_limit_reached() {
    saved_hand_over();
    limits.time_up = 1;
    runner_signal(SIGNAL_WAKE);
}

} // namespace

void install_limits() {
    screen_error = machine_hooks.show_error;
    machine_hooks.show_error = record_error;
    // Beyond a billion seconds (about 31 years) the limit is as good as none.
    limits.time_limit_ns = (uint64_t)((options.seconds < 1e9 ? options.seconds : 1e9) * 1e9);
    if (options.seconds > 0 && options.fast) {
        set_instruction_limit((limits.time_limit_ns + NS_PER_INSTRUCTION - 1) /
                              NS_PER_INSTRUCTION);
        machine_hooks.limit_reached = time_limit_reached;
    }
}

// Paced machine time is the time since the load, which goes on while the machine waits
// (the error screen, for one): a timer stands for it. Its sleep is the limit itself, not a
// wait for another thread; the end of the run does not wait for it (detached).
void start_time_limit() {
    try {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::nanoseconds(limits.time_limit_ns));
            limits.time_up = 1;
            runner_signal(SIGNAL_WAKE);
        }).detach();
    } catch (...) {
        fprintf(stderr, "run: no thread for --seconds; the run is not limited\n");
    }
}

// An error screen shows one frame and then waits: a frame limit, or a machine-time limit that
// stands still with the instruction count, ends the run once it is on the screen.
// Watching, --frames counts the frames of the application now running; a compile error's
// screen waits for the next save.
int frames_done() {
    if (watch.showing_compile_error) return 0;
    if (error_screen_shown.load() && win_windows_available() &&
        (options.frames > 0 || (options.seconds > 0 && options.fast)))
        return 1;
    // A debugger has shown the error as a stop; continuing from it ends the run.
    if (error_screen_shown.load() && debug_session_active()) return 1;
    return options.frames > 0 &&
           (long)(frames_displayed() - limits.frames_before) >= options.frames;
}
