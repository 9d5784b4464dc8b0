// PCX cases (runs crossing scanlines, header palettes, four planes, header faults) and JPEG
// cases (silent refusal of other files, CMYK and YCCK made RGB, truncated files still
// delivered).
#include "tests/pixeltext/picture_support.h"
#include "tests/support/jpeg_file.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <jpeglib.h>

namespace {

// Builds a 128-byte PCX header whose minima stay 0, so the maxima hold size - 1: a width of 64 is
// stored as 63. Sizes and the line length are little-endian 16-bit values. Callers append the
// picture data themselves and overwrite single header bytes to make faults.
std::vector<uint8_t> pcx_header(int version, int bits, int planes, int width, int height,
                                int bytes_per_line) {
    std::vector<uint8_t> h(128, 0);
    h[0] = 10, h[1] = uint8_t(version), h[2] = 1, h[3] = uint8_t(bits);
    h[8] = uint8_t(width - 1), h[9] = uint8_t((width - 1) >> 8);
    h[10] = uint8_t(height - 1), h[11] = uint8_t((height - 1) >> 8);
    // Palette entry i is red 16 * i, green 1, blue 0. The green of 1 sets even entry 0 apart from
    // a colour that is missing and therefore black.
    for (int i = 0; i < 16; i++) h[16 + size_t(i) * 3] = uint8_t(i * 16), h[17 + size_t(i) * 3] = 1;
    h[65] = uint8_t(planes);
    h[66] = uint8_t(bytes_per_line), h[67] = uint8_t(bytes_per_line >> 8);
    return h;
}

// The expected indices are built next to the encoded bytes, so each push into the file needs its
// matching entry in the expected list. The parts add up to 54 + 63 + 11 + 63 + 1 = 192 indices,
// exactly 3 rows of 64.
TEST(Pcx, RunsCrossScanlineEndsAndHeaderPaletteStopsAtSixteen) {
    SCRATCH scratch;
    // Version 3, 8 bits, one plane of 64 bytes, 3 rows. Row 0: 54 single bytes, then a run of 63
    // that fills its last 10 bytes and the first 53 of row 1.
    std::vector<uint8_t> file = pcx_header(3, 8, 1, 64, 3, 64);
    std::vector<int> expected;
    for (int i = 0; i < 54; i++) file.push_back(uint8_t(i % 20)), expected.push_back(i % 20);
    // The two top bits mark a run and the low six hold its count, so 63 is the longest run a
    // single count byte can state.
    file.push_back(0xC0 | 63), file.push_back(5);
    expected.insert(expected.end(), 63, 5);
    // After 54 + 63 = 117 pixels these 11 end row 1 at 128, so the next run starts exactly on row
    // 2.
    for (int i = 0; i < 11; i++) file.push_back(uint8_t(i + 1)), expected.push_back(i + 1);
    // Such a value has both top bits set and would itself read as a count, so it can only be
    // stored behind a count byte, even when it occurs once.
    file.push_back(0xC0 | 63), file.push_back(0xC7); // a run of a value above 191
    expected.insert(expected.end(), 63, 0xC7);
    // A run of one: it supplies the last pixel, number 192.
    file.push_back(0xC1), file.push_back(2);
    expected.push_back(2);
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(scratch.file("runs.pcx", file), &pictures, 5), 0);
    ASSERT_EQ(pictures[0].pixels.size(), expected.size() * 4);
    for (size_t i = 0; i < expected.size(); i++) {
        int index = expected[i];
        // The header holds only 16 colours, so index 5 gives red 80 and green 1, while 16 to 19
        // and 0xC7 must come out black instead of reading header bytes behind the palette.
        int red = index < 16 ? index * 16 : 0, green = index < 16 ? 1 : 0;
        ASSERT_EQ(pictures[0].pixels[i * 4], red) << i;
        ASSERT_EQ(pictures[0].pixels[i * 4 + 1], green) << i;
    }
}

TEST(Pcx, FourPlanesDeliverTheFirstThree) {
    SCRATCH scratch;
    std::vector<uint8_t> file = pcx_header(5, 8, 4, 2, 1, 2);
    // Two bytes per plane, all below 0xC0, so they stand for themselves and need no count byte.
    // The 40 and 41 of the fourth plane must not show up in the pixels, whose fourth byte stays 0.
    uint8_t planes[8] = {10, 11, 20, 21, 30, 31, 40, 41};
    file.insert(file.end(), planes, planes + 8);
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(scratch.file("four.pcx", file), &pictures), 0);
    EXPECT_EQ(pictures[0].pixels, (std::vector<uint8_t>{10, 20, 30, 0, 11, 21, 31, 0}));
}

TEST(Pcx, FillerBytesAtPlaneEndsCauseNoShift) {
    SCRATCH scratch;
    // 3 x 2, three planes of 4 bytes each: the fourth byte of every plane is filler.
    std::vector<uint8_t> file = pcx_header(5, 8, 3, 3, 2, 4);
    uint8_t data[24] = {1,  2,  3,  99, 4,  5,  6,  99, 7,  8,  9,  99,
                        11, 12, 13, 99, 14, 15, 16, 99, 17, 18, 19, 99};
    file.insert(file.end(), data, data + 24);
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(scratch.file("filler.pcx", file), &pictures), 0);
    // Pixel 0 takes the first byte of each plane: 1, 4, 7. If the filler were taken as a pixel, a
    // 99 would appear and everything after it would move by one place.
    EXPECT_EQ(pictures[0].pixels,
              (std::vector<uint8_t>{1,  4,  7,  0, 2,  5,  8,  0, 3,  6,  9,  0,
                                    11, 14, 17, 0, 12, 15, 18, 0, 13, 16, 19, 0}));
}

TEST(Pcx, HeaderFaults) {
    SCRATCH scratch;
    // Each header has one fault: a plane count of 2 or 0, a pairing of bits and planes that is not
    // supported, or a line of 3 bytes for 4 pixels. The codes differ, so a case also shows which
    // check refused it.
    struct {
        std::vector<uint8_t> header;
        int expected;
    } cases[] = {
        {pcx_header(5, 8, 2, 4, 4, 4), -11}, {pcx_header(5, 8, 0, 4, 4, 4), -11},
        {pcx_header(5, 1, 3, 4, 4, 4), -12}, {pcx_header(5, 4, 1, 4, 4, 4), -12},
        {pcx_header(5, 8, 3, 4, 4, 3), -15}, // lines shorter than the width
    };
    for (auto &c : cases) {
        // Zeros behind the header make the file long enough that the header fault, not a missing
        // body, decides the result.
        c.header.resize(2000, 0);
        PICTURE_STREAM *stream = nullptr;
        EXPECT_EQ(pcx_open(&stream, scratch.file("bad.pcx", c.header).c_str()), c.expected);
    }
    // Minimum above maximum: no columns (or rows) is an empty picture; fewer than none is no
    // picture at all.
    struct {
        int width, height, expected;
    } sizes[] = {{0, 3, 0}, {3, 0, 0}, {-1, 3, -15}, {3, -1, -15}};
    for (const auto &c : sizes) {
        std::vector<uint8_t> file = pcx_header(5, 8, 3, 1, 1, 4);
        file[4] = file[6] = 5; // minima 5, maxima 5 + size - 1
        // The size is maximum - minimum + 1: width 3 stores 7, width 0 stores 4 and width -1
        // stores 3. With minima of 5 even the negative sizes fit an unsigned byte.
        file[8] = uint8_t(4 + c.width), file[10] = uint8_t(4 + c.height);
        file.resize(2000, 0);
        PICTURE_STREAM *stream = nullptr;
        EXPECT_EQ(pcx_open(&stream, scratch.file("empty.pcx", file).c_str()), c.expected)
            << c.width << " x " << c.height;
        // The refused sizes leave the stream null and end here; the two empty pictures go on to
        // the size and read checks.
        if (!stream) continue;
        int width = -1, height = -1;
        get_picture_size(stream, &width, &height);
        // Both sizes are checked in one number: 0 x 3 gives 3 and 3 x 0 gives 30.
        EXPECT_EQ(width * 10 + height, c.width * 10 + c.height);
        uint8_t pixel[4];
        // An empty picture has no pixel to hand out, so the very first read is already past its
        // end.
        EXPECT_EQ(read_picture(stream, pixel, 4), -6);
        close_picture(&stream);
    }
    std::vector<uint8_t> file = pcx_header(5, 8, 1, 4, 4, 4);
    // Byte 2 is the encoding. With 0 the file is refused before its palette matters; setting it
    // back to 1 below lets the same file reach the palette check.
    file[2] = 0;
    file.resize(2000, 0);
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(pcx_open(&stream, scratch.file("bad.pcx", file).c_str()), -10);
    file[2] = 1; // a 256-colour palette without its marker
    EXPECT_EQ(pcx_open(&stream, scratch.file("bad.pcx", file).c_str()), -13);
    // Version 3 takes its colours from the header, so the missing palette marker does not matter
    // here. One data byte for 16 pixels then makes the reading fail.
    file = pcx_header(3, 8, 1, 4, 4, 4);
    file.push_back(1);
    std::vector<PICTURE> pictures;
    EXPECT_EQ(decode_all(scratch.file("short.pcx", file), &pictures), -14);
}

TEST(Jpeg, OtherFilesAreRefusedSilently) {
    SCRATCH scratch;
    std::string text = scratch.file("text.txt", std::vector<uint8_t>(300, 'a'));
    std::string png =
        std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/pngsuite/basn2c08.png";
    for (const std::string &path : {png, fixture_path("pcx24.pcx"), text}) {
        // libjpeg's standard error handlers print to stderr and end the process, so a refusal must
        // not go through them. Each capture has to be fetched before the next round starts
        // another.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        PICTURE_STREAM *stream = nullptr;
        // The decoder is opened directly, because open_picture could hand the file to another
        // decoder and hide this code.
        EXPECT_EQ(jpeg_open(&stream, path.c_str()), -10) << path;
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A YCCK picture as ImageMagick writes it (Adobe, inverted inks) becomes the RGB that
// ImageMagick itself makes of it.
TEST(Jpeg, YcckBecomesTheRgbOfImageMagick) {
    SCRATCH scratch;
    std::string rgb = scratch.path("cmyk.rgb");
    // The rgb: output is raw, three bytes a pixel without a header, hence the 37 * 23 * 3 bytes
    // expected below. The test needs the convert program.
    ASSERT_EQ(run_tool({"convert", fixture_path("jpeg_cmyk.jpg"), "-colorspace", "sRGB", "-depth",
                        "8", "rgb:" + rgb}),
              0);
    std::vector<uint8_t> expected = read_bytes(rgb);
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(fixture_path("jpeg_cmyk.jpg"), &pictures), 0);
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_EQ(pictures[0].width, 37);
    ASSERT_EQ(expected.size(), size_t(37 * 23 * 3));
    // The largest difference is collected over the whole picture, so rounding may differ by 2 per
    // sample and a failure shows how far off the worst one is.
    int worst = 0;
    for (size_t i = 0; i < expected.size() / 3; i++)
        for (int c = 0; c < 3; c++)
            worst = std::max(worst, abs(int(pictures[0].pixels[i * 4 + c]) - expected[i * 3 + c]));
    EXPECT_LE(worst, 2);
}

// Plain CMYK written by libjpeg (it marks it Adobe: the inks are stored inverted): flat
// colours come out as the colours they stand for.
TEST(Jpeg, CmykBecomesRgb) {
    SCRATCH scratch;
    // With inverted inks a channel comes out near stored colour * stored black / 255: {255, 255,
    // 0, 128} gives 128, 128, 0, and a stored black of 0 makes everything black.
    const struct {
        uint8_t stored[4]; // 255 - ink of cyan, magenta, yellow, black
        uint8_t rgb[3];
    } colours[] = {
        {{255, 0, 0, 255}, {255, 0, 0}},     {{0, 255, 255, 255}, {0, 255, 255}},
        {{255, 255, 255, 0}, {0, 0, 0}},     {{255, 255, 255, 255}, {255, 255, 255}},
        {{255, 255, 0, 128}, {128, 128, 0}},
    };
    // Each colour fills a square of 16 x 16 pixels, a multiple of the 8 x 8 JPEG blocks, so no
    // block mixes two colours.
    const int W = 16 * 5, H = 16;
    std::vector<uint8_t> raster(W * H * 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) memcpy(&raster[(y * W + x) * 4], colours[x / 16].stored, 4);
    std::string path = scratch.path("cmyk.jpg");
    ASSERT_TRUE(write_jpeg_file(path, W, H, 4, JCS_CMYK, 100, raster.data()));
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(path, &pictures), 0);
    ASSERT_EQ(pictures.size(), 1u);
    for (int k = 0; k < 5; k++) {
        // Samples the middle of each square, away from its edges: for k = 2 that is row 8, column
        // 40, at byte (8 * 80 + 40) * 4 = 2720.
        const uint8_t *p = &pictures[0].pixels[(8 * W + 16 * k + 8) * 4];
        for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], colours[k].rgb[c], 3) << k << " " << c;
        EXPECT_EQ(p[3], 0);
    }
}

// libjpeg treats an early end of data as a warning and fills up the rest, so the read succeeds;
// the capture checks that the warning is not printed.
TEST(Jpeg, TruncatedFileIsDeliveredWithoutError) {
    testing::internal::CaptureStderr();
    std::vector<PICTURE> pictures;
    EXPECT_EQ(decode_all(fixture_path("jpeg_truncated.jpg"), &pictures, 11), 0);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 37);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Jpeg, ResolutionOnlyFromDotsPerInch) {
    // Different values for x and y would reveal swapped fields; 0 is reported where the file gives
    // no dots per inch.
    struct {
        const char *name;
        int x, y;
    } cases[] = {{"jpeg_dpi.jpg", 150, 75}, {"jpeg_rgb.jpg", 0, 0}};
    for (const auto &c : cases) {
        PICTURE_STREAM *stream = nullptr;
        ASSERT_EQ(open_picture(&stream, fixture_path(c.name).c_str()), 0);
        PICTURE_INFO info;
        ASSERT_EQ(get_picture_info(stream, &info), 0);
        EXPECT_EQ(info.x_resolution, c.x) << c.name;
        EXPECT_EQ(info.y_resolution, c.y) << c.name;
        close_picture(&stream);
    }
}

TEST(Jpeg, CorruptDataDuringReadingBecomesACode) {
    SCRATCH scratch;
    std::vector<uint8_t> file = read_bytes(fixture_path("jpeg_progressive.jpg"));
    // Damage the scan data after the headers: the library must not end the program.
    for (size_t i = file.size() / 2; i < file.size() - 2; i += 3) file[i] = 0xFF;
    std::vector<PICTURE> pictures;
    int result = decode_all(scratch.file("bad.jpg", file), &pictures);
    // Damaged scan data may still decode to some picture, so success is accepted beside the two
    // error codes; what matters is that control comes back here.
    EXPECT_TRUE(result == 0 || result == -10 || result == -2) << result;
}

} // namespace
