// The synthesizer's cost to the machine: fast-mode instructions per second of one application
// loop with no voice playing, and with all four voices playing through their filters (goal:
// the four voices cost at most 30% of the silent rate). Also the noise waveform alone, whose
// random draws are the most expensive oscillator, and a voice with a sampled wave, which makes
// its samples at their own ticks.
#include <benchmark/benchmark.h>

#include <string>

#include "console/run/runtime/audio.h"
#include "tests/run/runtime/sound_program.h"

namespace {

constexpr uint64_t INSTRUCTIONS_PER_ITERATION = 10000000;

const char *LOOP = "  while (1) { i = i + 1; if (i > 1000) i = 0; }\n}\n";

void run_loop(benchmark::State &state, const std::string &setup) {
    audio_reset();
    audio_set_output(AUDIO_OUTPUT_SINK);
    // A sampled wave of 256 steps, one period.
    std::string table;
    for (int i = 0; i < 256; i++) {
        table += " 0 ";
        table += std::to_string(i);
    }
    std::string source = "var i;\ndata table { 1 8" + table + " }\nproc main() {\n" + setup + LOOP;
    if (!load_sound_source(source)) {
        state.SkipWithError("program refused");
        return;
    }
    synth_sample_tap = nullptr;
    for (auto _ : state) {
        if (run_machine_sync(INSTRUCTIONS_PER_ITERATION) != 0) {
            state.SkipWithError("program stopped");
            break;
        }
    }
    synth_catch_up();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(INSTRUCTIONS_PER_ITERATION));
    state.counters["buffers"] = double(audio_stats().buffers);
    release_machine();
}

std::string voice(int v, int shape, int type) {
    std::string n = std::to_string(v);
    return "  freq(" + n + ", " + std::to_string(900 + 400 * v) + "); wave(" + n + ", " +
           std::to_string(shape) + "); volume(" + n + ", 200); adsr(" + n +
           ", 5, 5, 200, 5, 0); duration(" + n + ", -1); filter(" + n + ", " +
           std::to_string(type) + ", " + std::to_string(2000 + 1500 * v) + ", 6); play(" + n +
           ");\n";
}

void BM_silent(benchmark::State &state) {
    run_loop(state, "");
}

const std::string FOUR_FILTERED =
    voice(1, 2, 1) + voice(2, 3, 2) + voice(3, 1, 3) + voice(4, 5, 4) + "  pulse(2, 20000);\n";

void BM_four_voices_filtered(benchmark::State &state) {
    run_loop(state, FOUR_FILTERED);
}

void BM_four_voices_filtered_sync_ring(benchmark::State &state) {
    run_loop(state, FOUR_FILTERED + "  hard_sync(1, 700); ring_mod(3, 300);\n");
}

void BM_four_voices_unfiltered(benchmark::State &state) {
    run_loop(state, voice(1, 2, 0) + voice(2, 3, 0) + voice(3, 1, 0) + voice(4, 5, 0));
}

void BM_noise(benchmark::State &state) {
    run_loop(state, voice(1, 4, 0) + "  freq(1, 65535);\n");
}

// The same voice as a sawtooth: the noise voice's goal is at most twice its cost.
void BM_sawtooth(benchmark::State &state) {
    run_loop(state, voice(1, 2, 0) + "  freq(1, 65535);\n");
}

void BM_sampled_wave(benchmark::State &state) {
    run_loop(state, voice(1, 2, 1) + "  wave(1, table);\n");
}

} // namespace

BENCHMARK(BM_silent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_four_voices_filtered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_four_voices_filtered_sync_ring)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_four_voices_unfiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sawtooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sampled_wave)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
