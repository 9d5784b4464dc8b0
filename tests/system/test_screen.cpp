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

// Every pixel of a 640 x 480 screenshot is the palette colour of the model's pixel.
void expect_model_picture(const RGB_PICTURE &picture, const MODEL &model) {
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            ASSERT_EQ(picture.at(x, y),
                      rgb_of(console_palette_entry(model.pixels[size_t(y * MODEL_WIDTH + x)])))
                << x << ", " << y;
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
    expect_model_picture(shot.picture, model);
}

// A tile set for the map test: its frames' pixel values as declared, and its declaration.
struct TILE_SET {
    int width, height, colours, frames, row_width;
    std::vector<std::vector<int>> pixels; // frame, then y * width + x
    std::vector<int> table;               // the colour table, 14 indexes
    int map_width, map_height;
    std::vector<int> cells; // row by row
};

std::string tile_declaration(const TILE_SET &t, const std::string &name) {
    const char *digits = "0123456789ABCDEX";
    std::string text = "image " + name + " (" + std::to_string(t.width) + " * " +
                       std::to_string(t.height) + ", " + std::to_string(t.colours) + " colors) {\n";
    for (const std::vector<int> &frame : t.pixels)
        for (int y = 0; y < t.height; y++) {
            text += "  \"";
            for (int x = 0; x < t.width; x++) {
                int v = frame[size_t(y * t.width + x)];
                if (t.colours == 256) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", v);
                    text += v == 0 ? "  " : hex;
                } else {
                    int highest = t.colours - 1;
                    text += v == 0 ? ' ' : v == highest ? 'X' : digits[v];
                }
            }
            text += "\"\n";
        }
    return text + "}\n";
}

// map_set, map_get and draw_map in a compiled program against a plain model: 2-, 4-, 16- and
// 256-colour tile sets (one with a row width above its width), cells run off every side of the
// map, positions off the plane, ink changes, colour tables, and cell values beyond the frames
// (the last image's frames end at the data end; a value of 255 lies beyond every set's).
TEST_F(Screen, TileMaps) {
    std::mt19937 random(74);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<TILE_SET> sets = {{8, 8, 2, 3, 8, {}, {}, 0, 0, {}},
                                  {5, 6, 4, 2, 8, {}, {}, 0, 0, {}},
                                  {16, 8, 16, 4, 16, {}, {}, 0, 0, {}},
                                  {3, 4, 256, 3, 3, {}, {}, 0, 0, {}}};
    std::string declarations, last_image;
    for (size_t s = 0; s < sets.size(); s++) {
        TILE_SET &t = sets[s];
        for (int f = 0; f < t.frames; f++) {
            std::vector<int> frame;
            for (int i = 0; i < t.width * t.height; i++)
                frame.push_back(pick(0, 2) == 0 ? 0 : t.colours == 256 ? pick(16, 255)
                                                                         : pick(1, t.colours - 1));
            t.pixels.push_back(frame);
        }
        std::string table = "data c" + std::to_string(s) + " {";
        for (int i = 0; i < 14; i++) {
            t.table.push_back(pick(16, 207));
            table += ' ';
            table += std::to_string(t.table.back());
        }
        t.map_width = pick(1, 30);
        t.map_height = pick(1, 20);
        bool last = s + 1 == sets.size();
        std::string map = "data m" + std::to_string(s) + " { " + std::to_string(t.map_width) +
                          " " + std::to_string(t.map_height);
        for (int i = 0; i < t.map_width * t.map_height; i++) {
            int v = pick(0, 9) == 0 ? 255 : pick(0, last ? t.frames + 2 : t.frames - 1);
            t.cells.push_back(v);
            map += ' ';
            map += std::to_string(v);
        }
        std::string image = tile_declaration(t, std::string("t") += std::to_string(s));
        if (last)
            last_image = image; // declared last: its frames end at the data end
        else
            declarations += image;
        declarations += table + " }\n" + map + " }\n";
    }
    declarations += last_image;

    MODEL model;
    int ink = 0; // the ink at the start
    std::string body, expected_out;
    auto stamp = [&](const TILE_SET &t, int value, int64_t x, int64_t y, bool table) {
        if (value >= t.frames) return;
        for (int j = 0; j < t.height; j++)
            for (int i = 0; i < t.width; i++) {
                int v = t.pixels[size_t(value)][size_t(j * t.width + i)];
                if (v == 0) continue;
                int c = t.colours == 256 ? v : v == t.colours - 1 ? ink : table ? t.table[size_t(v - 1)] : -1;
                ASSERT_GE(c, 0);
                model.set(x + i, y + j, c);
            }
    };
    for (int n = 0; n < 40; n++) {
        size_t s = size_t(pick(0, int(sets.size()) - 1));
        TILE_SET &t = sets[s];
        std::string m = std::string("m") += std::to_string(s);
        if (n % 5 == 0) {
            ink = pick(16, 207);
            body += "  ink(" + std::to_string(ink) + ");\n";
        }
        if (n % 4 == 1) { // a cell set, inside or outside the map, and read back
            int cx = pick(-2, t.map_width + 1), cy = pick(-2, t.map_height + 1);
            int v = pick(0, t.frames);
            body += "  map_set(" + m + ", " + std::to_string(cx) + ", " + std::to_string(cy) +
                    ", " + std::to_string(v) + ");\n";
            bool in = cx >= 0 && cy >= 0 && cx < t.map_width && cy < t.map_height;
            if (in) t.cells[size_t(cy * t.map_width + cx)] = v;
            body += "  bot_event(str$(map_get(" + m + ", " + std::to_string(cx) + ", " +
                    std::to_string(cy) + ")));\n";
            expected_out += std::to_string(in ? v : 0) + "\n";
        }
        int cx = pick(-4, t.map_width + 2), cy = pick(-4, t.map_height + 2);
        int cw = pick(-1, t.map_width + 6), ch = pick(-1, t.map_height + 6);
        int x = pick(-200, 660), y = pick(-150, 490);
        bool table = t.colours == 4 || t.colours == 16 || pick(0, 1);
        body += "  draw_map(" + m + ", t" + std::to_string(s) + ", " + std::to_string(cx) + ", " +
                std::to_string(cy) + ", " + std::to_string(cw) + ", " + std::to_string(ch) +
                ", " + std::to_string(x) + ", " + std::to_string(y) +
                (table ? ", c" + std::to_string(s) : std::string()) + ");\n";
        for (int j = 0; j < ch; j++)
            for (int i = 0; i < cw; i++) {
                int mx = cx + i, my = cy + j;
                if (mx < 0 || my < 0 || mx >= t.map_width || my >= t.map_height) continue;
                stamp(t, t.cells[size_t(my * t.map_width + mx)], x + int64_t(i) * t.row_width,
                      y + int64_t(j) * t.height, table);
            }
    }
    RESULT shot = run(declarations + "proc main() {\n  screen(640, 480);\n" + body + KEEP, 2,
                      {"--bot-stdio"});
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, expected_out);
    expect_model_picture(shot.picture, model);
}

// A map or tile image at a bad address, or a map of no width, is an index error; a cell value
// outside 0..255 is bad.
TEST_F(Screen, TileMapFaults) {
    const std::string blocks = "image t (8 * 8) { \"XXXXXXXX\" \"X      X\" \"X      X\" \"X      X\""
                               " \"X      X\" \"X      X\" \"X      X\" \"XXXXXXXX\" }\n"
                               "data m { 2 2 0 0 0 0 }\ndata flat { 0 3 0 0 0 }\n";
    struct CASE {
        const char *call, *message;
    } cases[] = {
        {"i = map_get(0, 0, 0);", "(array index out of range)"},
        {"i = map_get(flat, 0, 0);", "(array index out of range)"},
        {"i = map_get(m + 5, 0, 0);", "(array index out of range)"},
        {"map_set(m + 100000, 0, 0, 1);", "(array index out of range)"},
        {"map_set(m, 0, 0, 256);", "(bad argument)"},
        {"map_set(m, 0, 0, -1);", "(bad argument)"},
        {"draw_map(m, m + 3, 0, 0, 2, 2, 0, 0);", "(array index out of range)"},
        {"draw_map(flat, t, 0, 0, 2, 2, 0, 0);", "(array index out of range)"},
    };
    for (const CASE &c : cases) {
        RESULT r = run("var i;\n" + blocks + "proc main() {\n  " + c.call + "\n}\n", 2);
        EXPECT_NE(r.status, 0) << c.call;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.call << ": " << r.err;
    }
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
