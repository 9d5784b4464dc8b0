// The keyboard piano's path from a key press to its first sample through the audio queue: the
// studio's sound editor runs as the studio runs it (a frame 60 times a second that takes the
// keys of the last hand-over, and a turn every millisecond of the wait for the next frame that
// tops the device's queue up) against the real audio device (SDL_AUDIODRIVER=dummy where there
// is no sound), while a thread of its own, as the GUI thread does, presses piano keys into the
// key collector at random moments of the frame. Measured per key: the time from the key's
// arrival until the buffer with its note's first sample is in the device's queue (the
// iteration time; key_to_queue_most_ms the longest), and the sound queued ahead of that sample,
// which the device plays first (ahead_ms, ahead_most_ms; the device's own buffer, 512 samples
// or 11.6 ms at the player's live pace, comes on top); in_wait: the share of notes started in
// the wait rather than by the frame; to_heard_ms, to_heard_most_ms: the two together, from the
// key's arrival until the device plays the note's first sample, but for the part of the
// device's own buffer still playing (0 to 11.6 ms); dry_moments: turns at which the device had
// run out of sound. Goal: the note heard within 30 ms of the key press.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "console/run/runtime/audio.h"
#include "console/run/runtime/audio_device.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/sound.h"
#include "console/studio/editors.h"
#include "console/studio/sound/sound_model.h"
#include "console/studio/studio.h"
#include "console/studio/studio_run.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "tests/support/studio_keys.h"

namespace {

constexpr uint64_t FRAME_NS = 16666667;
const int PIANO_CODES[24] = {'Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'H', 'N', 'J', 'M',
                             'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U'};

uint64_t clock_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Sound queued ahead of a note that starts now: the device's queue and the filling part.
double ahead_now_ms() {
    uint32_t in_buffer = audio_buffer_samples() - audio_samples_to_buffer();
    return (audio_device_queued_bytes() / 2.0 + in_buffer) * 1000.0 / AUDIO_RATE;
}

// The GUI side: a key down at a random moment, held until its note is queued, then up.
struct KEYBOARD_THREAD {
    std::atomic<uint64_t> arrival{0}; // clock of the key waiting for its note, 0 none
    std::atomic<bool> stop{false};
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            std::mt19937 random(1);
            for (int k = 0; !stop.load(); k++) {
                // 3 to 37 ms after the last note: any moment of a frame.
                std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 34000));
                int code = PIANO_CODES[k % 24];
                arrival.store(clock_ns());
                capture_key_code(code, SOURCE_KEYBOARD, 1);
                while (arrival.load() != 0 && !stop.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                capture_key_code(code, SOURCE_KEYBOARD, 0);
            }
        });
    }
    void finish() {
        stop.store(true);
        thread.join();
    }
};

// The studio's loop: its frames and the turns of its waits, as studio_drive and the
// hand-over run them.
struct STUDIO_LOOP {
    uint64_t next_frame = 0;
    int dry = 0;

    void frame() { studio.kind->input(studio, studio_keys_input()); }
    // One step: the hand-over and the frame when the frame is due, else a turn of the wait
    // (its moment's sleep comes in rest). True when it was the frame.
    bool step() {
        if (clock_ns() >= next_frame) {
            input_hand_over();
            studio.frame++;
            next_frame += FRAME_NS;
            frame();
            return true;
        }
        if (audio_stats().device_open) dry += audio_device_queued_bytes() == 0;
        sound_player_top_up(studio);
        return false;
    }
    static void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

std::string write_source() {
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-piano-XXXXXX";
    if (!mkdtemp(folder.data())) return "";
    std::string path = folder + "/piano.txt";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return "";
    fprintf(f, "%s\nproc main() { instrument(1, pluck); }\n",
            instrument_declaration("pluck", INSTRUMENT_PRESETS[2].instrument).c_str());
    fclose(f);
    return path;
}

void BM_PianoKeyToQueue(benchmark::State &state) {
    audio_reset();
    audio_set_output(AUDIO_OUTPUT_DEVICE);
    std::string path = write_source(), why;
    if (path.empty() || studio_open(path.c_str(), &why) != 0 || studio.kind != &SOUND_EDITOR_KIND) {
        state.SkipWithError(("the studio does not open the sound editor: " + why).c_str());
        return;
    }
    STUDIO_LOOP loop;
    loop.next_frame = clock_ns();
    // The first frame (the player opens and loads its machine), a note (the device opens at
    // the first sound) and a second of frames, so that the device's queue is in its steady state.
    while (!loop.step()) loop.rest();
    capture_key_code('U', SOURCE_KEYBOARD, 1);
    capture_key_code('U', SOURCE_KEYBOARD, 0);
    while (studio.frame < 60)
        if (!loop.step()) loop.rest();
    if (!audio_stats().device_open) {
        state.SkipWithError("no audio device (try SDL_AUDIODRIVER=dummy)");
        studio_close();
        return;
    }
    KEYBOARD_THREAD keyboard;
    keyboard.start();
    double ahead_total = 0, ahead_most = 0, latency_most = 0, heard_total = 0, heard_most = 0;
    int keys = 0, in_wait = 0;
    loop.dry = 0;
    for (auto _ : state) {
        for (;;) {
            uint16_t before = voices[1].frequency;
            double ahead = ahead_now_ms();
            bool was_frame = loop.step();
            uint64_t arrival = keyboard.arrival.load();
            bool started = arrival != 0 && voices[1].frequency != before;
            if (!was_frame && !started) loop.rest();
            if (arrival != 0 && clock_ns() - arrival > 1000000000) {
                state.SkipWithError("a key's note did not start within a second");
                break;
            }
            if (!started) continue;
            double latency = double(clock_ns() - arrival) / 1e9;
            keyboard.arrival.store(0);
            state.SetIterationTime(latency);
            latency_most = std::max(latency_most, latency * 1000);
            ahead_total += ahead;
            ahead_most = std::max(ahead_most, ahead);
            heard_total += latency * 1000 + ahead;
            heard_most = std::max(heard_most, latency * 1000 + ahead);
            in_wait += !was_frame;
            keys++;
            if (!was_frame) loop.rest();
            break;
        }
    }
    keyboard.finish();
    state.counters["ahead_ms"] = ahead_total / std::max(keys, 1);
    state.counters["ahead_most_ms"] = ahead_most;
    state.counters["key_to_queue_most_ms"] = latency_most;
    state.counters["to_heard_ms"] = heard_total / std::max(keys, 1);
    state.counters["to_heard_most_ms"] = heard_most;
    state.counters["in_wait"] = double(in_wait) / std::max(keys, 1);
    state.counters["dropped"] = double(audio_stats().dropped);
    state.counters["dry_moments"] = loop.dry;
    studio_close();
    audio_reset();
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}
BENCHMARK(BM_PianoKeyToQueue)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
