// Frames on their way to the screen: the 609 steps of a frame, the 60-per-second limit, the
// hand-over through the three slots (one signal a frame, a paced frame replaced, fast mode
// waiting for the runner), and the display against the window's picture: after every frame the
// picture is the frame in its colours and place, and only what changed was sent to the window.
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

// A window backend that keeps what was presented (the picture itself is the layer's).
std::vector<WINDOW_RECT> presented;
const WIN_BACKEND TEST_BACKEND = {
    "test", [](const char *, int, int) {}, [](const char *) {},
    [](const WINDOW_RECT *rects, int count) { presented.insert(presented.end(), rects, rects + count); },
    [](int) { return 0; }, [] {}, [](const char *, const char *, int) {}};

void open_window(int width, int height) {
    win_process.backend = &TEST_BACKEND;
    // The window is built for the screen as the application has it; a test may then set another.
    int32_t w = video_shared.screen_width.load(), h = video_shared.screen_height.load();
    video_shared.screen_width.store(width);
    video_shared.screen_height.store(height);
    open_console_window("test", &w, &h);
    video_shared.screen_width.store(w);
    video_shared.screen_height.store(h);
    presented.clear();
}

int frame_signals() {
    int n = 0;
    for (unsigned s : posted_signals()) n += (s & SIGNAL_FRAME) != 0;
    return n;
}

// Where a screen of place sits in a picture of w x h: its visible size and offset.
void expected_place(const SCREEN_PLACE &place, int w, int h, int *dw, int *dh, int *left, int *top) {
    *dw = std::min({place.width, 640, w});
    *dh = std::min(place.height, 480);
    *top = place.vertical == 1 ? std::max(h - *dh, 0) : 0;
    *dh = std::min(*dh, h - *top);
    *left = place.horizontal == 1 ? (w - *dw) / 2 : place.horizontal == 2 ? w - *dw : 0;
}

// The window's picture shows frame (colour indexes) in the palette of the frame shown, at the
// frame's place; every pixel the frame before differed at lies in a rectangle presented.
void expect_picture_shows(const uint8_t *frame, const SCREEN_PLACE &place) {
    int dw, dh, left, top;
    expected_place(place, win_picture.width, win_picture.height, &dw, &dh, &left, &top);
    const uint32_t *palette = shown_palette();
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            uint32_t c = palette[frame[y * 640 + x]];
            uint32_t want = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            ASSERT_EQ(win_picture.pixels[size_t(y + top) * win_picture.width + size_t(x + left)],
                      want)
                << x << "," << y;
        }
}

bool inside_presented(int x, int y) {
    for (const WINDOW_RECT &r : presented)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

int64_t presented_pixels() {
    int64_t n = 0;
    for (const WINDOW_RECT &r : presented) n += int64_t(r.right - r.left) * (r.bottom - r.top);
    return n;
}

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_clock = frame_clock;
        frame_clock = {fake_clock, FREQUENCY};
        fake_now = 1000;
        set_fast_mode(false);
        video_signal = [](unsigned signals) { posted_signals().push_back(signals); };
        posted_signals().clear();
        video_init(640, 480);
        video_screen(640, 480);
        open_window(640, 480);
    }
    void TearDown() override {
        frame_clock = saved_clock;
        set_fast_mode(false);
        stop_request.store(0);
        win_process.backend = nullptr;
    }
    // Steps until a frame is handed over; gives the number of steps that gave 1.
    int compose_frame(int limit = 100000) {
        int ones = 0;
        while (ones < limit && compose_step() == 1) ones++;
        return ones;
    }
    FRAME_CLOCK saved_clock;
};

TEST_F(FrameTest, StepsClockAndHandOver) {
    // The first frame is not delayed: 480 row steps, 128 sprite steps, then the hand-over.
    EXPECT_EQ(compose_frame(), 608);
    EXPECT_EQ(frame_waiting(), 1);
    EXPECT_EQ(frame_signals(), 1);
    // Paced, the clock alone decides: a 60th of a second (100 counts) after the last hand-over,
    // and a frame the runner has not taken is replaced by the next (each one signalled).
    EXPECT_EQ(compose_frame(608), 608);
    fake_now += 99;
    EXPECT_EQ(compose_step(), 1);
    fake_now += 1;
    EXPECT_EQ(compose_step(), 0);
    EXPECT_EQ(frame_signals(), 2);
    uint64_t before = frames_displayed();
    EXPECT_EQ(display_frame(0), 1);
    EXPECT_EQ(frame_waiting(), 0);
    EXPECT_EQ(display_frame(0), 0); // one frame is taken once
    EXPECT_EQ(frames_displayed(), before + 1);
}

// The built-ins in a program: async gives 1 for the 608 composition steps of the first frame
// and 0 when it hands the frame over; sync returns once a frame was handed over.
TEST_F(FrameTest, AsyncAndSyncInAProgram) {
    frame_clock = saved_clock; // machine time
    ASSERT_TRUE(load_source("var n, m;\nproc main() { while (async()) n++; sync(); m = 1; }\n"));
    ASSERT_EQ(run_for(100000), 1);
    EXPECT_EQ(machine_word(machine.data_end), 608);
    EXPECT_EQ(machine_word(machine.data_end + 4), 1);
    EXPECT_EQ(frame_signals(), 2);
    release_machine();
}

TEST_F(FrameTest, AtMostSixtyFramesPerSecond) {
    // A second of clock advanced in small steps while composing gives at most 60 frames.
    int frames = 0;
    for (int i = 0; i < 60000; i++) {
        if (i % 10 == 0) fake_now++;
        if (compose_step() == 0) frames++;
        if (frame_waiting()) display_frame(0);
    }
    EXPECT_LE(frames, 61); // the first one comes at once
    EXPECT_GE(frames, 59);
}

TEST_F(FrameTest, FastModeWaitsForTheRunnerWithoutSpinning) {
    set_fast_mode(true);
    compose_frame();
    compose_frame(608);
    fake_now += 1000;
    std::atomic<int> result{-1};
    std::thread vm([&] { result.store(compose_step()); });
    // Not a wait for an event: the check is that nothing happens (no step returns) while a tenth
    // of a second of real time passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1); // blocked, not repeating
    display_frame(0);
    vm.join();
    EXPECT_EQ(result.load(), 0);
    // A stop request releases a blocked hand-over too.
    compose_frame(608);
    fake_now += 1000;
    std::thread stopper([] {
        // Not a wait for an event: the request comes a moment later, once the hand-over has
        // (most likely) blocked, which the step gives no sign of.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop_request.store(1);
    });
    EXPECT_EQ(compose_step(), 1);
    stopper.join();
}

// A frame goes to the window in the place it was handed over with: the application may have
// set the screen for the next frame before the runner takes this one (a fast machine composes
// ahead), and this frame is shown whole all the same. A window built for the new screen shows
// the shown copy at the place as it is now.
TEST_F(FrameTest, AFrameIsShownInItsOwnPlace) {
    video_screen(100, 50);
    open_window(100, 50);
    video_plane[10 * PLANE_WIDTH + 90] = 3;
    plane_rows_written(10, 1);
    compose_frame();
    video_screen(50, 20);
    ASSERT_EQ(display_frame(1), 1);
    expect_picture_shows(shown_copy, SCREEN_PLACE{100, 50, 0, 0});
    open_window(50, 20);
    EXPECT_EQ(win_picture.width, 50);
    expect_picture_shows(shown_copy, current_place());
}

TEST_F(FrameTest, OnlyWhatChangedIsSentAndAPaletteChangeSendsAll) {
    compose_frame();
    ASSERT_EQ(display_frame(1), 1); // the first frame after the load: all of it
    EXPECT_EQ(presented_pixels(), 640 * 480);
    // Changes on three rows, two of them far apart on one row: they and little else are sent.
    const int changes[][2] = {{5, 10}, {600, 10}, {0, 0}, {639, 479}};
    for (auto [x, y] : changes) {
        video_plane[y * PLANE_WIDTH + x] = 20;
        plane_rows_written(y, 1);
    }
    fake_now += FREQUENCY;
    presented.clear();
    compose_frame();
    ASSERT_EQ(display_frame(1), 1);
    expect_picture_shows(shown_copy, current_place());
    for (auto [x, y] : changes) EXPECT_TRUE(inside_presented(x, y)) << x << "," << y;
    EXPECT_EQ(presented_pixels(), 4);
    // Nothing changed: nothing is sent.
    fake_now += FREQUENCY;
    presented.clear();
    compose_frame();
    ASSERT_EQ(display_frame(1), 1);
    EXPECT_TRUE(presented.empty());
    // A new colour: the frame keeps the colours of its hand-over, and all of it goes again.
    video_define_color(15, 1, 2, 3);
    fake_now += FREQUENCY;
    compose_frame();
    video_define_color(15, 9, 9, 9); // for the next frame
    ASSERT_EQ(display_frame(1), 1);
    EXPECT_EQ(presented_pixels(), 640 * 480);
    EXPECT_EQ(shown_palette()[15], 0x030201u);
    expect_picture_shows(shown_copy, current_place());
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
        SCOPED_TRACE(c.justify);
        video_init(640, 480);
        open_window(c.win_w, c.win_h);
        video_screen(c.screen_w, c.screen_h);
        video_justify(c.justify);
        compose_frame();
        ASSERT_EQ(display_frame(1), 1);
        int32_t x = -1, y = -1;
        display_offsets(&x, &y);
        EXPECT_EQ(x, c.left);
        EXPECT_EQ(y, c.top);
        expect_picture_shows(shown_copy, current_place());
    }
}

// ---- composition and display against a literal model ----

// The rules written out plainly: every row copied through its band with its solid colours,
// sprites 127 down to 0 over a collision buffer filled from the background. The model steps in
// lockstep with compose_step, so that changes made between steps (as with async) reach both at
// the same moment.
struct MODEL {
    std::vector<uint8_t> compose = std::vector<uint8_t>(FRAME_SIZE),
                         collision = std::vector<uint8_t>(FRAME_SIZE),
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
        open_window(size.window_w, size.window_h);
        MODEL model;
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
            presented.clear();
            ASSERT_EQ(display_frame(1), 1);
            ASSERT_EQ(0, std::memcmp(shown_copy, model.frame.data(), FRAME_SIZE)) << frame;
            for (int s = 0; s < SPRITE_COUNT; s++)
                ASSERT_EQ(video.sprites[s].collision, model.collisions[s]) << frame << " " << s;
            {
                SCOPED_TRACE(frame);
                expect_picture_shows(model.frame.data(), current_place());
            }
        }
    }
}

} // namespace
