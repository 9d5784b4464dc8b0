// Test helper for the runtime services: compiles a console-language source with the real
// compiler, loads it into the machine in synchronous mode with the runtime installed, and runs
// it on the test thread, taking frames as the runner would.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"
#include "tests/run/runtime/compiled_source.h"

// Signals the runtime sent (frame, screen change, end), recorded instead of sent to a runner.
inline std::vector<unsigned> &posted_signals() {
    static std::vector<unsigned> signals;
    return signals;
}

// Compiles source and loads it; false (with a message on stderr) when either fails. The
// machine then waits in synchronous mode for run_for / run_frames.
inline bool load_source(const std::string &source) {
    std::vector<uint8_t> file;
    if (!compile_source(source, "runtime_test", &file)) return false;
    set_synchronous_mode(true);
    set_fast_mode(false);
    install_runtime();
    video_signal = [](unsigned signals) { posted_signals().push_back(signals); };
    posted_signals().clear();
    if (load_application(file.data(), uint32_t(file.size()), 640, 480) != 0) {
        std::fprintf(stderr, "load failed\n");
        return false;
    }
    return true;
}

// Runs at most n instructions; frames are taken (display_frame with no window) whenever one
// is ready, so that sync never waits for a runner. Gives the last result of the machine.
inline int run_for(uint64_t n) {
    int r = 0;
    while (n > 0) {
        uint64_t slice = n < 2000 ? n : 2000;
        r = run_machine_sync(slice);
        n -= slice;
        if (frame_waiting()) display_frame(0);
        if (r != 0) break;
    }
    return r;
}

// Runs to the end of the application (or the limit) and gives the machine's result.
inline int run_source(const std::string &source, uint64_t limit = 20000000) {
    if (!load_source(source)) return -100;
    return run_for(limit);
}

inline uint8_t plane_pixel(int x, int y) {
    return video_plane[y * PLANE_WIDTH + x];
}
// The last frame taken (the shown copy).
inline uint8_t front_pixel(int x, int y) {
    return shown_copy[y * FRAME_WIDTH + x];
}
