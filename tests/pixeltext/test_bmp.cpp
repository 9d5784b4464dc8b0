// BMP cases beyond the encoder fixtures: row order, run-length details, bit-field masks behind
// short and long headers, 16-bit scaling, and sizes that must be refused.
#include "tests/pixeltext/picture_support.h"

#include <gtest/gtest.h>

namespace {

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A file with a 40-byte header, `extra` bytes after it (colour table or masks), then the data.
std::vector<uint8_t> make_bmp(int bits, int compression, int width, int height,
                              const std::vector<uint8_t> &extra, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> b(54 + extra.size() + data.size());
    b[0] = 'B', b[1] = 'M';
    put32(b, 10, uint32_t(54 + extra.size()));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(height));
    put16(b, 26, 1);
    put16(b, 28, uint32_t(bits));
    put32(b, 30, uint32_t(compression));
    for (size_t i = 0; i < extra.size(); i++) b[54 + i] = extra[i];
    for (size_t i = 0; i < data.size(); i++) b[54 + extra.size() + i] = data[i];
    put32(b, 2, uint32_t(b.size()));
    return b;
}

// Colour table whose entry i is (i, 2i, 3i).
std::vector<uint8_t> ramp_table(int entries) {
    std::vector<uint8_t> t;
    for (int i = 0; i < entries; i++) {
        uint8_t bgr0[4] = {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 0};
        t.insert(t.end(), bgr0, bgr0 + 4);
    }
    return t;
}

int decode_one(const std::string &path, PICTURE *picture) {
    std::vector<PICTURE> pictures;
    int result = decode_all(path, &pictures, 3);
    if (!result) *picture = pictures[0];
    return result;
}

std::vector<int> indices_of(const PICTURE &p) {
    std::vector<int> out;
    for (size_t i = 0; i < p.pixels.size(); i += 4) out.push_back(p.pixels[i]);
    return out;
}

// Top-down copy: negative height, rows in the other order.
std::vector<uint8_t> top_down(const std::vector<uint8_t> &bmp) {
    std::vector<uint8_t> out = bmp;
    int width = int(get32(bmp, 18)), height = int(get32(bmp, 22)), bits = bmp[28];
    size_t row = size_t((bits * width + 31) / 32 * 4), data = get32(bmp, 10);
    for (int y = 0; y < height; y++)
        std::copy(bmp.begin() + long(data + row * size_t(y)),
                  bmp.begin() + long(data + row * size_t(y + 1)),
                  out.begin() + long(data + row * size_t(height - 1 - y)));
    put32(out, 22, uint32_t(-height));
    return out;
}

TEST(Bmp, BottomUpAndTopDownDeliverTheSamePixels) {
    SCRATCH scratch;
    for (const char *name : {"bmp24.bmp", "bmp8.bmp", "bmp4.bmp", "bmp1.bmp", "bmp16.bmp"}) {
        PICTURE up, down;
        ASSERT_EQ(decode_one(fixture_path(name), &up), 0) << name;
        std::string flipped = scratch.file("down.bmp", top_down(read_bytes(fixture_path(name))));
        ASSERT_EQ(decode_one(flipped, &down), 0) << name;
        EXPECT_EQ(up.pixels, down.pixels) << name;
    }
}

TEST(Bmp, RunLengthEightBitWithOddAbsoluteRunsAndLineEnds) {
    SCRATCH scratch;
    // Bottom-up, 7 x 2: file row 0 is the bottom row.
    std::vector<uint8_t> data = {
        2, 9,  0, 3, 1, 2, 3,  0 /* filler */,
        1, 4,  1, 5, 0, 0, // bottom: 9 9 1 2 3 4 5
        0, 5,  6, 7, 8, 9, 10, 0,
        2, 11, // top: 6 7 8 9 10 11 11
        0, 1,
    };
    std::string path = scratch.file("rle8.bmp", make_bmp(8, 1, 7, 2, ramp_table(256), data));
    PICTURE p;
    ASSERT_EQ(decode_one(path, &p), 0);
    EXPECT_EQ(indices_of(p), (std::vector<int>{6, 7, 8, 9, 10, 11, 11, 9, 9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(p.pixels[1], 12); // entry 6 is (6, 12, 18)
}

TEST(Bmp, RunLengthFourBitOddAbsoluteRunKeepsTheFollowingData) {
    SCRATCH scratch;
    // Top-down 9 x 1: absolute run of 5 nibbles (3 bytes, read as two pairs), then a run of 4.
    std::vector<uint8_t> data = {0, 5, 0x12, 0x34, 0x50, 0x00, 4, 0x67};
    std::string path = scratch.file("rle4.bmp", make_bmp(4, 2, 9, -1, ramp_table(16), data));
    PICTURE p;
    ASSERT_EQ(decode_one(path, &p), 0);
    EXPECT_EQ(indices_of(p), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 6, 7}));
}

TEST(Bmp, RunLengthFaults) {
    SCRATCH scratch;
    struct {
        std::vector<uint8_t> data;
        int expected;
    } cases[] = {
        {{2, 1, 0, 1}, -14},             // end of bitmap before the picture is complete
        {{2, 1, 0, 0, 2, 1}, -14},       // end of line inside a row
        {{5, 1}, -14},                   // run past the row end
        {{0, 5, 1, 2, 3, 4, 5, 0}, -14}, // absolute run past the row end
        {{0, 2, 1, 1}, -15},             // position delta
        {{2, 1}, -13},                   // file ends inside the data
    };
    for (const auto &c : cases) {
        PICTURE p;
        std::string path = scratch.file("bad.bmp", make_bmp(8, 1, 4, 1, ramp_table(256), c.data));
        EXPECT_EQ(decode_one(path, &p), c.expected);
    }
}

// Encoders that code a row's padding as pixels (ImageMagick's when the width is no multiple of
// 4): runs over the padding, up to the row's stored size, are accepted and their pixels
// dropped; beyond it they are still an overrun. A complete row may lack its end-of-line code.
TEST(Bmp, RunLengthRunsOverTheRowPadding) {
    SCRATCH scratch;
    struct {
        int width, height; // 8-bit rows of 5 pixels are stored in 8 bytes
        std::vector<uint8_t> data;
        int expected;
        std::vector<int> indices; // top row first
    } cases[] = {
        {5, 1, {3, 1, 4, 2, 0, 0, 0, 1}, 0, {1, 1, 1, 2, 2}}, // a run crosses the row end
        {5, 1, {5, 1, 3, 9, 0, 0, 0, 1}, 0, {1, 1, 1, 1, 1}}, // a further run of a full row
        {5, 1, {0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0}, 0, {1, 2, 3, 4, 5}}, // absolute, padded
        {5, 2, {5, 1, 0, 0, 5, 2}, 0, {2, 2, 2, 2, 2, 1, 1, 1, 1, 1}},    // unterminated last row
        {4, 2, {4, 1, 4, 2, 0, 1}, 0, {2, 2, 2, 2, 1, 1, 1, 1}},          // rows without line ends
        {5, 1, {3, 1, 6, 2}, -14, {}},                                    // beyond the padding
        {5, 1, {6, 1, 3, 2, 0, 0}, -14, {}},                              // so is a further run
        {5, 1, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, -14, {}},            // absolute as well
        {5, 2, {5, 1, 0, 1}, -14, {}}, // end of bitmap after the first row of two
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        PICTURE p;
        std::string path =
            scratch.file("pad.bmp", make_bmp(8, 1, c.width, c.height, ramp_table(256), c.data));
        EXPECT_EQ(decode_one(path, &p), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(indices_of(p), c.indices);
        }
    }
}

TEST(Bmp, SixteenBitComponentsKeepTheirLowBitsZero) {
    SCRATCH scratch;
    // 0x7FFF: every 5-bit component 31; 0x0421: every component 1.
    std::vector<uint8_t> data = {0xFF, 0x7F, 0x21, 0x04};
    PICTURE p;
    ASSERT_EQ(decode_one(scratch.file("16.bmp", make_bmp(16, 0, 2, 1, {}, data)), &p), 0);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{248, 248, 248, 0, 8, 8, 8, 0}));
}

TEST(Bmp, BitFieldMasksBehindShortAndLongHeaders) {
    SCRATCH scratch;
    std::vector<uint8_t> data = {0x1F, 0xF8, 0xE0, 0x07}; // 565: blue 31 red 31, then green 63
    std::vector<uint8_t> masks(12);
    put32(masks, 0, 0xF800), put32(masks, 4, 0x07E0), put32(masks, 8, 0x001F);
    PICTURE p;
    ASSERT_EQ(decode_one(scratch.file("short.bmp", make_bmp(16, 3, 2, 1, masks, data)), &p), 0);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{248, 0, 248, 0, 0, 252, 0, 0}));

    // A 108-byte header holds the masks itself at offset 54; the bytes after the header
    // (where a 40-byte header keeps them) are something else here.
    std::vector<uint8_t> header = make_bmp(16, 3, 2, 1, {}, {});
    header.resize(54);
    std::vector<uint8_t> v4(68, 0);
    put32(v4, 0, 0xF800), put32(v4, 4, 0x07E0), put32(v4, 8, 0x001F);
    header.insert(header.end(), v4.begin(), v4.end());
    std::vector<uint8_t> decoy(12, 0x11);
    header.insert(header.end(), decoy.begin(), decoy.end());
    put32(header, 14, 108);
    put32(header, 10, uint32_t(header.size()));
    header.insert(header.end(), data.begin(), data.end());
    ASSERT_EQ(decode_one(scratch.file("long.bmp", header), &p), 0);
    EXPECT_EQ(p.pixels, (std::vector<uint8_t>{248, 0, 248, 0, 0, 252, 0, 0}));
}

TEST(Bmp, ThirtyTwoBitWithDefaultMasksEqualsExplicitMasks) {
    SCRATCH scratch;
    std::vector<uint8_t> with = read_bytes(fixture_path("bmp32.bmp"));
    ASSERT_EQ(get32(with, 30), 3u);
    std::vector<uint8_t> without = with;
    put32(without, 30, 0);
    PICTURE a, b;
    ASSERT_EQ(decode_one(fixture_path("bmp32.bmp"), &a), 0);
    ASSERT_EQ(decode_one(scratch.file("plain32.bmp", without), &b), 0);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Bmp, SizesAndHeadersThatAreRefused) {
    SCRATCH scratch;
    struct {
        int bits, compression, width, height;
        int expected;
    } cases[] = {
        {24, 0, -5, 3, -11}, {32, 0, 0x7FFFFFFF, 1, -11}, {24, 0, 3, INT32_MIN, -11},
        {24, 1, 3, 3, -10},  {16, 1, 3, 3, -10},          {4, 1, 3, 3, -10},
        {8, 2, 3, 3, -10},   {7, 0, 3, 3, -10},           {24, 4, 3, 3, -10},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> data(4096, 0);
        std::vector<uint8_t> file = make_bmp(c.bits, c.compression, c.width, c.height,
                                             ramp_table(c.bits <= 8 ? 1 << c.bits : 0), data);
        PICTURE_STREAM *stream = nullptr;
        EXPECT_EQ(bmp_open(&stream, scratch.file("bad.bmp", file).c_str()), c.expected)
            << c.bits << " " << c.compression << " " << c.width << " " << c.height;
        EXPECT_EQ(stream, nullptr);
    }
    // No columns or no rows: an empty picture, not a refusal.
    for (int height : {3, -3, 0}) {
        int width = height ? 0 : 3;
        PICTURE_STREAM *stream = nullptr;
        std::vector<uint8_t> file = make_bmp(8, 1, width, height, ramp_table(256), {});
        ASSERT_EQ(bmp_open(&stream, scratch.file("empty.bmp", file).c_str()), 0) << height;
        int w = -1, h = -1;
        get_picture_size(stream, &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height < 0 ? -height : height);
        uint8_t pixel[4];
        EXPECT_EQ(read_picture(stream, pixel, 0), 0);
        EXPECT_EQ(read_picture(stream, pixel, 4), -6);
        close_picture(&stream);
    }
    std::vector<uint8_t> file = make_bmp(16, 3, 2, 1, std::vector<uint8_t>(12, 0), {0, 0, 0, 0});
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(bmp_open(&stream, scratch.file("zero-mask.bmp", file).c_str()), -12);
    file = make_bmp(24, 0, 2, 2, {}, {1, 2, 3});
    PICTURE p;
    EXPECT_EQ(decode_one(scratch.file("short.bmp", file), &p), -3);
}

} // namespace
