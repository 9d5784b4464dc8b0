// Frame benchmarks. The sprite application (32 moving sprites, a frame per sync) run by the
// built `run` headless: paced for 10 s of real time, CPU time of the whole process over wall
// time (goal: at most 2% of one core); and in fast mode, frames per second. In-process: one
// frame of composition with 32 sprites (moving or still) plus its difference display, also
// with cold caches as in a paced run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ball_sprites.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "tests/support/scratch.h"

extern char **environ;

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

const char *SPRITE_APP = R"(
var x[31], y[31], dx[31], dy[31], i;
image ball (8 * 8) {
  "  XXXX  "
  " XXXXXX "
  "XXXXXXXX"
  "XXXXXXXX"
  "XXXXXXXX"
  "XXXXXXXX"
  " XXXXXX "
  "  XXXX  "
}
proc main() {
  screen(640, 480);
  font(8, 8);
  for (i = 0; i < 84; i++) { at(i, i % 60); print("console"); }
  for (i = 0; i < 32; i++) {
    x[i] = i * 19; y[i] = i * 13; dx[i] = 1 + i % 3; dy[i] = 1 + i % 2;
    sprite_image(i, ball); sprite_color(i, 16 + i * 6); sprite_zoom(i, i % 2, i % 2);
    sprite_on(i, 1);
  }
  while (1) {
    for (i = 0; i < 32; i++) {
      x[i] += dx[i]; y[i] += dy[i];
      if (x[i] < 0 || x[i] > 624) dx[i] = -dx[i];
      if (y[i] < 0 || y[i] > 464) dy[i] = -dy[i];
      sprite_pos(i, x[i], y[i]);
    }
    sync();
  }
}
)";

// The same application steering ball 0 with the arrows and reading Z, Space and the typed
// characters every frame: reading keys is to cost nothing measurable.
std::string sprite_app_with_keys() {
    std::string app = SPRITE_APP;
    app.replace(app.find("var x[31], y[31], dx[31], dy[31], i;"), 36,
                "var x[31], y[31], dx[31], dy[31], i, c$;");
    app.replace(app.find("    sync();\n  }"), 15,
                "    if (key(130)) x[0] -= 2;\n    if (key(131)) x[0] += 2;\n"
                "    if (key_hit(90) || key_hit(32)) dy[0] = -dy[0];\n    c$ = inkey$();\n"
                "    sync();\n  }");
    return app;
}

struct CHILD_RUN {
    double wall_seconds, cpu_seconds;
    int status;
};

// Runs `run` with args on the sprite application; CPU time from the child's rusage.
CHILD_RUN run_app(const std::vector<std::string> &options, const std::string &app = SPRITE_APP) {
    SCRATCH scratch("bench-runtime");
    CHILD_RUN result{0, 0, -1};
    if (scratch.dir.empty()) return result;
    std::string source = scratch.file("sprites.txt", app);
    std::vector<std::string> args = {RUN, "--headless"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        auto end = std::chrono::steady_clock::now();
        result.wall_seconds = std::chrono::duration<double>(end - start).count();
        result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

void BM_PacedSpritesCpuShare(benchmark::State &state) {
    for (auto _ : state) {
        CHILD_RUN r =
            run_app({"--seconds=10"}, state.range(0) ? sprite_app_with_keys() : SPRITE_APP);
        if (r.status != 0) state.SkipWithError("run failed");
        state.SetIterationTime(r.wall_seconds);
        state.counters["cpu_percent_of_core"] = 100.0 * r.cpu_seconds / r.wall_seconds;
    }
}
// Argument 1: the application reads keys every frame.
BENCHMARK(BM_PacedSpritesCpuShare)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_FastSpritesFrameRate(benchmark::State &state) {
    const int frames = 3000;
    for (auto _ : state) {
        CHILD_RUN r = run_app({"--fast", "--frames=" + std::to_string(frames)});
        if (r.status != 0) state.SkipWithError("run failed");
        state.SetIterationTime(r.wall_seconds);
        state.counters["frames_per_second"] = frames / r.wall_seconds;
    }
}
BENCHMARK(BM_FastSpritesFrameRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- in-process: composition and display of one frame ----

uint64_t ticks;
uint64_t tick_clock() {
    return ticks += 1000;
} // every reading a 60th of a second later

// Paced, 16 ms pass between two frames and the buffers are out of the caches by the next one;
// reading this much memory (untimed) stands for that.
void evict_caches() {
    static std::vector<uint8_t> other(64 << 20, 1);
    uint8_t sum = 0;
    for (size_t i = 0; i < other.size(); i += 64) sum = uint8_t(sum + other[i]);
    benchmark::DoNotOptimize(sum);
}

// One frame of the sprite application: 32 sprites moving (range(0) = 1) or standing still;
// with range(1) = 1 the caches are cold at every frame.
void BM_ComposeAndDisplay(benchmark::State &state) {
    frame_clock = {tick_clock, 60000};
    video_signal = [](unsigned) {};
    video_init(640, 480);
    video_screen(640, 480);
    int32_t w, h;
    open_console_window("bench", &w, &h); // headless: the picture is converted, not shown
    put_ball_sprites(1);
    int frame = 0, moving = int(state.range(0));
    bool cold = state.range(1) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evict_caches();
            state.ResumeTiming();
        }
        for (int s = 0; s < 32; s++) {
            video.sprites[s].x = (s * 19 + frame * (1 + s % 3)) % 624;
            video.sprites[s].y = (s * 13 + frame * (1 + s % 2)) % 464;
        }
        while (compose_step()) {
        }
        display_frame(1);
        frame += moving;
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeAndDisplay)->Args({1, 0})->Args({0, 0})->Args({1, 1});

} // namespace

BENCHMARK_MAIN();
