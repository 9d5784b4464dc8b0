// Sprite built-ins and the sprite pass in compiled programs: argument checks, clipping at the
// screen edges, zoom, colour tables, drawing order and collision values.
#include <gtest/gtest.h>

#include "tests/run/runtime/program.h"

namespace {

class SpriteTest : public ::testing::Test {
  protected:
    // Also covers a test that a failed ASSERT ends early, before its own release_machine() call.
    // After ArgumentChecks it runs on a machine already released, so releasing twice must stay
    // harmless.
    void TearDown() override { release_machine(); }
};

// A test pattern of w x h pixels at 1 bit: pixel (x, y) is set when (x + 2 y) % 3 != 0.
std::string pattern_image(const char *name, int w, int h) {
    // The rows start " XX XX X", then "X XX XX ". Neighbouring rows and columns differ, so a
    // sprite drawn one pixel off does not match.
    std::string s = std::string("image ") + name + " (" + std::to_string(w) + " * " +
                    std::to_string(h) + ") {\n";
    for (int y = 0; y < h; y++) {
        s += "\"";
        for (int x = 0; x < w; x++) s += (x + 2 * y) % 3 ? 'X' : ' ';
        s += "\"\n";
    }
    return s + "}\n";
}
// Must keep the same formula as pattern_image, because expected_map predicts the screen from it
// without looking at the image data.
bool pattern_set(int x, int y) {
    return (x + 2 * y) % 3 != 0;
}

std::string full_rows() {
    std::string s;
    for (int i = 0; i < 8; i++) s += "\"XXXXXXXX\"\n";
    return s;
}

// c1 to c3 are declared ahead of the images and in this order, which global() relies on. The body
// can use them and the images pat and full.
std::string source(const std::string &body) {
    std::string g = "var c1, c2, c3;\n" + pattern_image("pat", 8, 8) + "image full (8 * 8) {\n" +
                    full_rows() + "}\n";
    return g + "proc main() {\n" + body + "\n}\n";
}

// Reads the variable by its place in the declarations, 4 bytes each, so global(2) is c3 at
// data_end + 8. Call it after the run and before release_machine().
int32_t global(int i) {
    return machine_word(machine.data_end + 4 * uint32_t(i));
}

TEST_F(SpriteTest, ArgumentChecks) {
    struct {
        const char *statement;
        int result;
    } cases[] = {
        {"sprite_on(0, 1);", 1},
        {"sprite_on(127, 0);", 1},
        {"sprite_on(128, 1);", -5},
        {"sprite_on(-1, 1);", -5},
        {"sprite_on(0, 2);", -5},
        {"sprite_pos(0, -100000, 100000);", 1},
        {"sprite_pos(128, 0, 0);", -5},
        {"sprite_image(0, pat);", 1},
        {"sprite_image(127, pat, 8388594);", 1},
        {"sprite_image(127, pat, 8388595);", -1},
        {"sprite_image(128, pat);", -1},
        {"sprite_image(0, 0);", -1},
        {"sprite_image(0, pat + 100000);", -1},
        {"sprite_color(0, 255);", 1},
        {"sprite_color(0, 256);", -5},
        {"sprite_color(128, 0);", -5},
        {"sprite_zoom(0, -8, 8);", 1},
        {"sprite_zoom(0, 9, 0);", -5},
        {"sprite_zoom(0, 0, -9);", -5},
        {"sprite_zoom(-1, 0, 0);", -5},
        {"c1 = sprite_collision(127);", 1},
        {"c1 = sprite_collision(128);", -5},
    };
    // Each statement runs in a program of its own, so no sprite state carries over. The highest
    // table address accepted, 8388594, leaves exactly 14 bytes up to 8388608 (8 MiB). sprite_image
    // reports a bad sprite number as -1, where the other calls give -5.
    for (auto &c : cases) {
        EXPECT_EQ(run_source(source(c.statement)), c.result) << c.statement;
        release_machine();
    }
    // Image blocks with a bad depth or rows beyond the data zone.
    struct {
        const char *block;
        int result;
    } blocks[] = {
        {"8 1 1 0 255", 1}, {"8 1 3 0 255", -1}, {"4 1 1 0 255", -1},
        {"4 1 2 0 255", 1}, {"8 2 1 0 255", -1}, {"0 0 8 0", 1},
    };
    // A row has to fill whole bytes: 4 pixels at depth 1 are 4 bits and fail, 4 pixels at depth 2
    // are 8 bits and pass. blk is the program's only data, so nothing follows it that could supply
    // the missing second row of "8 2 1 0 255".
    for (auto &b : blocks) {
        std::string s =
            std::string("data blk { ") + b.block + " }\nproc main() { sprite_image(3, blk); }\n";
        EXPECT_EQ(run_source(s), b.result) << b.block;
        release_machine();
    }
}

// The sprite area of the finished frame as a map: '#' sprite colour 1, '.' anything else.
std::string frame_map(int x0, int y0, int w, int h) {
    std::string s;
    for (int y = y0; y < y0 + h; y++) {
        for (int x = x0; x < x0 + w; x++) s += front_pixel(x, y) == 1 ? '#' : '.';
        // The line breaks let gtest show a mismatch as differing rows of the picture.
        s += '\n';
    }
    return s;
}

// Works backwards from each screen pixel to the image pixel that should cover it, for a sprite at
// (sx, sy) with the same zoom on both axes.
std::string expected_map(int x0, int y0, int w, int h, int sx, int sy, int zoom) {
    std::string s;
    for (int y = y0; y < y0 + h; y++) {
        for (int x = x0; x < x0 + w; x++) {
            int i = x - sx, j = y - sy;
            // An 8-pixel side becomes 64 at zoom 3 and 4 at zoom -1.
            int size = zoom >= 0 ? 8 << zoom : 8 >> -zoom;
            bool in = i >= 0 && j >= 0 && i < size && j < size;
            // At zoom 1, screen offset 5 shows image pixel 2; at zoom -1, offset 3 shows image
            // pixel 6, so every second pixel is skipped.
            int u = zoom >= 0 ? i >> zoom : i << -zoom, v = zoom >= 0 ? j >> zoom : j << -zoom;
            // The bounds test has to come first, since the pattern formula goes on repeating
            // outside the 8 x 8 image.
            s += in && pattern_set(u, v) ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

TEST_F(SpriteTest, ClippingAndZoom) {
    struct {
        int x, y, zoom;
    } cases[] = {
        {-3, 0, 0},  {-10, 0, 0}, {-8, 5, 0},  {636, 476, 0}, {640, 10, 0},  {100, -5, 0},
        {20, 20, 1}, {20, 20, 2}, {-7, -7, 1}, {30, 30, -1},  {630, 470, 3},
    };
    // Positions -8 and 640 are the first ones fully off the left and right edges. At (636, 476) a
    // 4 x 4 corner stays visible, and at (630, 470) with zoom 3 a 10 x 10 corner of 64 x 64.
    for (auto &c : cases) {
        char body[256];
        std::snprintf(body, sizeof body,
                      "sprite_image(7, pat); sprite_color(7, 1); sprite_pos(7, %d, %d);"
                      " sprite_zoom(7, %d, %d); sprite_on(7, 1); sync();",
                      c.x, c.y, c.zoom, c.zoom);
        ASSERT_EQ(run_source(source(body)), 1) << body;
        // The window starts 4 pixels before the sprite where the screen allows, so stray pixels on
        // that side show up too. For x = 640 it starts at 635 and is 5 wide. Its 80 pixels hold
        // the margin and the largest sprite, 4 + 64.
        int x0 = std::max(0, std::min(c.x, 639) - 4), y0 = std::max(0, std::min(c.y, 479) - 4);
        int w = std::min(80, 640 - x0), h = std::min(80, 480 - y0);
        EXPECT_EQ(frame_map(x0, y0, w, h), expected_map(x0, y0, w, h, c.x, c.y, c.zoom)) << body;
        release_machine();
    }
    // zoom -8 makes any image below 256 pixels vanish; the background stays white.
    ASSERT_EQ(run_source(source("sprite_image(0, full); sprite_color(0, 1); sprite_zoom(0, -8, -8);"
                                " sprite_on(0, 1); sync();")),
              1);
    // The sprite was never positioned and so sits at the origin. Every pixel of full is set, so
    // anything drawn here would read 1.
    EXPECT_EQ(front_pixel(0, 0), 15);
}

TEST_F(SpriteTest, DrawingOrderAndCollisions) {
    // Sprites 5 and 9 overlap: 5 is drawn on top and sees 9; 9 sees nothing.
    ASSERT_EQ(
        run_source(source(
            "sprite_image(5, full); sprite_image(9, full); sprite_color(5, 1);"
            " sprite_color(9, 2); sprite_pos(5, 10, 10); sprite_pos(9, 14, 14);"
            " sprite_on(5, 1); sprite_on(9, 1); sync();"
            " c1 = sprite_collision(5); c2 = sprite_collision(9); c3 = sprite_collision(0);")),
        1);
    EXPECT_EQ(global(0), 9);
    EXPECT_EQ(global(1), 0);
    EXPECT_EQ(global(2), 0);
    // Sprite 5 covers 10 to 17 and sprite 9 covers 14 to 21 on both axes, so (15, 15) lies in both
    // and (20, 20) in sprite 9 alone.
    EXPECT_EQ(front_pixel(15, 15), 1);
    EXPECT_EQ(front_pixel(20, 20), 2);
    release_machine();
    // Over solid background 220 the background wins over sprite 100; sprite 0 never marks.
    ASSERT_EQ(run_source(source("paper(220); fill(0, 0, 2, 2, 32);"
                                " sprite_image(50, full); sprite_image(100, full);"
                                " sprite_image(0, full); sprite_pos(50, 28, 28);"
                                " sprite_pos(100, 30, 30); sprite_pos(0, 200, 200);"
                                " sprite_pos(1, 202, 202); sprite_image(1, full);"
                                " sprite_on(50, 1); sprite_on(100, 1); sprite_on(0, 1);"
                                " sprite_on(1, 1); sync();"
                                " c1 = sprite_collision(50); c2 = sprite_collision(100);"
                                " c3 = sprite_collision(1);")),
              1);
    // The fill paints pixels 0 to 31 each way, which both sprites touch. Sprite 50 also overlaps
    // sprite 100 from 30 to 35, yet reports 220.
    EXPECT_EQ(global(0), 220);
    EXPECT_EQ(global(1), 220);
    // Sprite 1 does overlap sprite 0, at 202 to 207, but 0 is also the value for no collision.
    EXPECT_EQ(global(2), 0);
    release_machine();
    // A sprite that is switched off reads 0 after the next frame.
    ASSERT_EQ(
        run_source(source("sprite_image(5, full); sprite_image(9, full);"
                          " sprite_on(5, 1); sprite_on(9, 1); sync(); c1 = sprite_collision(5);"
                          " sprite_on(9, 0); sync(); c2 = sprite_collision(5);")),
        1);
    // Neither sprite is positioned, so they cover each other completely. c2 again reads sprite 5,
    // which is still on but has lost its partner by the second sync().
    EXPECT_EQ(global(0), 9);
    EXPECT_EQ(global(1), 0);
}

TEST_F(SpriteTest, ColourTablesAndDepths) {
    std::string g = "image four (8 * 1, 4 colors) { \"  1122XX\" }\n"
                    "image sixteen (8 * 1, 16 colors) { \" 19ADEX \" }\n"
                    "image bytes (4 * 1, 256 colors) { \"  10D0FF\" }\n"
                    "data cols { 101 102 103 104 105 106 107 108 109 110 111 112 113 114 }\n";
    // The poke comes after sprite_image and still shows, so the table is read when the frame is
    // drawn, not when the image is assigned.
    ASSERT_EQ(run_source(g + "proc main() { sprite_image(1, four, cols); sprite_color(1, 7);"
                             " sprite_image(2, sixteen, cols); sprite_color(2, 8);"
                             " sprite_image(3, bytes); sprite_pos(2, 0, 1); sprite_pos(3, 0, 2);"
                             " sprite_on(1, 1); sprite_on(2, 1); sprite_on(3, 1);"
                             " poke(cols + 1, 42); sync(); }\n"),
              1);
    // Pixel value n takes table byte n - 1: 1 gives 101 and 2 gives the poked 42. X takes the
    // sprite_color value 7, and blanks leave the background 15.
    const uint8_t row0[8] = {15, 15, 101, 101, 42, 42, 7, 7};
    // At 4 bits the table serves values 1 to 14, hence its 14 bytes: 9 gives 109 and E gives the
    // last one, 114.
    const uint8_t row1[8] = {15, 101, 109, 110, 113, 114, 8, 15};
    // At 8 bits two hex digits make one pixel and are the colour itself, with no table involved.
    const uint8_t row2[4] = {15, 0x10, 0xD0, 0xFF};
    for (int x = 0; x < 8; x++) EXPECT_EQ(front_pixel(x, 0), row0[x]) << x;
    for (int x = 0; x < 8; x++) EXPECT_EQ(front_pixel(x, 1), row1[x]) << x;
    for (int x = 0; x < 4; x++) EXPECT_EQ(front_pixel(x, 2), row2[x]) << x;
}

} // namespace
