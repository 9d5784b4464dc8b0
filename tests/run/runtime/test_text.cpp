// Text built-ins in compiled programs: font and at with their checks, the cursor rules of nl and
// print, glyph scaling between cell sizes, define_font with its block checks and colour tables,
// and the built-in font's fixed rows and character set layout.
#include <gtest/gtest.h>

#include "console/run/runtime/text.h"
#include "tests/run/runtime/program.h"

namespace {

class TextTest : public ::testing::Test {
  protected:
    void TearDown() override { release_machine(); }
};

std::string program(const std::string &body, const std::string &globals = "") {
    return globals + "proc main() {\n" + body + "\n}\n";
}

// Reads the 8 rows of an 8 x 8 cell of the plane as bytes (bit set where the pixel is ink 0).
std::vector<int> cell_rows(int column, int row, int cell = 8) {
    std::vector<int> rows;
    for (int y = 0; y < 8; y++) {
        int bits = 0;
        for (int x = 0; x < 8; x++)
            bits = bits << 1 | (plane_pixel(column * cell + x, row * cell + y) == 0);
        rows.push_back(bits);
    }
    return rows;
}

TEST_F(TextTest, ArgumentChecks) {
    struct {
        const char *statement;
        int result;
    } cases[] = {
        {"font(8, 8);", 1},
        {"font(16, 32);", 1},
        {"font(32, 8);", 1},
        {"font(4, 8);", -5},
        {"font(8, 24);", -5},
        {"font(0, 0);", -5},
        {"font(64, 64);", -5},
        {"at(0, 0);", 1},
        {"at(1000, 1000);", 1},
        {"at(-1, 0);", -5},
        {"at(0, -1);", -5},
        {"define_font(0, 255);", 1},
        {"define_font(256, 0);", -1},
        {"define_font(0, 256);", -1},
        {"define_font(-1, 0);", -1},
        {"define_font(10, 5, 0, 0);", 1},
        {"define_font(65, 65, 1);", -1},
        {"define_font(65, 65, 8000000);", -1},
        {"print(\"\");", 1},
        {"nl();", 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run_source(program(c.statement)), c.result) << c.statement;
        release_machine();
    }
}

TEST_F(TextTest, CursorRules) {
    struct {
        const char *statements;
        uint32_t column, row;
    } cases[] = {
        {"font(8, 8); at(100, 100);", 83, 63},
        {"at(100, 100);", 41, 31},
        {"at(10, 5); font(8, 8);", 20, 10},
        {"at(10, 5); font(8, 8); font(16, 16);", 10, 5},
        {"at(11, 5); font(32, 32);", 5, 2},
        {"at(3, 31); nl();", 0, 31},
        {"at(3, 7); nl();", 0, 8},
        {"font(8, 8); print(dup$(\"x\", 100));", 83, 0},
        {"at(40, 0); print(\"abc\");", 41, 0},
        {"print(\"ab\"); print(\"\");", 2, 0},
    };
    for (auto &c : cases) {
        ASSERT_EQ(run_source(program(c.statements)), 1) << c.statements;
        EXPECT_EQ(video.cursor_column, c.column) << c.statements;
        EXPECT_EQ(video.cursor_row, c.row) << c.statements;
        release_machine();
    }
}

TEST_F(TextTest, BuiltInFontRowsAndLayout) {
    const uint8_t a[8] = {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00};
    const uint8_t zero[8] = {0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00};
    const uint8_t checker[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F};
    EXPECT_EQ(0, std::memcmp(builtin_font + 8 * 65, a, 8));
    EXPECT_EQ(0, std::memcmp(builtin_font + 8 * 48, zero, 8));
    EXPECT_EQ(0, std::memcmp(builtin_font + 8 * 0, checker, 8));
    // The blank is the only empty glyph, and no two printable ASCII glyphs look the same.
    for (int g = 0; g < 256; g++) {
        bool empty = true;
        for (int y = 0; y < 8; y++) empty = empty && builtin_font[8 * g + y] == 0;
        EXPECT_EQ(empty, g == 32) << g;
    }
    for (int g = 33; g < 127; g++)
        for (int h = g + 1; h < 127; h++)
            EXPECT_NE(0, std::memcmp(builtin_font + 8 * g, builtin_font + 8 * h, 8)) << g << h;
}

TEST_F(TextTest, PrintDrawsGlyphsWithInkAndPaper) {
    // print of a byte 10 draws glyph 10; the last column takes every remaining byte.
    ASSERT_EQ(run_source(program("font(8, 8); ink(0); paper(15); print(\"A0\" + chr$(10));\n"
                                 "at(83, 1); print(\"0A\");")),
              1);
    auto rows = cell_rows(0, 0);
    for (int y = 0; y < 8; y++) EXPECT_EQ(rows[y], builtin_font[8 * 65 + y]) << y;
    rows = cell_rows(1, 0);
    for (int y = 0; y < 8; y++) EXPECT_EQ(rows[y], builtin_font[8 * 48 + y]) << y;
    rows = cell_rows(2, 0);
    for (int y = 0; y < 8; y++) EXPECT_EQ(rows[y], builtin_font[8 * 10 + y]) << y;
    rows = cell_rows(83, 1);
    for (int y = 0; y < 8; y++) EXPECT_EQ(rows[y], builtin_font[8 * 65 + y]) << y;
    EXPECT_EQ(plane_pixel(0, 0), 15); // paper
}

TEST_F(TextTest, GlyphScaling) {
    // An 8 x 8 glyph in 32 x 32 cells: every pixel repeated 4 x 4 times.
    ASSERT_EQ(run_source(program("font(32, 32); print(\"A\");")), 1);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            bool set = builtin_font[8 * 65 + y / 4] >> (7 - x / 4) & 1;
            ASSERT_EQ(plane_pixel(x, y), set ? 0 : 15) << x << "," << y;
        }
    release_machine();
    // A 32 x 32 glyph in 8 x 8 cells: every fourth pixel of every fourth row.
    std::string rows;
    for (int y = 0; y < 32; y++) {
        rows += "\"";
        for (int x = 0; x < 32; x++) rows += ((x * 3 + y * 5) % 7 < 3) ? 'X' : ' ';
        rows += "\"\n";
    }
    ASSERT_EQ(run_source(program("define_font(66, 66, big); font(8, 8); print(\"B\");",
                                 "image big (32 * 32) {\n" + rows + "}\n")),
              1);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool set = ((4 * x) * 3 + (4 * y) * 5) % 7 < 3;
            EXPECT_EQ(plane_pixel(x, y), set ? 0 : 15) << x << "," << y;
        }
}

TEST_F(TextTest, DefineFontBlocks) {
    std::string two = "image two (8 * 8) {\n";
    for (int i = 0; i < 16; i++) two += i < 8 ? "\"XXXXXXXX\"\n" : "\"X       \"\n";
    two += "}\n";
    std::string one = "image one (8 * 8) {\n";
    for (int i = 0; i < 8; i++) one += "\"XXXX    \"\n";
    one += "}\n";
    // Two glyphs from 16 rows; with only 8 rows the first is defined, then -1.
    ASSERT_EQ(run_source(program("font(8, 8); define_font(65, 66, two); print(\"AB\");", two)), 1);
    EXPECT_EQ(cell_rows(0, 0), std::vector<int>(8, 0xFF));
    EXPECT_EQ(cell_rows(1, 0), std::vector<int>(8, 0x80));
    release_machine();
    ASSERT_EQ(run_source(program("font(8, 8); define_font(65, 66, one);", one)), -1);
    EXPECT_EQ(video.glyphs[65].bitmap[0], 0xF0);
    EXPECT_EQ(video.glyphs[66].bitmap, builtin_font + 8 * 66);
    release_machine();
    // Reset restores the built-in glyphs.
    ASSERT_EQ(run_source(program("define_font(65, 65, one); define_font(0, 255);", one)), 1);
    EXPECT_EQ(video.glyphs[65].bitmap, builtin_font + 8 * 65);
    release_machine();
    // Header checks on hand-made blocks.
    struct {
        const char *block;
        int result;
    } headers[] = {
        {"8 8 1 0 1 2 3 4 5 6 7 8", 1},   {"16 8 1 0 1 2 3 4 5 6 7 8 1 2 3 4 5 6 7 8", 1},
        {"12 8 1 0 1 2 3 4 5 6 7 8", -1}, {"8 12 1 0 1 2 3 4 5 6 7 8", -1},
        {"8 8 3 0 1 2 3 4 5 6 7 8", -1},  {"8 8 0 0 1 2 3 4 5 6 7 8", -1},
        {"8 8 2 0 1 2 3 4 5 6 7 8", -1},  {"8 8 1", 1}, // header only, but first > last
    };
    for (auto &h : headers) {
        std::string globals = std::string("data blk { ") + h.block + " }\n";
        const char *call =
            std::strlen(h.block) == 5 ? "define_font(66, 65, blk);" : "define_font(65, 65, blk);";
        EXPECT_EQ(run_source(program(call, globals)), h.result) << h.block;
        release_machine();
    }
    // The colour table may lie anywhere below the last 14 bytes of memory.
    EXPECT_EQ(run_source(program("define_font(65, 65, one, 8388594);", one)), 1);
    release_machine();
    EXPECT_EQ(run_source(program("define_font(65, 65, one, 8388595);", one)), -1);
}

TEST_F(TextTest, ColourTablesAreReadWhenDrawing) {
    // A 2-bit glyph: values 0 (paper), 1, 2 (table bytes 0, 1) and 3 (ink) in each row.
    std::string globals = "image four (8 * 8, 4 colors) {\n";
    for (int i = 0; i < 8; i++) globals += "\"  1122XX\"\n";
    globals += "}\ndata cols { 100 101 0 0 0 0 0 0 0 0 0 0 0 0 }\n";
    ASSERT_EQ(run_source(program("font(8, 8); ink(7); paper(9); define_font(65, 65, four, cols);"
                                 " print(\"A\"); poke(cols, 200); print(\"A\");",
                                 globals)),
              1);
    const uint8_t first[8] = {9, 9, 100, 100, 101, 101, 7, 7};
    const uint8_t second[8] = {9, 9, 200, 200, 101, 101, 7, 7};
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(plane_pixel(x, 3), first[x]) << x;
        EXPECT_EQ(plane_pixel(8 + x, 3), second[x]) << x;
    }
}

TEST_F(TextTest, EightBitGlyphsUseTheirValues) {
    std::string globals = "image rgb (8 * 8, 256 colors) {\n";
    for (int i = 0; i < 8; i++) globals += "\"    10D0FFE001  \"\n";
    globals += "}\n";
    ASSERT_EQ(run_source(program(
                  "font(16, 8); paper(3); define_font(0, 0, rgb); fill(0, 0, 1, 1, 0);", globals)),
              1);
    const uint8_t want[16] = {3,    3,    3,    3,    0x10, 0x10, 0xD0, 0xD0,
                              0xFF, 0xFF, 0xE0, 0xE0, 0x01, 0x01, 3,    3};
    for (int x = 0; x < 16; x++) EXPECT_EQ(plane_pixel(x, 5), want[x]) << x;
}

} // namespace
