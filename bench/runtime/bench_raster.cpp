// The window layer's share of showing a frame: the rows that display_frame sends for the
// 32-sprite application, recorded once, then replayed through window_raster into the headless
// layer, followed by the invalidation an event request makes. Per frame, warm and cold caches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ball_sprites.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/win/layer.h"
#include "console/win/win.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480, ID = 1000;

struct RASTER_CALL {
    int x, y, width, height;
    size_t pixels; // offset into the recorded pixels, in 32-bit words
};

struct RECORDING {
    std::vector<uint32_t> pixels;
    std::vector<RASTER_CALL> calls;
    std::vector<size_t> frame_ends; // index into calls after each frame
};
RECORDING recording;

uint64_t ticks;
uint64_t tick_clock() {
    return ticks += 1000;
}
void full_resolution(int *w, int *h, int) {
    *w = WIDTH;
    *h = HEIGHT;
}
void record_raster(int x, int y, int width, int height, const void *pixels, int) {
    const uint32_t *p = (const uint32_t *)pixels;
    recording.calls.push_back({x, y, width, height, recording.pixels.size()});
    recording.pixels.insert(recording.pixels.end(), p, p + (size_t)width * height);
}

// Frames of the sprite application as display_frame sends them: 32 sprites of 8 x 8, half of
// them zoomed, each moving by one to three pixels a frame.
void record_frames(int frames) {
    frame_clock = {tick_clock, 60000};
    frame_output = {full_resolution, record_raster, nullptr};
    video_init(WIDTH, HEIGHT);
    video_screen(WIDTH, HEIGHT);
    put_ball_sprites(6);
    // Two frames to settle (the first repaints everything), then the recorded ones.
    for (int frame = 0; frame < frames + 2; frame++) {
        if (frame == 2) {
            recording.calls.clear();
            recording.pixels.clear();
        }
        for (int s = 0; s < 32; s++) {
            video.sprites[s].x = (s * 19 + frame * (1 + s % 3)) % 624;
            video.sprites[s].y = (s * 13 + frame * (1 + s % 2)) % 464;
        }
        while (compose_step()) {
        }
        display_frame(ID, 0);
        if (frame >= 2) recording.frame_ends.push_back(recording.calls.size());
    }
}

void open_layer() {
    static bool open = false;
    if (open) return;
    open = true;
    win_frame_start(1, "bench");
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(0, 0, WIDTH + l + r, HEIGHT + t + b, "bench");
    create_window(0, 0, WIDTH, HEIGHT, ID);
    invalidate_dirty_rectangles();
    record_frames(60);
}

std::vector<uint8_t> other(64 << 20, 1);
void evict_caches() {
    uint8_t sum = 0;
    for (size_t i = 0; i < other.size(); i += 64) sum = uint8_t(sum + other[i]);
    benchmark::DoNotOptimize(sum);
}

// One frame's rows into the window object, then the invalidation (headless: the painting of
// the client picture). range(0) = 1: caches cold at every frame, as in a paced run.
void BM_RasterFrame(benchmark::State &state) {
    open_layer();
    bool cold = state.range(0) != 0;
    size_t frame = 0, calls = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evict_caches();
            state.ResumeTiming();
        }
        size_t begin = frame ? recording.frame_ends[frame - 1] : 0;
        size_t end = recording.frame_ends[frame];
        for (size_t i = begin; i < end; i++) {
            const RASTER_CALL &c = recording.calls[i];
            window_raster(c.x, c.y, c.width, c.height, recording.pixels.data() + c.pixels, ID);
        }
        invalidate_dirty_rectangles();
        calls += end - begin;
        frame = (frame + 1) % recording.frame_ends.size();
    }
    state.counters["rows_per_frame"] = double(calls) / double(state.iterations());
}
BENCHMARK(BM_RasterFrame)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
