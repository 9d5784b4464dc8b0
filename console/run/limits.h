// The limits of a run and the runner's hooks around the machine: a run-time error is recorded
// (exit status, diagnostic) before its screen shows; --seconds and --frames end the run.
#pragma once
#include <atomic>
#include <cstdint>

struct LIMITS {
    std::atomic<int> error_code{0}; // the run-time error of the application running, 0: none
    std::atomic<int> time_up{0};    // the --seconds limit is reached
    uint64_t time_limit_ns = 0;     // the --seconds limit in machine time (0: none)
    uint64_t frames_before = 0;     // frames displayed before the application now running
};
extern LIMITS limits;

// GUI thread, once the runtime is installed: the hooks go around the runtime's own,
// and the --seconds limit (as an instruction limit in fast mode) is set.
void install_limits();
// Paced, --seconds is a time since the load: a timer thread stands for it.
void start_time_limit();
// 1 when the --frames limit (or an error screen under a frame or fast time limit) ends the run.
int frames_done();
