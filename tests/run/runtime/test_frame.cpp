// Frame composition and display: the 609 steps of a frame, the 60-per-second limit, the
// hand-over protocol (re-posted signal, window rebuild, fast-mode blocking), and display_frame's
// difference runs, repaints and offsets, checked on recorded calls and on the window layer's
// raster content (headless backend).
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <thread>

#include "console/win/layer.h"
#include "console/win/win.h"
#include "console/run/runtime/drawing.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/text.h"
#include "tests/run/runtime/program.h"

namespace {

uint64_t fake_now;
uint64_t fake_clock() {
    return fake_now;
}
const uint64_t FREQUENCY = 6000; // one frame = 100 counts

struct RUN {
    int x, y, width;
    bool operator==(const RUN &o) const { return x == o.x && y == o.y && width == o.width; }
};
std::vector<RUN> runs;
std::vector<uint32_t> run_pixels;
int window_w = 640, window_h = 480;

void fake_resolution(int *w, int *h, int) {
    *w = window_w;
    *h = window_h;
}
// Each row of a raster is recorded as a run of its own.
void fake_raster(int x, int y, int w, int h, const void *pixels, int) {
    const uint32_t *p = static_cast<const uint32_t *>(pixels);
    for (int row = 0; row < h; row++, p += w) {
        runs.push_back({x, y + row, w});
        run_pixels.insert(run_pixels.end(), p, p + w);
    }
}

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_clock = frame_clock;
        saved_output = frame_output;
        frame_clock = {fake_clock, FREQUENCY};
        frame_output = {fake_resolution, fake_raster, nullptr};
        fake_now = 1000;
        window_w = 640;
        window_h = 480;
        set_fast_mode(false);
        video_post_key = [](int code) { posted_keys().push_back(code); };
        video_post_key_once = [](int code) { posted_keys().push_back(code); };
        posted_keys().clear();
        video_init(640, 480);
        video_screen(640, 480);
        runs.clear();
        run_pixels.clear();
    }
    void TearDown() override {
        frame_clock = saved_clock;
        frame_output = saved_output;
        set_fast_mode(false);
        stop_request.store(0);
    }
    // Steps until a frame is handed over; gives the number of steps that gave 1.
    int compose_frame(int limit = 100000) {
        int ones = 0;
        while (ones < limit && compose_step() == 1) ones++;
        return ones;
    }
    FRAME_CLOCK saved_clock;
    FRAME_OUTPUT saved_output;
};

int frame_signals() {
    int n = 0;
    for (int k : posted_keys()) n += k == FRAME_READY_KEY;
    return n;
}

TEST_F(FrameTest, StepsClockAndHandOver) {
    // The first frame is not delayed: 480 row steps, 128 sprite steps, then the hand-over.
    EXPECT_EQ(compose_frame(), 608);
    EXPECT_EQ(frame_waiting(), 1);
    EXPECT_EQ(frame_signals(), 1);
    // The next frame waits for the runner even when the clock allows it.
    fake_now += 1000;
    EXPECT_EQ(compose_frame(5000), 5000);
    display_frame(0, 0);
    EXPECT_EQ(frame_waiting(), 0);
    EXPECT_EQ(compose_step(), 0);
    display_frame(0, 0);
    // Now the clock decides: a 60th of a second (100 counts) after the last hand-over.
    EXPECT_EQ(compose_frame(608), 608);
    fake_now += 99;
    EXPECT_EQ(compose_step(), 1);
    fake_now += 1;
    EXPECT_EQ(compose_step(), 0);
}

// The built-ins in a program: async gives 1 for the 608 composition steps of the first frame
// and 0 when it hands the frame over; sync returns once a frame was handed over.
TEST_F(FrameTest, AsyncAndSyncInAProgram) {
    frame_clock = saved_clock; // machine time
    ASSERT_TRUE(load_source("var n, m;\nproc main() { while (async()) n++; sync(); m = 1; }\n"));
    ASSERT_EQ(run_for(100000), 1);
    EXPECT_EQ(machine_word(machine.data_end), 608);
    EXPECT_EQ(machine_word(machine.data_end + 4), 1);
    int frames = 0;
    for (int k : posted_keys()) frames += k == FRAME_READY_KEY;
    EXPECT_EQ(frames, 2);
    release_machine();
}

TEST_F(FrameTest, AtMostSixtyFramesPerSecond) {
    // A second of clock advanced in small steps while composing gives at most 60 frames.
    int frames = 0;
    for (int i = 0; i < 60000; i++) {
        if (i % 10 == 0) fake_now++;
        if (compose_step() == 0) frames++;
        if (frame_waiting()) display_frame(0, 0);
    }
    EXPECT_LE(frames, 61); // the first one comes at once
    EXPECT_GE(frames, 59);
}

TEST_F(FrameTest, LostSignalIsPostedAgain) {
    compose_frame();
    EXPECT_EQ(frame_signals(), 1);
    // The runner never saw the key: while the frame waits, it is posted again.
    compose_frame(608);
    for (int i = 0; i < 20; i++) {
        fake_now += FREQUENCY / 10;
        EXPECT_EQ(compose_step(), 1);
    }
    EXPECT_GE(frame_signals(), 3);
    display_frame(0, 0);
    fake_now += FREQUENCY;
    EXPECT_EQ(compose_step(), 0);
}

TEST_F(FrameTest, RebuildConsumesAWaitingFrame) {
    video_plane[0] = 3;
    plane_rows_written(0, 1);
    compose_frame();
    // The runner rebuilds its window first: the full repaint takes the waiting frame.
    display_frame(1000, 1);
    EXPECT_EQ(frame_waiting(), 0);
    EXPECT_EQ(shown_copy[0], 3);
    ASSERT_EQ(runs.size(), 480u);
    EXPECT_EQ(run_pixels[0], console_palette_entry(3));
    // The frame-ready key that follows finds nothing to do.
    runs.clear();
    display_frame(1000, 0);
    EXPECT_TRUE(runs.empty());
}

TEST_F(FrameTest, FastModeWaitsForTheRunnerWithoutSpinning) {
    set_fast_mode(true);
    compose_frame();
    compose_frame(608);
    fake_now += 1000;
    std::atomic<int> result{-1};
    std::thread vm([&] { result.store(compose_step()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1); // blocked, not repeating
    display_frame(0, 0);
    vm.join();
    EXPECT_EQ(result.load(), 0);
    // A stop request releases a blocked hand-over too.
    compose_frame(608);
    fake_now += 1000;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop_request.store(1);
    });
    EXPECT_EQ(compose_step(), 1);
    stopper.join();
}

// Independent model of the difference walk for one row: chunks of 40 that differ, merged,
// the last cut at the displayed width, each run from its first differing pixel to its last.
std::vector<RUN> model_runs(const uint8_t *before, const uint8_t *after, int row, int dw, int left,
                            int top) {
    std::vector<RUN> out;
    auto add = [&](int from, int to) {
        while (before[from] == after[from]) from++;
        while (before[to - 1] == after[to - 1]) to--;
        out.push_back({left + from, top + row, to - from});
    };
    int start = -1;
    for (int c = 0; c * 40 < dw; c++) {
        bool differs = std::memcmp(before + c * 40, after + c * 40, 40) != 0;
        if (differs && start < 0) start = c * 40;
        if (!differs && start >= 0) {
            add(start, c * 40);
            start = -1;
        }
    }
    if (start >= 0) {
        // Past the displayed width nothing may differ: then nothing of the last chunk is sent.
        int end = std::min(dw, (dw + 39) / 40 * 40);
        if (std::memcmp(before + start, after + start, end - start) != 0) add(start, end);
    }
    return out;
}

// The rasters of a display against the model's runs (want): together they cover every pixel
// of the runs, every pixel they carry is the frame's colour there in the display's palette,
// they stay inside the displayed dw x dh, and every row they touch has a run of its own (the
// runs of rows one below the other go as one rectangle, with the unchanged pixels around them).
void expect_rasters_cover(const std::vector<RUN> &want, const uint8_t *frame, int dw, int dh) {
    std::vector<uint8_t> covered(FRAME_SIZE, 0), changed_row(FRAME_HEIGHT, 0);
    for (const RUN &r : want) changed_row[size_t(r.y)] = 1;
    const uint32_t *palette = shown_palette();
    size_t at = 0;
    for (const RUN &r : runs) {
        ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.x + r.width <= dw && r.y < dh)
            << r.x << "," << r.y << " " << r.width;
        EXPECT_TRUE(changed_row[size_t(r.y)]) << "a raster on unchanged row " << r.y;
        for (int i = 0; i < r.width; i++) {
            size_t p = size_t(r.y) * 640 + size_t(r.x + i);
            covered[p] = 1;
            ASSERT_EQ(run_pixels[at + size_t(i)], palette[frame[p]]) << r.x + i << "," << r.y;
        }
        at += size_t(r.width);
    }
    for (const RUN &r : want)
        for (int i = 0; i < r.width; i++)
            ASSERT_TRUE(covered[size_t(r.y) * 640 + size_t(r.x + i)])
                << "changed pixel " << r.x + i << "," << r.y << " not sent";
}

// Shows a frame, changes the plane at the (x, y) given, and displays the next frame with the
// rasters recorded; gives the model's runs of the change over the displayed dw x dh. next_w x
// next_h (when given): the screen the application sets after that frame, before its display.
std::vector<RUN> display_changes(const std::vector<std::pair<int, int>> &changes, int dw, int dh,
                                 int next_w = 0, int next_h = 0) {
    while (compose_step() == 1) {
    }
    display_frame(1000, 1);
    std::vector<uint8_t> before(shown_copy, shown_copy + FRAME_SIZE);
    for (auto [x, y] : changes) {
        video_plane[y * PLANE_WIDTH + x] = 20;
        plane_rows_written(y, 1);
    }
    fake_now += FREQUENCY;
    while (compose_step() == 1) {
    }
    if (next_w > 0) video_screen(next_w, next_h);
    runs.clear();
    run_pixels.clear();
    display_frame(1000, 0);
    std::vector<RUN> want;
    for (int row = 0; row < dh; row++) {
        auto r = model_runs(before.data() + row * 640, front_buffer + row * 640, row, dw, 0, 0);
        want.insert(want.end(), r.begin(), r.end());
    }
    return want;
}

TEST_F(FrameTest, DifferenceRuns) {
    struct {
        int screen_w, screen_h, win_w, win_h;
        std::vector<std::pair<int, int>> changes; // x, y
    } cases[] = {
        {640, 480, 640, 480, {{5, 10}, {45, 10}, {200, 10}, {639, 10}}},
        {640, 480, 640, 480, {{0, 0}, {40, 0}, {80, 0}, {479, 479}}},
        {100, 50, 100, 50, {{95, 3}, {99, 49}, {150, 3}, {10, 60}}},
        {640, 480, 640, 480, {}},
    };
    for (auto &c : cases) {
        video_init(640, 480);
        video_screen(c.screen_w, c.screen_h);
        window_w = c.win_w;
        window_h = c.win_h;
        int dh = std::min(c.screen_h, 480);
        int dw = std::min({c.screen_w, 640, c.win_w});
        std::vector<RUN> want = display_changes(c.changes, dw, dh);
        expect_rasters_cover(want, front_buffer, dw, dh);
        // The shown copy equals the front buffer afterwards, also outside the screen.
        EXPECT_EQ(0, std::memcmp(shown_copy, front_buffer, FRAME_SIZE));
    }
}

// A run goes from its first changed pixel to its last, wherever they fall in the eight-pixel
// steps that the ends are looked for in: each row here is alone (two rows apart, its changes
// more than a box's gap from others), so its rasters are exactly the model's runs.
TEST_F(FrameTest, RunsEndAtTheirFirstAndLastChange) {
    const std::vector<std::vector<int>> rows = {
        {0},      {7},      {8},        {7, 8},     {39, 40},  {41, 78},
        {15, 16}, {1, 638}, {633, 639}, {600, 639}, {3, 4, 5}, {32, 33, 38, 47, 48},
    };
    std::vector<std::pair<int, int>> changes;
    for (size_t i = 0; i < rows.size(); i++)
        for (int x : rows[i]) changes.push_back({x, int(i) * 2 + 1});
    std::vector<RUN> want = display_changes(changes, 640, 480);
    expect_rasters_cover(want, front_buffer, 640, 480);
    auto by_place = [](const RUN &a, const RUN &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    std::sort(runs.begin(), runs.end(), by_place);
    EXPECT_EQ(runs, want);
}

// A frame goes to the window in the place it was handed over with: the application may have
// set the screen for the next frame before the runner takes this one (a fast machine composes
// ahead), and this frame is shown whole all the same. A repaint takes the place as it is now.
TEST_F(FrameTest, AFrameIsShownInItsOwnPlace) {
    window_w = 100;
    window_h = 50;
    video_screen(100, 50);
    // 50 x 20: the next frame's screen.
    std::vector<RUN> want = display_changes({{10, 10}, {90, 40}}, 100, 50, 50, 20);
    ASSERT_EQ(want.size(), 2u);
    expect_rasters_cover(want, front_buffer, 100, 50);
    runs.clear();
    display_frame(1000, 1);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), (RUN{0, 0, 50}));
    EXPECT_EQ(int(runs.size()), 20);
}

TEST_F(FrameTest, PaletteChangeRepaintsEverything) {
    compose_frame();
    display_frame(1000, 0);
    video_define_color(15, 1, 2, 3);
    fake_now += FREQUENCY;
    compose_frame();
    runs.clear();
    run_pixels.clear();
    display_frame(1000, 0);
    ASSERT_EQ(runs.size(), 480u);
    for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(runs[i], (RUN{0, int(i), 640}));
    EXPECT_EQ(run_pixels[0], 0x030201u);
    EXPECT_EQ(video_shared.palette_changed.load(), 0);
}

TEST_F(FrameTest, AlignmentOffsets) {
    struct {
        int justify, win_w, win_h, screen_w, screen_h, left, top;
    } cases[] = {
        {0, 200, 100, 100, 50, 0, 0},    {1, 200, 100, 100, 50, 50, 0},
        {2, 200, 100, 100, 50, 100, 0},  {4, 200, 100, 100, 50, 50, 50},
        {5, 201, 100, 100, 50, 101, 50}, {3, 100, 40, 100, 50, 0, 0},
    };
    for (auto &c : cases) {
        video_init(640, 480);
        video_screen(c.screen_w, c.screen_h);
        video_justify(c.justify);
        window_w = c.win_w;
        window_h = c.win_h;
        runs.clear();
        display_frame(1000, 1);
        int32_t x = -1, y = -1;
        display_offsets(&x, &y);
        EXPECT_EQ(x, c.left) << c.justify;
        EXPECT_EQ(y, c.top) << c.justify;
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front(), (RUN{c.left, c.top, c.screen_w}));
        EXPECT_EQ(int(runs.size()), std::min(c.screen_h, c.win_h - c.top));
    }
}

// ---- composition and display against a literal model ----

// The rules written out plainly: every row copied through its band with its solid colours,
// sprites 127 down to 0 over a collision buffer filled from the background, and the
// difference walk over 40-pixel chunks. The model steps in lockstep with compose_step, so
// that changes made between steps (as with async) reach both at the same moment.
struct MODEL {
    std::vector<uint8_t> compose = std::vector<uint8_t>(FRAME_SIZE),
                         collision = std::vector<uint8_t>(FRAME_SIZE),
                         shown = std::vector<uint8_t>(FRAME_SIZE, 15),
                         frame = std::vector<uint8_t>(FRAME_SIZE);
    uint8_t collisions[SPRITE_COUNT] = {};
    int row = 0, sprite = SPRITE_COUNT - 1;

    void step() {
        if (row < FRAME_HEIGHT) {
            const uint8_t *from = video_plane + row * PLANE_WIDTH + video.band[row / 8];
            for (int x = 0; x < FRAME_WIDTH; x++) {
                compose[size_t(row * FRAME_WIDTH + x)] = from[x];
                collision[size_t(row * FRAME_WIDTH + x)] = from[x] >= 208 ? from[x] : 0;
            }
            row++;
            return;
        }
        if (sprite >= 0) {
            draw(sprite);
            sprite--;
            return;
        }
        frame = compose;
        row = 0;
        sprite = SPRITE_COUNT - 1;
    }
    void draw(int s) {
        const SPRITE &p = video.sprites[s];
        collisions[s] = 0;
        if (!p.on || !p.bitmap) return;
        int64_t w = (int64_t(p.width) << p.x_zoom) / 256, h = (int64_t(p.height) << p.y_zoom) / 256;
        int64_t x = p.x, y = p.y;
        if (x + w <= 0 || x >= 640 || y + h <= 0 || y >= 480) return;
        int top = (1 << p.depth) - 1;
        for (int64_t j = std::max<int64_t>(0, -y); j < std::min<int64_t>(h, 480 - y); j++)
            for (int64_t i = std::max<int64_t>(0, -x); i < std::min<int64_t>(w, 640 - x); i++) {
                int64_t u = i * 256 / (int64_t(1) << p.x_zoom),
                        v = j * 256 / (int64_t(1) << p.y_zoom);
                int64_t bit = v * p.width * p.depth + u * p.depth;
                int value = (p.bitmap[bit / 8] >> (8 - p.depth - bit % 8)) & top;
                if (value == 0) continue;
                uint8_t colour = p.depth == 8   ? uint8_t(value)
                                 : value == top ? p.colour
                                                : p.colours[value - 1];
                size_t at = size_t((y + j) * 640 + x + i);
                compose[at] = colour;
                if (collision[at] == 0)
                    collision[at] = uint8_t(s);
                else if (collision[at] > collisions[s])
                    collisions[s] = collision[at];
            }
    }
};

// Bitmaps the sprites draw from (in place of machine memory): 16 x 16 at each depth.
uint8_t sprite_bits[4][16 * 16];
uint8_t sprite_colours[14] = {3, 30, 210, 60, 90, 120, 150, 180, 215, 240, 7, 8, 9, 250};

TEST_F(FrameTest, ComposeAndDisplayAgreeWithTheModel) {
    std::mt19937 random(20261222);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (auto &bits : sprite_bits)
        for (uint8_t &b : bits) b = uint8_t(pick(0, 3) ? pick(0, 255) : 0);
    // An image for draw_image in machine memory: the first block of the data zone.
    ASSERT_TRUE(
        load_source("image pic (8 * 3, 16 colors) { \"1X 3 5 7\" \"ABCDE  X\" \"X      X\" }\n"
                    "proc main() { while (1) sync(); }\n"));
    const uint32_t IMAGE_ADDRESS = machine.string_constant_end;
    ASSERT_EQ(machine.memory[IMAGE_ADDRESS + 1], 3);
    ASSERT_EQ(machine.memory[IMAGE_ADDRESS + 2], 4);
    const int depths[4] = {1, 2, 4, 8};
    struct {
        int screen_w, screen_h, window_w, window_h;
    } sizes[] = {{640, 480, 640, 480}, {100, 50, 100, 50}, {613, 300, 600, 300}};
    for (auto size : sizes) {
        video_init(640, 480);
        video_screen(size.screen_w, size.screen_h);
        window_w = size.window_w;
        window_h = size.window_h;
        MODEL model;
        display_frame(1000, 1);
        for (int frame = 0; frame < 120; frame++) {
            // Between frames: drawing, scrolling, sprite changes, now and then a palette change.
            for (int k = pick(0, 6); k > 0; k--) {
                switch (pick(0, 7)) {
                case 0:
                    video_ink(pick(0, 255));
                    video_paper(pick(0, 3) ? pick(0, 255) : pick(208, 255));
                    video_fill(pick(-3, 50), pick(-3, 40), pick(0, 6), pick(0, 4), pick(0, 255));
                    break;
                case 1: {
                    static const int cells[3] = {8, 16, 32};
                    text_font(cells[pick(0, 2)], cells[pick(0, 2)]);
                    text_at(pick(0, 90), pick(0, 70));
                    const uint8_t text[] = "Zq#0";
                    text_print(text, uint32_t(pick(1, 4)));
                    break;
                }
                case 2:
                    video_blit(pick(-2, 40), pick(-2, 30), pick(1, 20), pick(1, 10), pick(-2, 40),
                               pick(-2, 30));
                    break;
                case 3:
                    video_scroll(pick(0, 60), pick(0, 3) ? 0 : pick(0, 32),
                                 pick(0, 3) ? 0 : pick(0, 32));
                    break;
                case 4:
                    if (pick(0, 9) == 0) video_define_color(pick(0, 255), pick(0, 255), 0, 9);
                    break;
                case 7: { // drawing by the pixel, a small one or one reaching far out
                    int c = pick(0, 3) ? pick(0, 255) : pick(208, 255);
                    int x = pick(-20, 690), y = pick(-20, 530), far = pick(0, 3) ? 30 : 100000;
                    int u = x + pick(-far, far), v = y + pick(-far, far), r = pick(0, far);
                    switch (pick(0, 7)) {
                    case 0:
                        draw_plot(x, y, c);
                        break;
                    case 1:
                        draw_line(x, y, u, v, c);
                        break;
                    case 2:
                        draw_rect(x, y, u - x, v - y, c);
                        break;
                    case 3:
                        draw_box(x, y, u - x, v - y, c);
                        break;
                    case 4:
                        draw_circle(x, y, r, c);
                        break;
                    case 5:
                        draw_disc(x, y, r, c);
                        break;
                    default:
                        draw_image(x, y, IMAGE_ADDRESS, IMAGE_ADDRESS);
                        break;
                    }
                    break;
                }
                default:
                    for (int n = pick(0, 40); n > 0; n--) {
                        SPRITE &p = video.sprites[pick(0, 127)];
                        int d = pick(0, 3);
                        p.on = uint8_t(pick(0, 4) != 0);
                        p.depth = uint8_t(depths[d]);
                        p.width = uint32_t(pick(0, 2) * 8); // at most 256 bytes at depth 8
                        p.height = uint32_t(pick(0, 16));
                        p.bitmap = sprite_bits[d];
                        p.colours = sprite_colours;
                        p.colour = uint8_t(pick(0, 255));
                        p.x = pick(-40, 660);
                        p.y = pick(-40, 500);
                        p.x_zoom = uint8_t(pick(5, 10));
                        p.y_zoom = uint8_t(pick(5, 10));
                    }
                    break;
                }
            }
            // Compose in lockstep; sometimes the plane changes between steps, and now and then
            // the frame under way starts again from its first row.
            fake_now += FREQUENCY / 60;
            int result = 1;
            for (int steps = 0; result == 1; steps++) {
                if (pick(0, 300) == 0) {
                    video_paper(pick(200, 255));
                    video_fill(pick(0, 41), pick(0, 31), 1, 1, 65);
                }
                if (pick(0, 20000) == 0) {
                    frame_restart();
                    model.row = 0;
                    model.sprite = SPRITE_COUNT - 1;
                }
                result = compose_step();
                if (model.row < FRAME_HEIGHT || model.sprite >= 0)
                    model.step();
                else
                    ASSERT_EQ(result, 0);
                ASSERT_LT(steps, 2000);
            }
            model.step(); // the hand-over
            ASSERT_EQ(0, std::memcmp(front_buffer, model.frame.data(), FRAME_SIZE)) << frame;
            for (int s = 0; s < SPRITE_COUNT; s++)
                ASSERT_EQ(video.sprites[s].collision, model.collisions[s]) << frame << " " << s;
            // The display: every row repainted after a palette change, else the runs of
            // chunks that differ from what the window shows.
            bool repaint = video_shared.palette_changed.load() != 0;
            runs.clear();
            run_pixels.clear();
            display_frame(1000, 0);
            int dw = std::min({size.screen_w, 640, size.window_w}),
                dh = std::min(size.screen_h, size.window_h);
            std::vector<RUN> want;
            for (int row = 0; row < dh; row++) {
                if (repaint) {
                    want.push_back({0, row, dw});
                    continue;
                }
                auto r = model_runs(model.shown.data() + row * 640, model.frame.data() + row * 640,
                                    row, dw, 0, 0);
                want.insert(want.end(), r.begin(), r.end());
            }
            {
                SCOPED_TRACE(frame);
                expect_rasters_cover(want, model.frame.data(), dw, dh);
            }
            model.shown = model.frame;
            ASSERT_EQ(0, std::memcmp(shown_copy, model.shown.data(), FRAME_SIZE)) << frame;
        }
    }
}

// The real window layer (headless): what the raster window holds after each display.
TEST(FrameWindow, RasterContentFollowsFrames) {
    ASSERT_EQ(win_frame_start(1, "test"), 0);
    int l = 0, t = 0, r = 0, b = 0;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(0, 0, 640 + l + r, 480 + t + b, "test");
    create_window(0, 0, 640, 480, 1000);
    video_post_key = [](int) {};
    video_post_key_once = [](int) {};
    video_init(640, 480);
    video_screen(640, 480);
    std::vector<uint32_t> raster(FRAME_SIZE);
    auto check = [&](const char *what) {
        window_read_raster(0, 0, 640, 480, raster.data(), 1000);
        for (int i = 0; i < FRAME_SIZE; i++)
            ASSERT_EQ(raster[size_t(i)] & 0xFFFFFF, video_shared.palette[front_buffer[i]].load())
                << what << " pixel " << i;
    };
    // Every reading of this clock is a 60th of a second later.
    frame_clock = {[] {
                       static uint64_t ticks;
                       return ++ticks;
                   },
                   60};
    while (compose_step()) {
    }
    display_frame(1000, 1);
    check("first repaint");
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 500; i++)
            video_plane[(i * 7919 + k * 31) % (480 * PLANE_WIDTH)] = uint8_t(i + k);
        plane_rows_written(0, 480);
        if (k == 2) video_define_color(7, 9, 8, 7);
        while (compose_step()) {
        }
        display_frame(1000, 0);
        check("update");
    }
    close_screen();
}

} // namespace
