// Drawing by the pixel against the plain model of each rule (drawing_model.h; images value by
// value here): random arguments near, far outside and across the plane, degenerate sizes,
// compared over the whole plane, with the row versions that frame composition relies on.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "console/run/runtime/drawing.h"
#include "console/run/runtime/video.h"
#include "tests/run/runtime/drawing_model.h"
#include "tests/run/runtime/program.h"

namespace {

const int W = PLANE_WIDTH, H = PLANE_HEIGHT;

class Drawing : public ::testing::Test {
  protected:
    std::mt19937_64 random{20261225};
    int64_t pick(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    }
    // A coordinate: mostly on or near the plane, sometimes far outside, now and then extreme.
    int32_t coordinate(int64_t size, int64_t far) {
        switch (pick(0, 9)) {
        case 0:
            return int32_t(pick(-far, far));
        case 1:
            return int32_t(pick(0, 1) ? -pick(size, far) : pick(size, far));
        default:
            return int32_t(pick(-40, size + 40));
        }
    }
    void SetUp() override {
        video_signal = [](unsigned) {};
        video_init(640, 480);
    }
    void TearDown() override { release_machine(); }
    // Fills the plane with noise (a random window of a fixed noise block), the model the same.
    void scramble(MODEL &m) {
        static std::vector<uint8_t> noise;
        if (noise.empty()) {
            std::mt19937 bytes(7);
            for (int i = 0; i < 2 * PLANE_SIZE; i++) noise.push_back(uint8_t(bytes()));
        }
        std::memcpy(video_plane, noise.data() + pick(0, PLANE_SIZE), PLANE_SIZE);
        std::memcpy(m.pixels.data(), video_plane, PLANE_SIZE);
    }
    // The plane equals the model, and every row that changed since before was marked written.
    void compare(const MODEL &m, const std::vector<uint8_t> &before,
                 const std::vector<uint64_t> &versions, const std::string &what) {
        for (int y = 0; y < H; y++) {
            const uint8_t *row = video_plane + y * W, *want = m.pixels.data() + y * W;
            if (std::memcmp(row, want, W) != 0) {
                for (int x = 0; x < W; x++)
                    ASSERT_EQ(int(row[x]), int(want[x])) << what << " at " << x << ", " << y;
            }
            if (std::memcmp(row, before.data() + y * W, W) != 0) {
                ASSERT_NE(plane_row_version[y], versions[size_t(y)]) << what << " row " << y;
            }
        }
    }
    // Runs draw on the plane and model on the model from the same noise, and compares.
    template <typename DRAW, typename MODEL_DRAW>
    void check(const std::string &what, DRAW draw, MODEL_DRAW model) {
        MODEL m;
        scramble(m);
        std::vector<uint8_t> before(video_plane, video_plane + PLANE_SIZE);
        std::vector<uint64_t> versions(plane_row_version, plane_row_version + H);
        ASSERT_EQ(draw(), 0) << what;
        model(m);
        compare(m, before, versions, what);
    }
};

std::string args(std::initializer_list<int64_t> values) {
    std::string s;
    for (int64_t v : values) s += (s.empty() ? "" : ", ") + std::to_string(v);
    return s;
}

TEST_F(Drawing, LinesFollowTheStepRule) {
    // The model walks every step, so far ends stay within a few million pixels.
    for (int n = 0; n < 1500; n++) {
        int64_t far = n % 25 == 0 ? 3000000 : 2000;
        int32_t x1 = coordinate(W, far), y1 = coordinate(H, far);
        int32_t x2 = pick(0, 5) ? coordinate(W, far) : x1 + int32_t(pick(-2, 2));
        int32_t y2 = pick(0, 5) ? coordinate(H, far) : y1 + int32_t(pick(-2, 2));
        int c = int(pick(0, 255));
        check(
            "line(" + args({x1, y1, x2, y2, c}) + ")", [&] { return draw_line(x1, y1, x2, y2, c); },
            [&](MODEL &m) { model_line(m, x1, y1, x2, y2, c); });
    }
}

// Extreme ends, where the walk would take billions of steps: the pixels follow from the rule
// by hand (a level, upright or 45-degree line steps one pixel per step).
TEST_F(Drawing, LinesWithExtremeEnds) {
    const int32_t MIN = INT32_MIN, MAX = INT32_MAX;
    struct {
        int32_t x1, y1, x2, y2;
        int64_t x0, y0, step_x, step_y, count; // the pixels on the plane
    } cases[] = {
        {MIN, 7, MAX, 7, 0, 7, 1, 0, W},
        {MAX, 511, MIN, 511, 0, 511, 1, 0, W},
        {5, MAX, 5, MIN, 5, 0, 0, 1, H},
        {MIN, MIN, MAX, MAX, 0, 0, 1, 1, H},
        {MAX, MIN, MIN, MAX, 0, 0, 0, 0, 0},
        {MIN, 600, MAX, 600, 0, 0, 0, 0, 0},
        {MIN + 160, MIN, MAX, MAX - 160, 160, 0, 1, 1, H},
        {700, MIN, 700, MAX, 0, 0, 0, 0, 0},
    };
    for (auto &c : cases)
        check(
            "line(" + args({c.x1, c.y1, c.x2, c.y2}) + ")",
            [&] { return draw_line(c.x1, c.y1, c.x2, c.y2, 201); },
            [&](MODEL &m) {
                for (int64_t i = 0; i < c.count; i++)
                    m.set(c.x0 + i * c.step_x, c.y0 + i * c.step_y, 201);
            });
    // The anti-diagonal from (MAX, MIN) meets the plane nowhere: x + y stays -1.
}

TEST_F(Drawing, CirclesAndDiscsFollowTheStepRule) {
    for (int n = 0; n < 1200; n++) {
        bool disc = n % 2 == 1;
        bool far = n % 20 < 2;
        int32_t x = coordinate(W, far ? 1500000 : 3000), y = coordinate(H, far ? 1500000 : 3000);
        int32_t r;
        switch (pick(0, 5)) {
        case 0:
            r = int32_t(pick(-3, 3));
            break;
        case 1:
            r = int32_t(pick(0, 1) ? pick(0, 1500000) : pick(1500, 2600));
            break;
        default:
            r = int32_t(pick(0, 400));
        }
        if (far || n % 7 == 0) { // big circles that cross the plane
            int64_t cx = pick(-200, W + 200), cy = pick(-200, H + 200);
            int64_t dist = pick(1000, 1000000);
            x = int32_t(cx - dist);
            y = int32_t(cy);
            r = int32_t(dist + pick(-300, 300));
        }
        int c = int(pick(0, 255));
        check(
            std::string(disc ? "disc(" : "circle(") + args({x, y, r, c}) + ")",
            [&] { return disc ? draw_disc(x, y, r, c) : draw_circle(x, y, r, c); },
            [&](MODEL &m) { model_round(m, x, y, r, c, disc); });
    }
}

TEST_F(Drawing, CirclesWithExtremeRadius) {
    const int32_t MIN = INT32_MIN, MAX = INT32_MAX;
    // Every plane pixel lies far inside the first disc, far outside the others; a circle of
    // that radius passes nowhere near the plane.
    check(
        "disc(0, 0, MAX)", [] { return draw_disc(0, 0, MAX, 9); },
        [](MODEL &m) { m.pixels.assign(PLANE_SIZE, 9); });
    check(
        "circle(0, 0, MAX)", [] { return draw_circle(0, 0, MAX, 9); }, [](MODEL &) {});
    check(
        "disc(MIN, MIN, MAX)", [=] { return draw_disc(MIN, MIN, MAX, 9); }, [](MODEL &) {});
    // Around its leftmost point, 256 rows up and down, this circle's px stays r: with t rows
    // from the centre, (r - 1) r < r^2 - t^2 while t^2 < r. So it draws the plane's first
    // column, and its disc spans reach from column 0 far to the right.
    check(
        "circle(MAX, 256, MAX)", [=] { return draw_circle(MAX, 256, MAX, 9); },
        [](MODEL &m) {
            for (int y = 0; y < H; y++) m.set(0, y, 9);
        });
    check(
        "disc(MAX, 256, MAX)", [=] { return draw_disc(MAX, 256, MAX, 9); },
        [](MODEL &m) { m.pixels.assign(PLANE_SIZE, 9); });
}

TEST_F(Drawing, RectanglesBoxesAndPlots) {
    for (int n = 0; n < 400; n++) {
        int64_t far = n % 10 == 0 ? INT32_MAX : 3000;
        int32_t x = coordinate(W, far), y = coordinate(H, far);
        int32_t w = int32_t(pick(0, 3) ? pick(-2, 700) : pick(INT32_MIN, INT32_MAX));
        int32_t h = int32_t(pick(0, 3) ? pick(-2, 600) : pick(INT32_MIN, INT32_MAX));
        if (pick(0, 3) == 0) w = int32_t(pick(-1, 2));
        if (pick(0, 3) == 0) h = int32_t(pick(-1, 2));
        int c = int(pick(0, 255));
        bool filled = n % 2 == 1;
        check(
            std::string(filled ? "box(" : "rect(") + args({x, y, w, h, c}) + ")",
            [&] { return filled ? draw_box(x, y, w, h, c) : draw_rect(x, y, w, h, c); },
            [&](MODEL &m) { model_rectangle(m, x, y, w, h, c, filled); });
    }
    check(
        "box of the whole plane", [] { return draw_box(0, 0, W, H, 77); },
        [](MODEL &m) { m.pixels.assign(PLANE_SIZE, 77); });
    for (int n = 0; n < 2000; n++) {
        int32_t x = coordinate(W, INT32_MAX), y = coordinate(H, INT32_MAX);
        int c = int(pick(0, 255));
        check(
            "plot(" + args({x, y, c}) + ")", [&] { return draw_plot(x, y, c); },
            [&](MODEL &m) { m.set(x, y, c); });
        int want = x >= 0 && x < W && y >= 0 && y < H ? c : -1;
        ASSERT_EQ(draw_point(x, y), want) << x << ", " << y;
    }
}

TEST_F(Drawing, ColourOutsideTheRangeIsBad) {
    for (int32_t c : {-1, 256, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(draw_plot(1, 1, c), -5);
        EXPECT_EQ(draw_line(1, 1, 5, 5, c), -5);
        EXPECT_EQ(draw_line(-9, -9, -9, -9, c), -5); // also when nothing would be drawn
        EXPECT_EQ(draw_rect(1, 1, 5, 5, c), -5);
        EXPECT_EQ(draw_rect(1, 1, 0, 0, c), -5);
        EXPECT_EQ(draw_box(1, 1, 5, 5, c), -5);
        EXPECT_EQ(draw_circle(9, 9, 5, c), -5);
        EXPECT_EQ(draw_disc(9, 9, -1, c), -5);
    }
    for (int32_t c : {0, 255}) EXPECT_EQ(draw_plot(1, 1, c), 0);
}

// ---- images, through compiled programs ----

struct TEST_IMAGE {
    int width, height, colours, frames;
    std::vector<std::vector<int>> values; // [row][column], all frames one below the other
};

const char DIGITS[] = " 123456789ABCDEX";

std::string declaration(const TEST_IMAGE &image, const std::string &name) {
    std::string s = "image " + name + " (" + std::to_string(image.width) + " * " +
                    std::to_string(image.height) + ", " + std::to_string(image.colours) +
                    " colors) {\n";
    for (auto &row : image.values) {
        s += "  \"";
        for (int v : row) {
            if (image.colours == 256) {
                static const char hex[] = "0123456789ABCDEF";
                s += v == 0 ? std::string("  ") : std::string{hex[v >> 4], hex[v & 15]};
            } else {
                int highest = image.colours - 1;
                s += v == highest ? 'X' : DIGITS[v];
            }
        }
        s += "\"\n";
    }
    return s + "}\n";
}

TEST_F(Drawing, ImagesStampTheirFirstFrame) {
    const int table[14] = {3, 30, 210, 60, 90, 120, 150, 180, 215, 240, 7, 8, 9, 250};
    std::string colours_data = "data colours {";
    for (int v : table) colours_data += " " + std::to_string(v);
    colours_data += " }\n";
    for (int round = 0; round < 12; round++) {
        std::vector<TEST_IMAGE> images;
        std::string source = colours_data;
        const int depths[4] = {2, 4, 16, 256};
        for (int k = 0; k < 4; k++) {
            TEST_IMAGE image;
            image.colours = depths[k];
            image.width = int(pick(1, 40));
            image.height = int(pick(1, 30));
            image.frames = int(pick(1, 2));
            image.values.assign(size_t(image.height * image.frames),
                                std::vector<int>(size_t(image.width)));
            for (auto &row : image.values)
                for (int &v : row) v = pick(0, 2) ? int(pick(0, image.colours - 1)) : 0;
            source += declaration(image, "picture" + std::to_string(k));
            images.push_back(image);
        }
        source += "proc main() {\n  ink(" + std::to_string(100 + round) + ");\n";
        struct STAMP {
            int image;
            int32_t x, y;
        };
        std::vector<STAMP> stamps;
        for (int n = 0; n < 16; n++) {
            STAMP s = {int(pick(0, 3)), coordinate(W, 100000), coordinate(H, 100000)};
            if (n % 4 == 0) s = {int(pick(0, 3)), int32_t(pick(-45, 5)), int32_t(pick(H - 25, H))};
            stamps.push_back(s);
            std::string name = "picture" + std::to_string(s.image);
            source += "  draw_image(" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " +
                      name + (images[size_t(s.image)].colours == 2 ? "" : ", colours") + ");\n";
        }
        source += "}\n";
        ASSERT_TRUE(load_source(source)) << source;
        ASSERT_EQ(run_for(1000000), RUN_ENDED);
        MODEL m;
        m.pixels.assign(PLANE_SIZE, 15);
        for (const STAMP &s : stamps) {
            const TEST_IMAGE &image = images[size_t(s.image)];
            for (int j = 0; j < image.height; j++)
                for (int i = 0; i < image.width; i++) {
                    int v = image.values[size_t(j)][size_t(i)];
                    if (v == 0) continue;
                    int colour = image.colours == 256     ? v
                                 : v == image.colours - 1 ? 100 + round
                                                          : table[v - 1];
                    m.set(int64_t(s.x) + i, int64_t(s.y) + j, colour);
                }
        }
        for (int i = 0; i < PLANE_SIZE; i++)
            ASSERT_EQ(int(video_plane[i]), int(m.pixels[size_t(i)]))
                << "round " << round << " pixel " << i % W << ", " << i / W << "\n"
                << source;
    }
}

TEST_F(Drawing, BuiltInsInAProgram) {
    struct {
        const char *body;
        int result, a, b; // a and b: the program's first two variables
    } cases[] = {
        {"plot(3, 4, 200); a = point(3, 4); b = point(-1, 0);", RUN_ENDED, 200, -1},
        {"a = point(671, 511); b = point(672, 0);", RUN_ENDED, 15, -1},
        {"box(10, 10, 5, 5, 9); line(10, 10, 14, 14, 3); a = point(11, 11); b = point(12, 11);",
         RUN_ENDED, 3, 9},
        {"circle(20, 20, 3, 7); disc(40, 40, 2, 8); a = point(23, 20); b = point(40, 38);",
         RUN_ENDED, 7, 8},
        {"ink(44); draw_image(0, 0, dots); a = point(2, 0); b = point(1, 0);", RUN_ENDED, 44, 15},
        {"draw_image(0, 0, 3);", RUN_INDEX_OUT_OF_RANGE, 0, 0},
        {"draw_image(0, 0, dots, -1);", RUN_INDEX_OUT_OF_RANGE, 0, 0},
        {"line(0, 0, 1, 1, 256);", RUN_BAD_ARGUMENT, 0, 0},
        {"circle(0, 0, 1, -1);", RUN_BAD_ARGUMENT, 0, 0},
        {"box(0, 0, 1, 1, 300);", RUN_BAD_ARGUMENT, 0, 0},
    };
    for (auto &c : cases) {
        std::string source = "var a, b;\nimage dots (3 * 1) { \"X X\" }\nproc main() {\n  " +
                             std::string(c.body) + "\n}\n";
        ASSERT_TRUE(load_source(source)) << source;
        EXPECT_EQ(run_for(100000), c.result) << c.body;
        if (c.result != RUN_ENDED) continue;
        EXPECT_EQ(machine_word(machine.data_end), c.a) << c.body;
        EXPECT_EQ(machine_word(machine.data_end + 4), c.b) << c.body;
    }
}

} // namespace
