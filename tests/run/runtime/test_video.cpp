// Video built-ins run in compiled programs: argument checks and error codes, the console
// palette, screen size and alignment signals, fill clipping, blit overlap and scroll bands.
#include <gtest/gtest.h>

#include "tests/run/runtime/program.h"

namespace {

// Pairs one statement with the result its program must end with, so a refused argument and an
// accepted edge value can stand side by side in one table.
struct CODE_CASE {
    const char *statement;
    int result; // 1: normal end, else the run-time error code
};

// Each test leaves a program's machine state behind for its checks. Releasing it in TearDown also
// covers a test that an ASSERT ends early, so the next test does not inherit that state.
class VideoTest : public ::testing::Test {
  protected:
    void TearDown() override { release_machine(); }
};

// Wraps statements as the body of main. Globals have to stand before the proc, so a test that
// needs them puts them in front of the returned text, as the blit test does with its loop
// variables.
std::string program(const std::string &body) {
    return "proc main() {\n" + body + "\n}\n";
}

TEST_F(VideoTest, ArgumentChecks) {
    // Most checks come in pairs around a limit, such as justify 5 and 6 or scroll offsets 32 and
    // 33. The scroll rows also fix the order of checks: with a row off the screen (-1, 30, 100)
    // even offsets of 99 end normally, while row 29 refuses them.
    const CODE_CASE cases[] = {
        {"screen(640, 480);", 1},
        {"screen(0, 0);", 1},
        {"screen(-1, 10);", -5},
        {"screen(10, -1);", -5},
        {"justify(0);", 1},
        {"justify(5);", 1},
        {"justify(6);", -5},
        {"justify(-1);", -5},
        {"define_color(0, 0, 0, 0);", 1},
        {"define_color(255, 255, 255, 255);", 1},
        {"define_color(256, 0, 0, 0);", -5},
        {"define_color(0, -1, 0, 0);", -5},
        {"define_color(0, 0, 256, 0);", -5},
        {"define_color(0, 0, 0, 256);", -5},
        {"ink(255);", 1},
        {"ink(256);", -5},
        {"ink(-1);", -5},
        {"paper(0);", 1},
        {"paper(256);", -5},
        {"fill(-1000, -1000, 5000, 5000, 65);", 1},
        {"fill(100, 100, 1, 1, 65);", 1},
        {"blit(-50, -50, 500, 500, 3, 4);", 1},
        {"blit(0, 0, 10, 10, 1000, 1000);", 1},
        {"scroll(0, 0, 0);", 1},
        {"scroll(0, 32, 32);", 1},
        {"scroll(0, 33, 0);", -1},
        {"scroll(0, 0, 33);", -1},
        {"scroll(0, -1, 0);", -1},
        {"scroll(100, 99, 99);", 1},
        {"scroll(-1, 99, 99);", 1},
        {"scroll(30, 99, 99);", 1}, // 16-pixel cells: 30 rows on the screen
        {"scroll(29, 99, 99);", -1},
    };
    for (const CODE_CASE &c : cases) {
        EXPECT_EQ(run_source(program(c.statement)), c.result) << c.statement;
        // TearDown runs only once per test, so the loop has to release the machine itself before
        // the next program is loaded.
        release_machine();
    }
}

TEST_F(VideoTest, ConsolePalette) {
    struct {
        int index, r, g, b;
    } expected[] = {
        {0, 0, 0, 0},         {15, 255, 255, 255}, {7, 119, 119, 119},   {16, 32, 0, 0},
        {23, 255, 0, 0},      {24, 255, 26, 26},   {28, 255, 130, 130},  {31, 255, 208, 208},
        {39, 0, 255, 0},      {55, 0, 0, 255},     {64, 32, 32, 0},      {79, 255, 255, 224},
        {87, 0, 255, 255},    {103, 255, 0, 255},  {112, 32, 16, 0},     {119, 255, 128, 0},
        {127, 255, 240, 224}, {135, 0, 255, 128},  {151, 128, 0, 255},   {167, 128, 255, 0},
        {183, 0, 128, 255},   {199, 255, 0, 128},  {207, 255, 224, 240}, {208, 0, 0, 0},
        {255, 0, 0, 0},
    };
    for (auto e : expected) {
        // Red sits in the lowest byte, then green, then blue: entry 24 with 255, 26, 26 packs to
        // 0x1A1AFF.
        uint32_t want = uint32_t(e.r) | uint32_t(e.g) << 8 | uint32_t(e.b) << 16;
        EXPECT_EQ(console_palette_entry(e.index), want) << e.index;
    }
}

TEST_F(VideoTest, ScreenClampsAndSignalsEveryTime) {
    ASSERT_EQ(run_source(program("screen(800, 600); screen(800, 600);")), 1);
    int changes = 0;
    // Both calls ask for the same size, so a count of 2 shows that a repeated size is signalled
    // again, unlike a repeated justify.
    for (unsigned k : posted_signals()) changes += k == SIGNAL_SCREEN;
    EXPECT_EQ(changes, 2);
    // Starting from -1 makes sure the sizes checked below were really written by screen_size.
    int32_t w = -1, h = -1;
    screen_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    release_machine(); // the shutdown signals the runner once more
    EXPECT_EQ(posted_signals().back(), SIGNAL_END);
    screen_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // A zero width is kept as it is and does not disturb the height; only sizes above 640 x 480
    // are cut.
    ASSERT_EQ(run_source(program("screen(0, 100);")), 1);
    screen_size(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 100);
}

TEST_F(VideoTest, JustifySignalsOnlyOnChange) {
    ASSERT_TRUE(load_source(program("justify(0); justify(4); justify(4); justify(2);")));
    ASSERT_EQ(run_for(100000), 1);
    int changes = 0;
    for (unsigned k : posted_signals()) changes += k == SIGNAL_SCREEN;
    // Of the four calls only two change the value: 0 is already set at the start, the first 4
    // signals, the second 4 does not, and 2 signals again.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(video_shared.horizontal_alignment.load(), 2);
    EXPECT_EQ(video_shared.vertical_alignment.load(), 0);
}

TEST_F(VideoTest, DefineColorSetsThePalette) {
    ASSERT_TRUE(load_source(program("define_color(15, 1, 2, 3);")));
    ASSERT_EQ(run_for(100000), 1);
    EXPECT_EQ(video_shared.palette[15].load(), 0x030201u);
}

// Which 16-pixel cells of text row 0 carry the glyph of 'A' (its top row is 0x18: pixels 3, 4
// of the 8, doubled to 6..9 in a 16-pixel cell) after a fill.
std::string marked_cells(int row) {
    std::string cells;
    // One pixel per cell is enough to tell 'A' from a blank, but not from another glyph with ink
    // at that spot. The 42 cells of 16 pixels span the plane's 672 pixels.
    for (int c = 0; c < 42; c++) cells += plane_pixel(c * 16 + 6, row * 16) == 0 ? 'A' : '.';
    return cells;
}

TEST_F(VideoTest, FillClipsToTheCellGrid) {
    // The clipped part is cut off, not shifted: a fill of 5 columns from -2 covers -2 to 2 and
    // leaves three cells, and one from 40 leaves columns 40 and 41. A fill of 2 rows from -1 still
    // draws row 0.
    struct {
        const char *call;
        const char *row0;
    } cases[] = {
        {"fill(-2, 0, 5, 1, 65);", "AAA......................................."},
        {"fill(40, 0, 5, 1, 65);", "........................................AA"},
        {"fill(41, 0, 1, 1, 321);", ".........................................A"}, // low 8 bits
        {"fill(42, 0, 5, 1, 65);", ".........................................."},
        {"fill(3, 0, 0, 1, 65);", ".........................................."},
        {"fill(3, -1, 2, 1, 65);", ".........................................."},
        {"fill(3, -1, 2, 2, 65);", "...AA....................................."},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(load_source(program(c.call)));
        ASSERT_EQ(run_for(1000000), 1) << c.call;
        EXPECT_EQ(marked_cells(0), c.row0) << c.call;
        release_machine();
    }
    // The last text row of the plane (row 31) lies below the screen but is drawn.
    ASSERT_TRUE(load_source(program("fill(0, 31, 1, 5, 65);")));
    ASSERT_EQ(run_for(1000000), 1);
    // Row 31 starts at pixel row 496, past the 480 of the screen, so the check has to read the
    // plane.
    EXPECT_EQ(plane_pixel(6, 31 * 16), 0);
}

// blit with overlap either way equals a copy through a temporary buffer.
TEST_F(VideoTest, BlitOverlapBothWays) {
    struct {
        int x1, y1, w, h, x2, y2;
    } cases[] = {
        {0, 0, 10, 3, 1, 1},  {1, 1, 10, 3, 0, 0},  {0, 0, 10, 1, 0, 1},    {2, 5, 20, 6, 2, 3},
        {5, 5, 30, 20, 3, 7}, {-3, 0, 10, 4, 0, 2}, {30, 20, 40, 40, 0, 0}, {0, 0, 84, 64, 1, 1},
    };
    for (auto &c : cases) {
        // Every cell shows a different glyph in a different ink.
        std::string body =
            "font(8, 8);\n"
            "for (r = 0; r < 64; r++) for (c = 0; c < 84; c++) {"
            " ink((r * 7 + c) % 200); at(c, r); print(chr$(33 + (r * 84 + c) % 90)); }\n";
        char call[128];
        std::snprintf(call, sizeof call, "blit(%d, %d, %d, %d, %d, %d);", c.x1, c.y1, c.w, c.h,
                      c.x2, c.y2);
        ASSERT_TRUE(load_source("var r, c;\n" + program(body)));
        ASSERT_EQ(run_for(50000000), 1);
        // The first run draws only the pattern, and its plane is copied here before the release.
        // The second run draws the same pattern and then blits, so this copy is the blit's exact
        // input.
        std::vector<uint8_t> before(video_plane, video_plane + PLANE_SIZE);
        release_machine();
        ASSERT_TRUE(load_source("var r, c;\n" + program(body + call)));
        ASSERT_EQ(run_for(50000000), 1);
        // Expected: clip as the rules say, then copy through a temporary.
        int64_t x1 = c.x1, x2 = c.x2, w = c.w, y1 = c.y1, y2 = c.y2, h = c.h;
        // Clips one axis for source a and destination b together. Both starts move by the same
        // amount, so source and destination cells stay paired: -3, 0 with length 10 becomes 0, 3
        // with length 7.
        auto clip = [](int64_t &a, int64_t &b, int64_t &n, int64_t limit) {
            if (a < 0 || b < 0) {
                int64_t m = std::min(a, b);
                a -= m, b -= m, n += m;
            }
            // Tested after the shift, since moving a negative start up can push the other one past
            // the limit.
            if (a >= limit || b >= limit) return false;
            if (n >= limit - std::max(a, b)) n = limit - std::max(a, b);
            // A span lying wholly before the edge has a length of zero or less by now, and nothing
            // is copied.
            return n > 0;
        };
        std::vector<uint8_t> want = before;
        if (clip(x1, x2, w, 84) && clip(y1, y2, h, 64)) {
            // Reading from before and writing to want keeps the copy independent of direction,
            // however the two areas overlap.
            for (int64_t y = 0; y < h * 8; y++)
                for (int64_t x = 0; x < w * 8; x++)
                    want[size_t((y2 * 8 + y) * PLANE_WIDTH + x2 * 8 + x)] =
                        before[size_t((y1 * 8 + y) * PLANE_WIDTH + x1 * 8 + x)];
        }
        // Comparing the whole plane also catches pixels changed outside the destination.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), video_plane)) << call;
        release_machine();
    }
}

TEST_F(VideoTest, ScrollSetsTheBandsOfOneTextRow) {
    // Bands are 8 pixel rows high, so a text row covers cell height / 8 of them: row 1 of 16-pixel
    // cells is bands 2 and 3, and row 14 of 32-pixel cells is 56 to 59. The value is x + y * 672,
    // so offsets 3 and 2 give 1347.
    struct {
        const char *calls;
        int band, value;
    } cases[] = {
        {"font(8, 8); scroll(0, 8, 0);", 0, 8},
        {"font(8, 8); scroll(0, 8, 0);", 1, 0},
        {"scroll(1, 3, 2);", 2, 3 + 2 * 672},
        {"scroll(1, 3, 2);", 3, 3 + 2 * 672},
        {"scroll(1, 3, 2);", 4, 0},
        {"font(8, 32); scroll(14, 32, 32);", 56, 32 + 32 * 672},
        {"font(8, 32); scroll(14, 32, 32);", 59, 32 + 32 * 672},
        {"font(8, 32); scroll(14, 32, 32); scroll(14, 0, 0);", 59, 0},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(load_source(program(c.calls)));
        ASSERT_EQ(run_for(100000), 1) << c.calls; // the state stays until release_machine
        EXPECT_EQ(video.band[c.band], c.value) << c.calls;
        release_machine();
    }
}

} // namespace
