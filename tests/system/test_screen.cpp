// The console's picture end to end: small applications run by the built `run` (headless, fast,
// a fixed number of frames) and their screenshots decoded by netpbm's pngtopnm, compared with
// the pixels the drawing rules give; the error screen, and the bot host on standard streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/lib/palette.h"
#include "tests/run/runtime/drawing_model.h"
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

struct RESULT {
    int status = -1;
    std::string out, err;
    RGB_PICTURE picture;
};

class Screen : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("screen-test");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }

    // Runs source headless (fast unless paced) for the given frames, decodes the screenshot.
    RESULT run(const std::string &source, int frames, const std::vector<std::string> &extra = {},
               const std::string &input = "", bool paced = false) {
        std::string path = dir + "/app.txt", shot = dir + "/shot.png";
        EXPECT_TRUE(write_file(path, source));
        std::remove(shot.c_str());
        std::vector<std::string> args = {RUN, "--headless", "--frames=" + std::to_string(frames),
                                         "--screenshot=" + shot};
        if (!paced) args.push_back("--fast");
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        PROGRAM_RUN how;
        how.input = input;
        PROGRAM_RESULT ran = run_program(args, how);
        RESULT r;
        r.status = ran.status;
        r.out = ran.out;
        r.err = ran.err;
        if (access(shot.c_str(), R_OK) == 0) {
            EXPECT_TRUE(read_png(shot, &r.picture));
        }
        return r;
    }
};

const uint32_t WHITE = 0xFFFFFF, BLACK = 0x000000, RED = 0xFF0000, BLUE = 0x0000FF;

// A palette entry (red | green << 8 | blue << 16) as a screenshot pixel, 0xRRGGBB.
uint32_t rgb_of(uint32_t entry) {
    return (entry & 0xFF) << 16 | (entry & 0xFF00) | entry >> 16;
}

// The eight rows of an 8 x 8 cell at (x, y) as bytes: a bit for every pixel of colour ink.
std::vector<int> rows_of(const RGB_PICTURE &p, int x, int y, uint32_t ink, int scale = 1) {
    std::vector<int> rows;
    for (int r = 0; r < 8; r++) {
        int bits = 0;
        for (int c = 0; c < 8; c++) bits = bits << 1 | (p.at(x + c * scale, y + r * scale) == ink);
        rows.push_back(bits);
    }
    return rows;
}

const std::string KEEP = "  while (1) sync();\n}\n";

TEST_F(Screen, QuotedGlyphRows) {
    RESULT r = run("proc main() {\n  screen(64, 16); font(8, 8); print(\"A0\"); at(0, 1);"
                   " print(chr$(0));\n" +
                       KEEP,
                   2);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.picture.width, 64);
    ASSERT_EQ(r.picture.height, 16);
    EXPECT_EQ(rows_of(r.picture, 0, 0, BLACK),
              (std::vector<int>{0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00}));
    EXPECT_EQ(rows_of(r.picture, 8, 0, BLACK),
              (std::vector<int>{0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00}));
    EXPECT_EQ(rows_of(r.picture, 0, 8, BLACK),
              (std::vector<int>{0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}));
    EXPECT_EQ(r.picture.at(20, 4), WHITE);
}

TEST_F(Screen, FillBlitAndScroll) {
    // fill clipped at the left edge; blit copying a row down over itself; a scrolled row.
    RESULT r = run("proc main() {\n  screen(640, 96); ink(23); fill(-2, 0, 5, 1, 65);\n"
                   "  blit(0, 0, 10, 1, 1, 1);\n"
                   "  font(8, 8); at(1, 10); ink(55); print(\"A\"); scroll(10, 8, 0);\n" +
                       KEEP,
                   2);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.picture.height, 96);
    std::vector<int> a16 = rows_of(r.picture, 0, 0, RED, 2);
    EXPECT_EQ(a16, (std::vector<int>{0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00}));
    EXPECT_EQ(rows_of(r.picture, 32, 0, RED, 2), a16);
    EXPECT_EQ(rows_of(r.picture, 48, 0, RED, 2), std::vector<int>(8, 0)); // cell 3 untouched
    // blit: cells 0..2 of row 0 now also in cells 1..3 of row 1
    EXPECT_EQ(rows_of(r.picture, 16, 16, RED, 2), a16);
    EXPECT_EQ(rows_of(r.picture, 48, 16, RED, 2), a16);
    EXPECT_EQ(rows_of(r.picture, 0, 16, RED, 2), std::vector<int>(8, 0));
    // scroll(10, 8, 0): the glyph drawn at column 1 shows at column 0 of text row 10
    EXPECT_EQ(rows_of(r.picture, 0, 80, BLUE),
              (std::vector<int>{0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00}));
    EXPECT_EQ(rows_of(r.picture, 8, 80, BLUE), std::vector<int>(8, 0));
}

TEST_F(Screen, SpritesClipZoomAndCollide) {
    std::string full = "image full (8 * 8) {\n";
    for (int i = 0; i < 8; i++) full += "\"XXXXXXXX\"\n";
    full += "}\n";
    RESULT r = run(full +
                       "proc main() {\n  screen(320, 64);\n"
                       "  sprite_image(1, full); sprite_color(1, 23); sprite_pos(1, -3, 0);\n"
                       "  sprite_image(2, full); sprite_color(2, 55); sprite_pos(2, 40, 10);"
                       " sprite_zoom(2, 1, 1);\n"
                       "  sprite_image(5, full); sprite_color(5, 23); sprite_pos(5, 100, 10);\n"
                       "  sprite_image(9, full); sprite_color(9, 55); sprite_pos(9, 104, 14);\n"
                       "  sprite_on(1, 1); sprite_on(2, 1); sprite_on(5, 1); sprite_on(9, 1);\n"
                       "  sync();\n"
                       "  if (sprite_collision(5) == 9) { paper(39); fill(0, 3, 1, 1, 32); }\n"
                       "  if (sprite_collision(9) == 0) { paper(39); fill(1, 3, 1, 1, 32); }\n" +
                       KEEP,
                   3);
    ASSERT_EQ(r.status, 0) << r.err;
    const RGB_PICTURE &p = r.picture;
    ASSERT_EQ(p.width, 320);
    // sprite 1 at x = -3 shows its 5 rightmost columns at 0..4
    EXPECT_EQ(p.at(4, 0), RED);
    EXPECT_EQ(p.at(5, 0), WHITE);
    // sprite 2 doubled: 16 x 16 from (40, 10)
    EXPECT_EQ(p.at(40, 10), BLUE);
    EXPECT_EQ(p.at(55, 25), BLUE);
    EXPECT_EQ(p.at(56, 10), WHITE);
    EXPECT_EQ(p.at(40, 26), WHITE);
    // sprite 5 over sprite 9, and the collision markers (green cells at row 3)
    EXPECT_EQ(p.at(106, 16), RED);
    EXPECT_EQ(p.at(110, 20), BLUE);
    EXPECT_EQ(p.at(8, 56), 0x00FF00u);
    EXPECT_EQ(p.at(24, 56), 0x00FF00u);
}

TEST_F(Screen, PaletteChange) {
    RESULT r = run("proc main() {\n  screen(100, 50); sync(); sync();\n"
                   "  define_color(15, 0, 0, 0); define_color(28, 1, 2, 3); paper(28);"
                   " fill(0, 0, 1, 1, 32);\n" +
                       KEEP,
                   6);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.picture.at(50, 40), BLACK);
    EXPECT_EQ(r.picture.at(3, 3), 0x010203u);
}

TEST_F(Screen, RunTimeErrorLine) {
    RESULT r = run("var z;\nproc main() {\n  screen(200, 100); sprite_on(3, 1); print(\"x\");"
                   " sync();\n  z = 5 / z;\n}\n",
                   100);
    EXPECT_EQ(r.status, 2);
    std::string line = "error at PC=";
    ASSERT_NE(r.err.find(line), std::string::npos) << r.err;
    size_t at = r.err.find(line);
    std::string text = r.err.substr(at, r.err.find('\n', at) - at);
    // The line names the listing of the application; on stderr without the blanks that end it
    // on the screen.
    EXPECT_EQ(text.substr(text.find(" : ")), " : (division by zero) code -2 (see app.lis)");
    ASSERT_EQ(r.picture.width, 640);
    ASSERT_EQ(r.picture.height, 8);
    // Black text on colour 28 (255, 130, 130) as far as the line goes; the application's
    // own plane (white here) beyond it.
    int end = int(text.size() + 9) * 8;
    EXPECT_EQ(r.picture.at(end - 1, 0), 0xFF8282u);
    EXPECT_EQ(r.picture.at(end, 0), WHITE);
    std::vector<int> e = rows_of(r.picture, 0, 0, BLACK);
    std::vector<int> blank = rows_of(r.picture, 5 * 8, 0, BLACK); // "error" then a blank
    EXPECT_NE(e, std::vector<int>(8, 0));
    EXPECT_EQ(blank, std::vector<int>(8, 0));
    for (int x = 0; x < end; x++)
        for (int y = 0; y < 8; y++) {
            uint32_t c = r.picture.at(x, y);
            ASSERT_TRUE(c == BLACK || c == 0xFF8282u) << x << "," << y;
        }
}

TEST_F(Screen, ErrorLineKeepsBandsAndPalette) {
    // The application scrolled its top text row 8 pixels left and redefined colour 28.
    RESULT r = run("var z;\nproc main() {\n  screen(64, 64); scroll(0, 8, 0);"
                   " define_color(28, 10, 20, 30); sync();\n  z = 1 % z;\n}\n",
                   100);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.picture.height, 8);
    // "error": the first visible cell shows the second letter.
    EXPECT_EQ(rows_of(r.picture, 0, 0, BLACK), rows_of(r.picture, 8, 0, BLACK)); // "rr"
    EXPECT_EQ(r.picture.at(7, 7), 0x0A141Eu);
    EXPECT_NE(rows_of(r.picture, 0, 0, BLACK), rows_of(r.picture, 16, 0, BLACK)); // "ro"
}

// Paced, the error line is composed and shown although no instruction runs any more.
TEST_F(Screen, PacedRunTimeErrorLine) {
    RESULT r = run("var z;\nproc main() {\n  screen(200, 100); sync(); sync();\n  z = 5 / z;\n}\n",
                   1000, {}, "", true);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(division by zero) code -2"), std::string::npos) << r.err;
    ASSERT_EQ(r.picture.width, 640);
    ASSERT_EQ(r.picture.height, 8);
    // The line ends in blanks: paper colour 28 up to its end.
    size_t at = r.err.find("error at PC=");
    ASSERT_NE(at, std::string::npos);
    int end = int(r.err.find('\n', at) - at) * 8;
    EXPECT_EQ(r.picture.at(end - 1, 7), 0xFF8282u);
}

TEST_F(Screen, BotEchoOverStandardStreams) {
    RESULT r = run("var s$;\nproc main() {\n  while (1) { bot_message(s$);"
                   " if (s$ == \"quit\") return; bot_event(\"echo \" + s$); }\n}\n",
                   1000000, {"--bot-stdio"}, "one\ntwo words\n\nquit\nnever\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "echo one\necho two words\necho \n");
}

// A compiled program draws by the pixel, some shapes reaching far off the plane; every pixel
// of the screenshot is the palette colour of what the plain model of the rules gives.
TEST_F(Screen, DrawingByThePixel) {
    std::mt19937 random(17);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    MODEL model;
    std::string body;
    for (int n = 0; n < 60; n++) {
        int far = n % 6 == 0 ? 50000 : 700;
        int x = pick(-40, 680), y = pick(-40, 520), u = pick(-far, far), v = pick(-far, far);
        int r = pick(0, n % 6 == 0 ? 3000 : 120), c = pick(16, 207);
        std::string a = std::to_string(x) + ", " + std::to_string(y) + ", ";
        switch (n % 6) {
        case 0:
        case 1:
            body += "  line(" + a + std::to_string(u) + ", " + std::to_string(v) + ", ";
            model_line(model, x, y, u, v, c);
            break;
        case 2:
            body += "  circle(" + a + std::to_string(r) + ", ";
            model_round(model, x, y, r, c, false);
            break;
        case 3:
            body += "  disc(" + a + std::to_string(r / 2) + ", ";
            model_round(model, x, y, r / 2, c, true);
            break;
        case 4:
            body += "  rect(" + a + std::to_string(u / 4) + ", " + std::to_string(v / 4) + ", ";
            model_rectangle(model, x, y, u / 4, v / 4, c, false);
            break;
        default:
            body += "  box(" + a + std::to_string(u / 8) + ", " + std::to_string(v / 8) + ", ";
            model_rectangle(model, x, y, u / 8, v / 8, c, true);
            break;
        }
        body += std::to_string(c) + ");\n";
        if (n % 10 == 0) {
            body += "  plot(" + std::to_string(x) + ", " + std::to_string(y) + ", 23);\n";
            model.set(x, y, 23);
        }
    }
    RESULT shot = run("proc main() {\n  screen(640, 480);\n" + body + KEEP, 2);
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_EQ(shot.picture.width, 640);
    ASSERT_EQ(shot.picture.height, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            ASSERT_EQ(shot.picture.at(x, y),
                      rgb_of(console_palette_entry(model.pixels[size_t(y * MODEL_WIDTH + x)])))
                << x << ", " << y;
}

TEST_F(Screen, ExamplesRun) {
    for (const char *name : {"demo", "hello", "paint", "sprites"}) {
        std::string source =
            read_file(std::string(CONSOLE_SOURCE_DIR) + "/examples/" + name + ".txt");
        ASSERT_FALSE(source.empty()) << name;
        RESULT r = run(source, 20);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_GT(r.picture.width, 0) << name;
    }
}

} // namespace
