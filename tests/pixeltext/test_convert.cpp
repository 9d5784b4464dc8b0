// The picture converter: palette matching, and the image declaration text byte for byte for
// pictures made by ImageMagick and gifsicle, with the results of every failure.
#include "console/pixeltext/convert.h"
#include "tests/pixeltext/picture_support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Convert : public ::testing::Test {
  protected:
    SCRATCH scratch;
    const std::string &dir = scratch.dir;
    std::string text = scratch.path("image-conversion.txt");
    char home[4096] = "";

    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
    }
    void TearDown() override {
        if (home[0] && chdir(home) != 0) ADD_FAILURE() << "cannot return to " << home;
    }
    std::string path(const std::string &name) const { return scratch.path(name); }

    std::string make_png(const std::string &name, int width, int height,
                         const std::vector<uint8_t> &rgba) {
        std::string raw = path(name + ".rgba"), out = path(name);
        EXPECT_TRUE(write_bytes(raw, rgba));
        EXPECT_EQ(
            run_tool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                      "-depth", "8", "rgba:" + raw, "PNG32:" + out}),
            0);
        return out;
    }
};

// The converter's table is the console palette: its greys and the first and last entries of
// the ramps, and every entry is its own nearest colour (no two entries are alike).
TEST(Palette, EntriesAndNearestColours) {
    EXPECT_EQ(CONVERTER_PALETTE[0], 0x000000u);
    for (int k = 1; k < 16; k++) EXPECT_EQ(CONVERTER_PALETTE[k], 0x111111u * unsigned(k));
    EXPECT_EQ(CONVERTER_PALETTE[16], 0x200000u);
    EXPECT_EQ(CONVERTER_PALETTE[23], 0xFF0000u);
    EXPECT_EQ(CONVERTER_PALETTE[119], 0xFF8000u);
    EXPECT_EQ(CONVERTER_PALETTE[207], 0xFFE0F0u);
    for (int k = 1; k < CONVERTER_COLOURS; k++) {
        uint32_t c = CONVERTER_PALETTE[k];
        EXPECT_EQ(nearest_palette_index(int(c >> 16), int(c >> 8 & 255), int(c & 255)), k);
    }
    struct CASE {
        uint32_t colour;
        int index;
    } cases[] = {
        {0xFF0000, 0x17}, {0x00FF00, 0x27}, {0x0000FF, 0x37}, {0xFFFFFF, 0x0F},
        {0x000000, 0x10}, // 200000, 002000 and 000020 are all 32 away: the lowest wins
        {0x808080, 0x08}, {0xFF8000, 0x77}, {0x090909, 0x01}, {0x080808, 0x01},
    };
    for (const CASE &c : cases)
        EXPECT_EQ(nearest_palette_index(int(c.colour >> 16), int(c.colour >> 8 & 255),
                                        int(c.colour & 255)),
                  c.index)
            << std::hex << c.colour;
}

// The matcher gives exactly the exhaustive search's colour (nearest_palette_index) for every
// pixel of photographs (ImageMagick's rose, a plasma picture, the PNG suite), millions of
// random colours, colours either side of the midpoint of every pair of palette entries, and
// colours either side of every multiple of 8 in each channel.
TEST(Palette, MatcherGivesTheExhaustiveSearchColours) {
    PALETTE_MATCHER *matcher = new_palette_matcher();
    ASSERT_NE(matcher, nullptr);
    std::vector<uint32_t> colours;
    SCRATCH scratch;
    const std::vector<std::vector<std::string>> made = {
        {"convert", "rose:", "-resize", "280x184!", "PNG24:" + scratch.path("rose.png")},
        {"convert", "-size", "256x256", "-seed", "7", "plasma:", "PNG24:" + scratch.path("p.png")},
    };
    std::vector<std::string> pictures = {scratch.path("rose.png"), scratch.path("p.png")};
    for (const std::vector<std::string> &args : made) ASSERT_EQ(run_tool(args), 0) << args[1];
    for (const char *name : {"basn2c08.png", "basn2c16.png", "basn6a08.png", "basi2c08.png",
                             "basn3p08.png", "tbrn2c08.png", "f04n2c08.png", "s39n3p04.png"})
        pictures.push_back(std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/pngsuite/" +
                           name);
    for (const std::string &picture : pictures) {
        std::vector<PICTURE> decoded;
        ASSERT_EQ(decode_all(picture, &decoded), 0) << picture;
        size_t before = colours.size();
        for (const PICTURE &each : decoded)
            for (size_t i = 0; i + 3 < each.pixels.size(); i += 4)
                colours.push_back(uint32_t(each.pixels[i]) << 16 |
                                  uint32_t(each.pixels[i + 1]) << 8 | each.pixels[i + 2]);
        EXPECT_GT(colours.size(), before) << picture;
    }
    std::mt19937 random(15);
    for (int i = 0; i < 2000000; i++) colours.push_back(uint32_t(random()) & 0xFFFFFF);
    for (int a = 1; a < CONVERTER_COLOURS; a++)
        for (int b = a + 1; b < CONVERTER_COLOURS; b++)
            for (int step = -2; step <= 2; step++) {
                uint32_t colour = 0;
                for (int shift = 16; shift >= 0; shift -= 8) {
                    int u = int(CONVERTER_PALETTE[a] >> shift & 255);
                    int v = int(CONVERTER_PALETTE[b] >> shift & 255);
                    int middle = (u + v) / 2 + step * (v > u ? 1 : v < u ? -1 : 0);
                    colour |= uint32_t(std::clamp(middle, 0, 255)) << shift;
                }
                colours.push_back(colour);
            }
    for (int r = 0; r < 256; r++)
        for (int g = 0; g < 256; g++)
            for (int b = 0; b < 256; b++)
                if ((r + 1) % 8 < 2 && (g + 1) % 8 < 2 && (b + 1) % 8 < 2)
                    colours.push_back(uint32_t(r << 16 | g << 8 | b));
    size_t wrong = 0;
    for (uint32_t c : colours) {
        int r = int(c >> 16), g = int(c >> 8 & 255), b = int(c & 255);
        int want = nearest_palette_index(r, g, b), got = matched_palette_index(matcher, r, g, b);
        if (got != want && wrong++ < 5)
            ADD_FAILURE() << std::hex << c << ": " << got << " " << want;
    }
    EXPECT_EQ(wrong, 0u) << "of " << colours.size();
    free_palette_matcher(matcher);
}

// The example picture: opaque black, transparent, opaque white.
TEST_F(Convert, ThreeByOneExample) {
    std::string png = make_png("a.png", 3, 1, {0, 0, 0, 255, 9, 9, 9, 0, 255, 255, 255, 255});
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(convert_picture("a.png", "image-conversion.txt"), CONVERT_OK);
    EXPECT_EQ(read_file(text), "\nimage a (3 * 1, 256 colors)\n{\n  \"10  0F\"\n}\n\n\n");
}

// One picture of several rows: pure red, green, blue, white, black, grey and orange, a transparent
// pixel and an almost opaque one (both two blanks), rows in order.
TEST_F(Convert, ColoursAndTransparencyByteForByte) {
    std::vector<uint8_t> rgba = {
        255, 0,  0,  255, 0,   255, 0,   255, 0,   0,   255, 255, 255, 255, 255, 255, // row 0
        0,   0,  0,  255, 128, 128, 128, 255, 255, 128, 0,   255, 12,  200, 7,   0,   // row 1
        40,  50, 60, 254, 255, 255, 255, 255, 0,   0,   0,   255, 255, 0,   0,   255, // row 2
    };
    std::string png = make_png("colours.png", 4, 3, rgba);
    ASSERT_EQ(convert_picture(png.c_str(), text.c_str()), CONVERT_OK);
    EXPECT_EQ(read_file(text), std::string("\nimage colours") +
                                   " (4 * 3, 256 colors)\n{\n"
                                   "  \"1727370F\"\n"
                                   "  \"100877  \"\n"
                                   "  \"  0F1017\"\n"
                                   "}\n\n\n");
}

// A fully transparent picture gives rows of blanks only.
TEST_F(Convert, FullyTransparentPicture) {
    std::string png = make_png("clear.png", 2, 2, std::vector<uint8_t>(16, 0));
    ASSERT_EQ(convert_picture(png.c_str(), text.c_str()), CONVERT_OK);
    EXPECT_EQ(read_file(text),
              "\nimage clear (2 * 2, 256 colors)\n{\n  \"    \"\n  \"    \"\n}\n\n\n");
}

// A picture of no columns still has its rows, each an empty pair of quotes; one of no rows has
// only the header and the footer.
TEST_F(Convert, EmptyRowsAndNoRows) {
    struct CASE {
        int width, height;
        std::string rows;
    } cases[] = {{0, 2, "  \"\"\n  \"\"\n"}, {3, 0, ""}, {0, 0, ""}};
    for (const CASE &c : cases) {
        FILE *out = fopen(text.c_str(), "w");
        ASSERT_NE(out, nullptr);
        uint8_t pixel[4] = {};
        EXPECT_EQ(write_image_text(out, "e.gif", c.width, c.height, pixel), 0);
        fclose(out);
        EXPECT_EQ(read_file(text), "\nimage e.gif (" + std::to_string(c.width) + " * " +
                                       std::to_string(c.height) + ", 256 colors)\n{\n" + c.rows +
                                       "}\n\n\n")
            << c.width << " x " << c.height;
    }
}

// Every pixel of a picture of many colours is written as its nearest palette index, across
// rows and pictures wider than the 248 pixels the compiler takes.
TEST_F(Convert, ManyColoursMatchPixelByPixel) {
    const int width = 300, height = 40;
    std::vector<uint8_t> rgba;
    std::mt19937 random(5);
    for (int i = 0; i < width * height; i++) {
        uint32_t v = uint32_t(random());
        rgba.insert(rgba.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255});
        if (i % 7 == 0) rgba[rgba.size() - 4] = 17; // some colours again
    }
    std::string png = make_png("many.png", width, height, rgba);
    ASSERT_EQ(convert_picture(png.c_str(), text.c_str()), CONVERT_OK);
    std::string got = read_file(text);
    std::string header = "\nimage many (300 * 40, 256 colors)\n{\n";
    ASSERT_EQ(got.compare(0, header.size(), header), 0);
    size_t at = header.size();
    int wrong = 0;
    for (int y = 0; y < height; y++) {
        ASSERT_EQ(got.compare(at, 3, "  \""), 0) << "row " << y;
        at += 3;
        for (int x = 0; x < width; x++, at += 2) {
            const uint8_t *p = &rgba[size_t(y * width + x) * 4];
            char want[3];
            snprintf(want, sizeof want, "%02X", nearest_palette_index(p[0], p[1], p[2]));
            wrong += got.compare(at, 2, want) != 0;
        }
        ASSERT_EQ(got.compare(at, 2, "\"\n"), 0) << "row " << y;
        at += 2;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(got.substr(at), "}\n\n\n");
}

// An animated GIF gives one block per frame, each with its frame's size and the same name.
TEST_F(Convert, AnimatedGifOneBlockPerFrame) {
    ASSERT_EQ(run_tool({"convert", "-size", "3x2", "xc:red", path("f0.gif")}), 0);
    ASSERT_EQ(run_tool({"convert", "-size", "2x1", "xc:white", path("f1.gif")}), 0);
    ASSERT_EQ(run_tool({"gifsicle", "--no-warnings", path("f0.gif"), path("f1.gif"), "-o",
                        path("anim.gif")}),
              0);
    std::string gif = path("anim.gif");
    ASSERT_EQ(convert_picture(gif.c_str(), text.c_str()), CONVERT_OK);
    std::string got = read_file(text);
    std::string first =
        "\nimage anim (3 * 2, 256 colors)\n{\n  \"171717\"\n  \"171717\"\n}\n\n\n";
    ASSERT_EQ(got.substr(0, first.size()), first);
    std::string rest = got.substr(first.size());
    // gifsicle keeps the logical screen of the first frame; the second frame's own size counts.
    EXPECT_EQ(rest, "\nimage anim (2 * 1, 256 colors)\n{\n  \"0F0F\"\n}\n\n\n");
}

// Every format the reader knows reaches the text the same way, each picture made by
// ImageMagick: six colours in the lossless colour formats, black and white in fax TIFFs, a
// plain colour through JPEG.
TEST_F(Convert, EveryFormatThroughTheConverter) {
    const std::vector<std::string> six = {
        "-size", "3x2",   "xc:white",  "-fill", "red",     "-draw", "point 0,0", "-fill",
        "lime",  "-draw", "point 1,0", "-fill", "blue",    "-draw", "point 2,0", "-fill",
        "black", "-draw", "point 0,1", "-fill", "#FF8000", "-draw", "point 1,1"};
    const std::string six_rows = "  \"172737\"\n  \"10770F\"\n";
    struct CASE {
        std::string file;
        std::vector<std::string> options; // before the output file
        std::string size, rows;
    } cases[] = {
        {"six.gif", six, "3 * 2", six_rows},
        {"six.bmp", six, "3 * 2", six_rows},
        {"six.png", six, "3 * 2", six_rows},
        {"six.pcx", six, "3 * 2", six_rows},
        {"fax4.tif",
         {"-size", "4x2", "xc:white", "-fill", "black", "-draw", "point 1,0", "-monochrome",
          "-compress", "Group4"},
         "4 * 2",
         "  \"0F100F0F\"\n  \"0F0F0F0F\"\n"},
        {"fax3.tif",
         {"-size", "4x2", "xc:white", "-fill", "black", "-draw", "point 3,1", "-monochrome",
          "-compress", "Fax"},
         "4 * 2",
         "  \"0F0F0F0F\"\n  \"0F0F0F10\"\n"},
        {"red.jpg", {"-size", "8x1", "xc:red"}, "8 * 1", "  \"1717171717171717\"\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path(c.file));
        ASSERT_EQ(run_tool(args), 0);
        ASSERT_EQ(convert_picture(path(c.file).c_str(), text.c_str()), CONVERT_OK);
        EXPECT_EQ(read_file(text), "\nimage " + c.file.substr(0, c.file.find('.')) + " (" + c.size +
                                       ", 256 colors)\n{\n" + c.rows + "}\n\n\n");
    }
}

// A GIF that declares a frame of 65535 x 65535 pixels with almost no data.
std::vector<uint8_t> huge_gif() {
    std::vector<uint8_t> g = {'G',  'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF,
                              0x80, 0,   0,   0,   0,   0,   255,  255,  255};
    const uint8_t descriptor[] = {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    g.insert(g.end(), descriptor, descriptor + sizeof descriptor);
    const uint8_t data[] = {2, 2, 0x4C, 0x01, 0, 0x3B};
    g.insert(g.end(), data, data + sizeof data);
    return g;
}

// Each failure has its result; where no reader accepts the file no text file is made.
TEST_F(Convert, Failures) {
    EXPECT_EQ(convert_picture(path("missing.png").c_str(), text.c_str()), CONVERT_CANNOT_OPEN);
    EXPECT_FALSE(file_exists(text));
    ASSERT_TRUE(write_bytes(path("unknown.bin"), std::vector<uint8_t>(200, 'u')));
    EXPECT_EQ(convert_picture(path("unknown.bin").c_str(), text.c_str()), CONVERT_CANNOT_OPEN);
    EXPECT_FALSE(file_exists(text));

    std::string png = make_png("p.png", 64, 64, std::vector<uint8_t>(64 * 64 * 4, 200));
    EXPECT_EQ(convert_picture(png.c_str(), path("no/such/folder.txt").c_str()),
              CONVERT_CANNOT_CREATE);
    if (file_exists("/dev/full")) {
        EXPECT_EQ(convert_picture(png.c_str(), "/dev/full"), CONVERT_CANNOT_CREATE);
    }

    ASSERT_TRUE(write_bytes(path("huge.gif"), huge_gif()));
    EXPECT_EQ(convert_picture(path("huge.gif").c_str(), text.c_str()), CONVERT_TOO_LARGE);

    // A BMP cut inside its rows opens but cannot be read; the text stays empty.
    ASSERT_EQ(run_tool({"convert", "-size", "64x64", "xc:", "+noise", "Random", path("noisy.bmp")}),
              0);
    std::string cut = read_file(path("noisy.bmp"));
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(write_file(path("cut.bmp"), cut));
    EXPECT_EQ(convert_picture(path("cut.bmp").c_str(), text.c_str()), CONVERT_CANNOT_READ);
    EXPECT_EQ(read_file(text), "");

    struct MESSAGE {
        int code;
        const char *text;
    } messages[] = {
        {CONVERT_CANNOT_OPEN, "cannot open image"},
        {CONVERT_CANNOT_CREATE, "cannot create txt file"},
        {CONVERT_TOO_LARGE, "image is too large"},
        {CONVERT_CANNOT_READ, "cannot read file"},
    };
    for (const MESSAGE &m : messages) EXPECT_STREQ(convert_error_text(m.code), m.text);
}

} // namespace
