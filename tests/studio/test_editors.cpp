// The studio as a user drives it: `run --edit` with --input scripts of mouse and key events
// (headless, and once in a window of the X server), the saved source read back byte by byte
// (only the edited declaration may differ), compiled and run by `run` again, and its picture
// checked in the screenshot; the image text against pixeltext's for the same picture; the
// budget against the .run files the compiler writes for every example.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "console/studio/source_text.h"
#include "console/studio/studio_run.h"
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
const std::string PIXELTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/pixeltext/pixeltext";

// The studio's screen: the image canvas at (144, 48) with 16-pixel cells for an 8 x 8 image,
// the palette's 20-pixel swatches from (544, 48), the map view at (144, 48) with cells of the
// tile width, the tile sheet's 16-pixel cells from (544, 48), the list's rows from row 3.
int canvas(int pixel) {
    return 144 + pixel * 16 + 8;
}
int canvas_y(int pixel) {
    return 48 + pixel * 16 + 8;
}

// A script's mouse line at canvas pixel (x, y) with button b.
std::string at(int x, int y, int b) {
    return "mouse " + std::to_string(canvas(x)) + " " + std::to_string(canvas_y(y)) + " " +
           std::to_string(b) + "\n";
}

const std::string BALL_BLANK = "image ball (8 * 8, 16 colors)\n{\n" +
                               [] {
                                   std::string rows;
                                   for (int i = 0; i < 16; i++) rows += "  \"        \"\n";
                                   return rows;
                               }() +
                               "}";
// Before and after the image: a comment, a variable, blocks, a routine, odd spacing and a
// line without its end, all of which must come back byte for byte.
const std::string HEAD = "// A test source: its bytes outside the edited declaration stay.\n"
                         "var x;\n\n";
const std::string TAIL = "\n\ndata pal { 23 55 80 100 120 140 160 180 200 210 220 230 240 250 }\n"
                         "data room {  6 4   0 0 1 0 0 0\t0 0 1 0 0 0  0 0 1 0 0 0  0 0 1 0 0 0 }\n"
                         "proc main() {\n"
                         "  screen(640, 480);\n"
                         "  ink(23);\n"
                         "  draw_image(0, 0, ball, pal);\n"
                         "  draw_map(room, ball, 0, 0, 6, 4, 100, 0, pal);\n"
                         "  while (1) sync();  // keep the picture\n"
                         "}";

class Studio : public ::testing::Test {
  protected:
    SCRATCH scratch{"studio-test"};
    void SetUp() override {
        ASSERT_FALSE(scratch.dir.empty());
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        // The studio notes every source it opens as recent, and runs keep saved memory: both in
        // the scratch folder, not the user's.
        setenv("XDG_DATA_HOME", scratch.path("data").c_str(), 1);
    }
    // Edits source (written as art.txt) with the script, in a window when windowed: the saved
    // file's text.
    std::string edit(const std::string &source, const std::string &script, int frames,
                     bool windowed = false) {
        std::string path = scratch.file("art.txt", source);
        std::string input = scratch.file("edit.in", script);
        std::vector<std::string> args = {RUN, "--edit", "--fast", "--frames=" + std::to_string(frames),
                                         "--input=" + input,
                                         "--screenshot=" + scratch.path("studio.png")};
        if (!windowed) args.insert(args.begin() + 1, "--headless");
        args.push_back(path);
        PROGRAM_RUN how;
        how.display = windowed;
        PROGRAM_RESULT r = run_program(args, how);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(path);
    }
    // Compiles and runs a source, gives its screenshot.
    RGB_PICTURE shoot(const std::string &source) {
        std::string path = scratch.file("shown.txt", source);
        PROGRAM_RUN how;
        how.display = false;
        PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", "--frames=3",
                                        "--screenshot=" + scratch.path("shown.png"), path},
                                       how);
        EXPECT_EQ(r.status, 0) << r.err;
        RGB_PICTURE p;
        EXPECT_TRUE(read_png(scratch.path("shown.png"), &p));
        return p;
    }
};

const uint32_t INK = 0xFF0000;   // colour 23, the application's ink
const uint32_t TABLE2 = 0x0000FF; // colour 55, pal's second entry (pixel value 2)

// Line tool from (1, 1) to (6, 1) in the ink, colour 2 from the palette, flood fill at (0, 5),
// undo and redo of the fill, Ctrl+S.
const std::string LINE_AND_FILL = "2 down l\n3 up l\n"
                                  "4 mouse " + std::to_string(canvas(1)) + " " +
                                  std::to_string(canvas_y(1)) + " 1\n"
                                  "5 mouse " + std::to_string(canvas(6)) + " " +
                                  std::to_string(canvas_y(1)) + " 1\n"
                                  "6 mouse " + std::to_string(canvas(6)) + " " +
                                  std::to_string(canvas_y(1)) + " 0\n"
                                  "7 down f\n8 up f\n"
                                  "9 mouse 590 52 1\n10 mouse 590 52 0\n"
                                  "11 mouse " + std::to_string(canvas(0)) + " " +
                                  std::to_string(canvas_y(5)) + " 1\n"
                                  "12 mouse " + std::to_string(canvas(0)) + " " +
                                  std::to_string(canvas_y(5)) + " 0\n"
                                  "13 down control\n14 down z\n15 up z\n16 down y\n17 up y\n"
                                  "18 up control\n"
                                  "19 down control\n20 down s\n21 up s\n22 up control\n";

std::string filled_ball() {
    std::string rows;
    for (int y = 0; y < 16; y++)
        rows += y == 1 ? "  \"2XXXXXX2\"\n" : y < 8 ? "  \"22222222\"\n" : "  \"        \"\n";
    return "image ball (8 * 8, 16 colors)\n{\n" + rows + "}";
}

void expect_drawn_ball(const RGB_PICTURE &p) {
    ASSERT_GE(p.width, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(p.at(x, y), y == 1 && x >= 1 && x <= 6 ? INK : TABLE2) << x << ", " << y;
}

TEST_F(Studio, ImageLineFillUndoRedoSave) {
    std::string saved = edit(HEAD + BALL_BLANK + TAIL, LINE_AND_FILL, 25);
    EXPECT_EQ(saved, HEAD + filled_ball() + TAIL);
    expect_drawn_ball(shoot(saved));
}

// The same session in a window of the X server: the studio's frames go through the window.
TEST_F(Studio, ImageEditedInAWindow) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (run the tests under xvfb-run)";
    std::string saved = edit(HEAD + BALL_BLANK + TAIL, LINE_AND_FILL, 25, true);
    EXPECT_EQ(saved, HEAD + filled_ball() + TAIL);
}

// Select, copy, move and paste: a dot at (0, 0), the 2 x 2 selection around it copied, dragged
// to (3, 3) (the place it leaves becomes transparent), and pasted again at a new selection at
// (5, 5).
TEST_F(Studio, ImageSelectionMoveCopyPaste) {
    std::string script = "2 " + at(0, 0, 1) + "3 " + at(0, 0, 0) + "4 down s\n5 up s\n" +
                         "6 " + at(0, 0, 1) + "7 " + at(1, 1, 1) + "8 " + at(1, 1, 0) +
                         "9 down control\n10 down c\n11 up c\n12 up control\n" +
                         "13 " + at(0, 0, 1) + "14 " + at(3, 3, 1) + "15 " + at(3, 3, 0) +
                         "16 " + at(5, 5, 1) + "17 " + at(5, 5, 0) +
                         "18 down control\n19 down v\n20 up v\n21 down s\n22 up s\n"
                         "23 up control\n";
    std::string saved = edit(HEAD + BALL_BLANK + TAIL, script, 26);
    std::string rows;
    for (int y = 0; y < 16; y++)
        rows += y == 3 ? "  \"   X    \"\n" : y == 5 ? "  \"     X  \"\n" : "  \"        \"\n";
    EXPECT_EQ(saved, HEAD + "image ball (8 * 8, 16 colors)\n{\n" + rows + "}" + TAIL);
}

// A move leaves the clipboard as Ctrl+C made it: a dot's 2 x 2 copied at (0, 0), another
// selection (a dot at its lower right) moved down by 3, then the paste at (3, 5) is the copy.
TEST_F(Studio, ImageMoveKeepsTheClipboard) {
    std::string script = "2 " + at(0, 0, 1) + "3 " + at(0, 0, 0) + "4 " + at(7, 1, 1) + "5 " +
                         at(7, 1, 0) + "6 down s\n7 up s\n" + "8 " + at(0, 0, 1) + "9 " +
                         at(1, 1, 1) + "10 " + at(1, 1, 0) +
                         "11 down control\n12 down c\n13 up c\n14 up control\n" + "15 " +
                         at(6, 0, 1) + "16 " + at(7, 1, 1) + "17 " + at(7, 1, 0) + "18 " +
                         at(6, 0, 1) + "19 " + at(6, 3, 1) + "20 " + at(6, 3, 0) + "21 " +
                         at(3, 5, 1) + "22 " + at(3, 5, 0) +
                         "23 down control\n24 down v\n25 up v\n26 down s\n27 up s\n"
                         "28 up control\n";
    std::string saved = edit(HEAD + BALL_BLANK + TAIL, script, 31);
    std::string rows;
    for (int y = 0; y < 16; y++)
        rows += y == 0   ? "  \"X       \"\n"
                : y == 4 ? "  \"       X\"\n"
                : y == 5 ? "  \"   X    \"\n"
                         : "  \"        \"\n";
    EXPECT_EQ(saved, HEAD + "image ball (8 * 8, 16 colors)\n{\n" + rows + "}" + TAIL);
}

// The image made narrower (Shift+Left) while a move of the selection is held: the move ends
// where it is and the rest of the picture keeps its place (the pixels saved at the press, rows
// of the old width, were once copied back over the narrower frame).
TEST_F(Studio, ImageResizedDuringAMove) {
    std::string script =
        "2 " + at(0, 0, 1) + "3 " + at(0, 0, 0) + "4 " + at(5, 3, 1) + "5 " + at(5, 3, 0) +
        "6 down s\n7 up s\n" + "8 " + at(0, 0, 1) + "9 " + at(1, 1, 1) + "10 " + at(1, 1, 0) +
        "11 " + at(0, 0, 1) + "12 down shift\n13 down left\n14 up left\n15 up shift\n16 " +
        at(2, 2, 1) + "17 " + at(2, 2, 0) + "18 down control\n19 down s\n20 up s\n21 up control\n";
    std::string saved = edit(HEAD + BALL_BLANK + TAIL, script, 24);
    std::string rows;
    for (int y = 0; y < 16; y++)
        rows += y == 0 ? "  \"X      \"\n" : y == 3 ? "  \"     X \"\n" : "  \"       \"\n";
    EXPECT_EQ(saved, HEAD + "image ball (7 * 8, 16 colors)\n{\n" + rows + "}" + TAIL);
}

// The map: picked from the list, tile 1 from the sheet, a painted stroke over two cells, a
// flood fill of the right half, undo and redo of the fill, Ctrl+S; the map comes back as a
// grid and draws those cells (frame 1 of the ball is solid ink, frame 0 empty).
TEST_F(Studio, MapPaintFillUndoRedoSave) {
    std::string ball = "image ball (8 * 8, 16 colors)\n{\n";
    for (int i = 0; i < 16; i++) ball += i < 8 ? "  \"        \"\n" : "  \"XXXXXXXX\"\n";
    ball += "}";
    // Cells of 8 pixels from (144, 48): cell (x, y) at 148 + 8 x, 52 + 8 y.
    std::string script = "2 mouse 20 36 1\n3 mouse 20 36 0\n"  // the list's second row: room
                         "4 mouse 564 52 1\n5 mouse 564 52 0\n" // tile 1
                         "6 mouse 148 52 1\n7 mouse 156 52 1\n8 mouse 156 52 0\n"
                         "9 down f\n10 up f\n"
                         "11 mouse 180 60 1\n12 mouse 180 60 0\n"
                         "13 down control\n14 down z\n15 up z\n16 down y\n17 up y\n"
                         "18 up control\n"
                         "19 down control\n20 down s\n21 up s\n22 up control\n";
    std::string source = HEAD + ball + TAIL;
    std::string saved = edit(source, script, 25);
    const std::string old_room =
        "data room {  6 4   0 0 1 0 0 0\t0 0 1 0 0 0  0 0 1 0 0 0  0 0 1 0 0 0 }";
    const std::string new_room = "data room {\n  6 4\n  1 1 1 1 1 1\n  0 0 1 1 1 1\n"
                                 "  0 0 1 1 1 1\n  0 0 1 1 1 1\n}";
    size_t at = source.find(old_room);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(saved, source.substr(0, at) + new_room + source.substr(at + old_room.size()));
    RGB_PICTURE p = shoot(saved);
    const int cells[4][6] = {{1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(p.at(100 + 8 * x + 4, 8 * y + 4) == INK, cells[y][x] == 1) << x << ", " << y;
}

// The map's select tool: the wall's top two cells selected, dragged two cells right, copied
// and pasted at the left edge.
TEST_F(Studio, MapSelectionMoves) {
    std::string ball = "image ball (8 * 8, 16 colors)\n{\n";
    for (int i = 0; i < 16; i++) ball += i < 8 ? "  \"        \"\n" : "  \"XXXXXXXX\"\n";
    ball += "}";
    auto cell = [](int x, int y, int b) {
        return "mouse " + std::to_string(148 + 8 * x) + " " + std::to_string(52 + 8 * y) + " " +
               std::to_string(b) + "\n";
    };
    std::string script = "2 mouse 20 36 1\n3 mouse 20 36 0\n4 down s\n5 up s\n" +
                         ("6 " + cell(2, 0, 1)) + "7 " + cell(2, 1, 1) + "8 " + cell(2, 1, 0) +
                         "9 " + cell(2, 0, 1) + "10 " + cell(4, 0, 1) + "11 " + cell(4, 0, 0) +
                         // copied, a new one-cell selection at (0, 2), pasted there
                         "12 down control\n13 down c\n14 up c\n15 up control\n" +
                         "16 " + cell(0, 2, 1) + "17 " + cell(0, 2, 0) +
                         "18 down control\n19 down v\n20 up v\n21 down s\n22 up s\n"
                         "23 up control\n";
    std::string saved = edit(HEAD + ball + TAIL, script, 26);
    EXPECT_NE(saved.find("data room {\n  6 4\n  0 0 0 0 1 0\n  0 0 0 0 1 0\n"
                         "  1 0 1 0 0 0\n  1 0 1 0 0 0\n}"),
              std::string::npos)
        << saved;
}

// A 256-colour picture through pixeltext, edited (a pencil dot, undone) and saved: the studio
// writes the very text pixeltext wrote.
TEST_F(Studio, SavedImageIsPixeltextsText) {
    ASSERT_EQ(run_program({"convert", "-size", "12x10", "gradient:orange-navy",
                           scratch.path("pic.png")})
                  .status,
              0);
    PROGRAM_RUN quiet;
    quiet.display = false;
    PROGRAM_RESULT converted =
        run_program({PIXELTEXT, "--headless", "--name=pic", "-o", "-", scratch.path("pic.png")},
                    quiet);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string text = converted.out; // "\nimage pic ... }\n\n\n"
    ASSERT_EQ(text.substr(0, 7), "\nimage ");
    std::string declaration = text.substr(1, text.rfind('}'));
    // A line that the compiler reads back as the same rows: the pixeltext picture with ugly
    // hex digits in lower case.
    std::string lower = declaration;
    for (size_t i = declaration.find('{'); i < lower.size(); i++)
        lower[i] = char(std::tolower((unsigned char)lower[i]));
    std::string source = "var x;\n" + lower + "\nproc main() {\n}\n";
    // The canvas zoom for 12 x 10 is 16 (392 / 12 = 32, at most 16).
    std::string script = "2 mouse 152 56 1\n3 mouse 152 56 0\n"
                         "4 down control\n5 down z\n6 up z\n7 down s\n8 up s\n9 up control\n";
    std::string saved = edit(source, script, 12);
    EXPECT_EQ(saved, "var x;\n" + declaration + "\nproc main() {\n}\n");
}

// F5 runs the source as it stands in the studio (its own bot event says so) and the studio
// comes back when the application ends, with the edit still there to save; the script's frames
// count on through both.
TEST_F(Studio, RunsTheApplicationAndComesBack) {
    std::string source = HEAD + BALL_BLANK +
                         "\nproc main() {\n  bot_event(\"ran \" + str$(peek(ball + 4)));\n}\n";
    std::string path = scratch.file("art.txt", source);
    std::string input = scratch.file(
        "edit.in", "2 mouse " + std::to_string(canvas(0)) + " " + std::to_string(canvas_y(0)) +
                       " 1\n3 mouse 0 0 0\n4 down f5\n5 up f5\n"
                       "8 down control\n9 down s\n10 up s\n11 up control\n");
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT r = run_program({RUN, "--edit", "--headless", "--fast", "--bot-stdio",
                                    "--frames=14", "--input=" + input, path},
                                   how);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran 240\n"); // the dot (value 15, the high half of the first byte) ran
    std::string saved = read_file(path);
    EXPECT_NE(saved, source);
    EXPECT_NE(saved.find("  \"X       \"\n"), std::string::npos) << saved;
}

// `run` without a file, with a display: the start screen lists the examples; "edit" on the
// first copies it into ~/Console and opens it in the studio, which notes it as recent; "new"
// makes a source from the template there.
TEST_F(Studio, StartScreenOpensAnExample) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (run the tests under xvfb-run)";
    std::string home = scratch.path("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    PROGRAM_RUN how;
    how.environment = {"HOME=" + home, "XDG_DATA_HOME=", "CONSOLE_EXAMPLES="};
    // The first example's "edit" at row 7, column 18; then the start screen again is not
    // shown: the studio has the copy open.
    std::string input = scratch.file("start.in", "3 mouse 152 60 1\n4 mouse 152 60 0\n");
    PROGRAM_RESULT r = run_program({RUN, "--fast", "--frames=8", "--input=" + input,
                                    "--screenshot=" + scratch.path("start.png")},
                                   how);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string first = "breakout.txt"; // the examples in name order
    EXPECT_EQ(read_file(home + "/Console/" + first),
              read_file(std::string(CONSOLE_SOURCE_DIR) + "/examples/" + first));
    EXPECT_EQ(read_file(home + "/.local/share/console/recent-sources"),
              home + "/Console/" + first + "\n");
    // The studio's title row names the source now.
    RGB_PICTURE p;
    ASSERT_TRUE(read_png(scratch.path("start.png"), &p));
    EXPECT_EQ(p.width, 640);
    // "new": a source from the template that compiles and runs.
    input = scratch.file("new.in", "3 mouse 400 404 1\n4 mouse 400 404 0\n");
    r = run_program({RUN, "--fast", "--frames=8", "--input=" + input}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string made = home + "/Console/new1.txt";
    ASSERT_FALSE(read_file(made).empty());
    PROGRAM_RUN headless;
    headless.display = false;
    r = run_program({RUN, "--headless", "--fast", "--frames=3", made}, headless);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The studio reads a declaration's bytes as the compiler stores them: decimal and
// hexadecimal numbers, strings, any blanks between them; the program's own peeks are the oracle.
TEST_F(Studio, ReadsDeclarationsAsTheCompilerStoresThem) {
    const std::vector<std::string> blocks = {
        "data a { 1 2 255 0 }",
        "data b { 0x1F 0XfF 0x00 0xa }",
        "data c {\n  \"AB\" 7\t0x41\n  \"\" 9 }",
        "data d { 2 2  0x1 2 3 0x04 }", // a map, written in hexadecimal
    };
    std::string source;
    const char *names = "abcd";
    for (const std::string &b : blocks) source += b + "\n";
    source += "image pic (0x3 * 2, 0x4 colors) { \"12X\" \"  1\" }\n";
    // Each block's bytes up to the next block's start (blocks lie one after another).
    std::string main = "proc main() {\n  var i, s$;\n";
    for (size_t k = 0; k + 1 < blocks.size(); k++)
        main += std::string("  s$ = \"\";\n  for (i = ") + names[k] + "; i < " + names[k + 1] +
                "; i = i + 1) s$ = s$ + str$(peek(i)) + \" \";\n  bot_event(s$);\n";
    main += "  s$ = \"\";\n  for (i = d; i < pic; i = i + 1) s$ = s$ + str$(peek(i)) + \" \";\n"
            "  bot_event(s$);\n}\n";
    std::string path = scratch.file("blocks.txt", source + main);
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", "--bot-stdio", path}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<DECLARATION> found = find_declarations(read_file(path));
    ASSERT_EQ(found.size(), blocks.size() + 1);
    std::string read;
    for (size_t k = 0; k < blocks.size(); k++) {
        for (uint8_t b : found[k].bytes) read += std::to_string(b) + " ";
        read += "\n";
    }
    EXPECT_EQ(read, r.out);
    EXPECT_TRUE(found[3].is_map);
    EXPECT_EQ(found[4].width, 3);
    EXPECT_EQ(found[4].height, 2);
    EXPECT_EQ(found[4].colours, 4);
}

// A game opened from the start screen and run with F5 keeps its slots where a run of that
// source keeps them, not under the start screen's name: the run after it finds them.
TEST_F(Studio, StartScreenRunsKeepTheGamesOwnSavedMemory) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (run the tests under xvfb-run)";
    std::string home = scratch.path("home"), examples = scratch.path("examples");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(examples.c_str(), 0755), 0);
    scratch.file("examples/counter.txt",
                 "proc main() {\n  bot_event(\"count \" + str$(stored(0)));\n"
                 "  store(0, stored(0) + 1);\n}\n");
    PROGRAM_RUN how;
    how.environment = {"HOME=" + home, "XDG_DATA_HOME=", "CONSOLE_EXAMPLES=" + examples};
    // "edit" on the only example, then F5: the application ends at once, the studio is back.
    std::string input =
        scratch.file("start.in", "3 mouse 152 60 1\n4 mouse 152 60 0\n6 down f5\n7 up f5\n");
    PROGRAM_RESULT r =
        run_program({RUN, "--fast", "--bot-stdio", "--frames=12", "--input=" + input}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "count 0\n");
    std::string copy = home + "/Console/counter.txt";
    ASSERT_FALSE(read_file(copy).empty());
    how.display = false;
    r = run_program({RUN, "--headless", "--fast", "--bot-stdio", copy}, how);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "count 1\n");
    // One file of saved memory, the game's.
    std::vector<std::string> files;
    if (DIR *d = opendir((home + "/.local/share/console/saved").c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("counter-", 0), 0u) << files[0];
}

// Ctrl+I imports a picture into the frame (fitted, dithered): the image saved is the one
// pixeltext --fit --dither writes for the same picture.
TEST_F(Studio, ImportIsPixeltextsFitAndDither) {
    ASSERT_EQ(run_program({"convert", "-seed", "5", "-size", "90x90", "plasma:fractal",
                           scratch.path("photo.png")})
                  .status,
              0);
    PROGRAM_RUN quiet;
    quiet.display = false;
    PROGRAM_RESULT converted =
        run_program({PIXELTEXT, "--headless", "--fit=24x24", "--dither", "--name=pic", "-o", "-",
                     scratch.path("photo.png")},
                    quiet);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string expected = converted.out.substr(1, converted.out.rfind('}'));
    std::string blank = "image pic (24 * 24, 256 colors)\n{\n";
    for (int i = 0; i < 24; i++) blank += "  \"" + std::string(48, ' ') + "\"\n";
    blank += "}";
    std::string source = "var x;\n" + blank + "\nproc main() {\n}\n";
    std::string script = "2 down control\n3 down i\n4 up i\n5 up control\n"
                         "6 type " + scratch.path("photo.png") + "\\x0D\n"
                         "8 down control\n9 down s\n10 up s\n11 up control\n";
    std::string saved = edit(source, script, 14);
    EXPECT_EQ(saved, "var x;\n" + expected + "\nproc main() {\n}\n");
}

// A source changed on disk while it is edited is never overwritten silently: Ctrl+S then asks,
// R reloads the file as it is now (the edit given up), K saves the edit over it. The change is
// made once the studio has read the file (its close, seen by inotify), long before the paced
// run's frame 30, when Ctrl+S comes.
TEST_F(Studio, SourceChangedOnDiskIsNotOverwritten) {
    const std::string source = HEAD + BALL_BLANK + TAIL, changed = source + "\n// changed\n";
    for (char answer : {'r', 'k'}) {
        SCOPED_TRACE(answer);
        std::string path = scratch.file("art.txt", source);
        std::string input = scratch.file(
            "edit.in", "5 mouse " + std::to_string(canvas(0)) + " " + std::to_string(canvas_y(0)) +
                           " 1\n6 mouse 0 0 0\n30 down control\n31 down s\n32 up s\n"
                           "33 up control\n40 down " + std::string(1, answer) + "\n41 up " +
                           std::string(1, answer) + "\n");
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE), 0);
        PROGRAM_RUN how;
        how.display = false;
        STARTED_PROGRAM p = start_program({RUN, "--edit", "--headless", "--frames=50",
                                           "--input=" + input, path},
                                          how);
        char events[4096];
        ASSERT_GT(read(watch, events, sizeof events), 0); // the studio has read the source
        close(watch);
        ASSERT_TRUE(write_file(path, changed));
        PROGRAM_RESULT r = wait_program(&p);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string after = read_file(path);
        if (answer == 'r') {
            EXPECT_EQ(after, changed);
        } else {
            EXPECT_NE(after.find("  \"X       \"\n"), std::string::npos) << after;
            EXPECT_EQ(after.find("// changed"), std::string::npos);
        }
    }
}

// The figure the studio shows is the length of the .run file the compiler writes.
TEST_F(Studio, BudgetIsTheRunFileSize) {
    DIR *d = opendir((std::string(CONSOLE_SOURCE_DIR) + "/examples").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
    }
    closedir(d);
    ASSERT_GE(names.size(), 10u);
    for (const std::string &name : names) {
        std::string path = scratch.file(name, read_file(std::string(CONSOLE_SOURCE_DIR) +
                                                        "/examples/" + name));
        std::string why;
        long budget = studio_run_size(path.c_str(), &why);
        PROGRAM_RUN how;
        how.display = false;
        PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", "--frames=1", path}, how);
        ASSERT_EQ(r.status, 0) << name << r.err;
        std::string run_file = read_file(path.substr(0, path.size() - 4) + ".run");
        EXPECT_EQ(budget, long(run_file.size())) << name << " " << why;
    }
}

} // namespace
