// The keyboard piano's path from a key event to its first sample through the audio queue:
// the editors' player drives the synthesizer against the real audio device (run it with
// SDL_AUDIODRIVER=dummy on a machine without sound) as the studio does: once a frame (60 a
// second) and at every millisecond of the wait for the next frame, and a key comes at a random
// moment inside a frame. Measured per key: the time from the event until the buffer with the
// note's first sample is in the device's queue (the iteration time), and the sound queued
// ahead of that sample, which the device plays first (counter ahead_ms; the device's own
// buffer, 512 samples or 11.6 ms at the player's live pace, comes on top), and the moments
// (one a millisecond) at which the device had run out of sound (dry_moments: a gap should the
// device pull then). Goal: the note heard within 30 ms of the key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "console/run/runtime/audio.h"
#include "console/run/runtime/audio_device.h"
#include "console/run/vm/machine.h"
#include "console/studio/sound/sound_player.h"

namespace {

uint64_t clock_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The studio's wait for its next frame: the player tops the queue up at every millisecond of it.
int wait_topping_up(SOUND_PLAYER *p, uint64_t wait_ns) {
    int dry = 0;
    uint64_t until = clock_ns() + wait_ns;
    while (clock_ns() < until) {
        dry += audio_device_queued_bytes() == 0;
        player_advance(p, clock_ns());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return dry;
}

void BM_PianoKeyToQueue(benchmark::State &state) {
    audio_reset();
    audio_set_output(AUDIO_OUTPUT_DEVICE);
    SOUND_PLAYER p;
    std::string error;
    if (player_open(&p, clock_ns(), &error) != 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A note and a second of frames first, so that the device is open (silence after a long
    // silence is not sent) and its queue in its steady state.
    const INSTRUMENT &pluck = INSTRUMENT_PRESETS[2].instrument;
    player_note(&p, 1, pluck, 60, 8);
    for (int k = 0; k < 60; k++) wait_topping_up(&p, 16666667);
    if (!audio_stats().device_open) {
        state.SkipWithError("no audio device (try SDL_AUDIODRIVER=dummy)");
        player_close(&p);
        return;
    }
    std::mt19937 random(1);
    double ahead_total = 0, ahead_most = 0;
    int keys = 0, dry = 0;
    for (auto _ : state) {
        // Frames until the key, which falls somewhere inside the last one.
        for (int k = 0; k < 3; k++) dry += wait_topping_up(&p, 16666667);
        dry += wait_topping_up(&p, (random() % 16667) * 1000);
        uint64_t event = clock_ns();
        player_advance(&p, event);
        uint32_t queued = audio_device_queued_bytes();
        uint32_t in_buffer = audio_buffer_samples() - audio_samples_to_buffer();
        player_note(&p, 1 + keys % 4, pluck, 60 + keys % 24, 8);
        state.SetIterationTime(double(clock_ns() - event) / 1e9);
        double ahead = (queued / 2.0 + in_buffer) * 1000.0 / AUDIO_RATE;
        ahead_total += ahead;
        ahead_most = std::max(ahead_most, ahead);
        keys++;
    }
    state.counters["ahead_ms"] = ahead_total / std::max(keys, 1);
    state.counters["ahead_most_ms"] = ahead_most;
    state.counters["dropped"] = double(audio_stats().dropped);
    state.counters["dry_moments"] = dry;
    player_close(&p);
    audio_reset();
}
BENCHMARK(BM_PianoKeyToQueue)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
