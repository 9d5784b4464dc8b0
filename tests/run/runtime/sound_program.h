// Test helper for the sound units: compiles a console-language source, loads it in
// synchronous mode with the runtime and the synthesizer installed, and collects every sample
// the synthesizer produces.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/run/runtime/audio.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"
#include "tests/run/runtime/compiled_source.h"

inline std::vector<int16_t> &tapped_samples() {
    static std::vector<int16_t> samples;
    return samples;
}

inline void tap_samples(const int16_t *samples, uint32_t count) {
    tapped_samples().insert(tapped_samples().end(), samples, samples + count);
}

// Compiles and loads source; false (message on stderr) when either fails.
inline bool load_sound_source(const std::string &source) {
    std::vector<uint8_t> file;
    if (!compile_source(source, "sound_test", &file)) return false;
    set_synchronous_mode(true);
    set_fast_mode(true);
    install_runtime();
    install_sound();
    video_signal = [](unsigned) {};
    synth_sample_tap = tap_samples;
    if (load_application(file.data(), uint32_t(file.size()), 640, 480) != 0) {
        std::fprintf(stderr, "load failed\n");
        return false;
    }
    tapped_samples().clear();
    return true;
}

// Runs at most n instructions, taking frames so that sync never waits. Gives the machine's
// last result (0 at the limit, 1 at the end, negative on an error).
inline int run_sound_for(uint64_t n) {
    int r = 0;
    while (n > 0) {
        uint64_t slice = n < 100000 ? n : 100000;
        r = run_machine_sync(slice);
        n -= slice;
        if (frame_waiting()) display_frame(0);
        if (r != 0) break;
    }
    synth_catch_up();
    return r;
}

// Integer global number i of the loaded application.
inline int32_t sound_global(int i) {
    return machine_word(machine.data_end + 4 * uint32_t(i));
}
