// Drawing benchmarks: box of the whole plane beside a plain memset of the plane (bytes per
// second for both), a 640-pixel line, an r = 200 disc and circle, and lines and discs reaching
// far outside the plane, which must cost no more than their part on it. Each call as the
// built-in body runs it, and box also as a compiled program's built-in call in fast mode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/run/runtime/drawing.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "tests/run/runtime/compiled_source.h"

namespace {

void prepare() {
    video_signal = [](unsigned) {};
    video_init(640, 480);
}

// Calls draw with a new colour each time; bytes: what each call covers, for a rate.
void repeat(benchmark::State &state, void (*draw)(int c), int64_t bytes = 0) {
    prepare();
    int c = 0;
    for (auto _ : state) {
        draw(c++ & 0xFF);
        benchmark::ClobberMemory();
    }
    if (bytes) state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_MemsetPlane(benchmark::State &state) {
    repeat(
        state, [](int c) { std::memset(video_plane, c, PLANE_SIZE); }, PLANE_SIZE);
}
BENCHMARK(BM_MemsetPlane);

void BM_BoxWholePlane(benchmark::State &state) {
    repeat(
        state, [](int c) { draw_box(0, 0, PLANE_WIDTH, PLANE_HEIGHT, c); }, PLANE_SIZE);
}
BENCHMARK(BM_BoxWholePlane);

void BM_Line640(benchmark::State &state) { // 640 pixels at a shallow slope
    repeat(state, [](int c) { draw_line(10, 20, 649, 20 + 311, c); });
}
BENCHMARK(BM_Line640);

void BM_LineFarOutside(benchmark::State &state) {
    repeat(state, [](int c) { draw_line(-2000000000, -1000000000, 2000000000, 1000000511, c); });
}
BENCHMARK(BM_LineFarOutside);

void BM_DiscR200(benchmark::State &state) {
    repeat(state, [](int c) { draw_disc(320, 240, 200, c); });
}
BENCHMARK(BM_DiscR200);

void BM_CircleR200(benchmark::State &state) {
    repeat(state, [](int c) { draw_circle(320, 240, 200, c); });
}
BENCHMARK(BM_CircleR200);

void BM_DiscHugeAcrossThePlane(benchmark::State &state) {
    repeat(state, [](int c) { draw_disc(-2000000000, 256, 2000000300, c); });
}
BENCHMARK(BM_DiscHugeAcrossThePlane);

// box through the machine: a compiled loop in fast mode, one box per round, counted by the
// program itself; the few instructions around it are the loop's own.
void BM_BoxBuiltInFastMode(benchmark::State &state) {
    std::vector<uint8_t> file;
    if (!compile_source(
            "var n;\nproc main() {\n  while (1) { box(0, 0, 672, 512, n & 255); n++; }\n}\n",
            "bench-drawing", &file)) {
        state.SkipWithError("compile failed");
        return;
    }
    set_synchronous_mode(true);
    set_fast_mode(true);
    install_runtime();
    video_signal = [](unsigned) {};
    if (load_application(file.data(), uint32_t(file.size()), 640, 480) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) run_machine_sync(1000);
    state.SetBytesProcessed(int64_t(machine_word(machine.data_end)) * PLANE_SIZE);
    release_machine();
    set_fast_mode(false);
}
BENCHMARK(BM_BoxBuiltInFastMode);

} // namespace

BENCHMARK_MAIN();
