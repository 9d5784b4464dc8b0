// The scaler of --fit on small pictures whose means are known by hand (whole and split pixels,
// growing, transparency), and the dithering of a flat colour that the palette lacks: its
// colours must average out to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "console/pixeltext/convert.h"
#include "console/pixeltext/fit.h"

namespace {

std::vector<uint8_t> opaque(std::initializer_list<int> greys) {
    std::vector<uint8_t> p;
    for (int g : greys) p.insert(p.end(), {uint8_t(g), uint8_t(g), uint8_t(g), 0});
    return p;
}

} // namespace

TEST(Fit, MeansOfTheCoveredArea) {
    const struct {
        const char *what;
        int width, height, to_width, to_height;
        std::vector<uint8_t> pixels;
        std::vector<int> reds; // red of each output pixel, -1 for transparent
    } cases[] = {
        {"halves", 4, 2, 2, 1, opaque({0, 100, 200, 40, 0, 100, 200, 40}), {50, 120}},
        {"thirds", 3, 1, 2, 1, opaque({0, 90, 180}), {30, 150}},
        {"growing", 2, 1, 4, 1, opaque({10, 200}), {10, 10, 200, 200}},
        {"one", 3, 3, 1, 1, opaque({9, 9, 9, 9, 0, 9, 9, 9, 9}), {8}},
        {"transparency", 2, 1, 1, 1, {10, 0, 0, 0, 200, 0, 0, 255}, {10}},
        {"mostly transparent", 3, 1, 1, 1, {10, 0, 0, 0, 200, 0, 0, 255, 0, 0, 0, 255}, {-1}},
        {"weighted by opacity", 2, 1, 1, 1, {0, 0, 0, 127, 255, 0, 0, 0}, {170}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out(size_t(c.to_width * c.to_height) * 4, 77);
        ASSERT_EQ(fit_pixels(c.pixels.data(), c.width, c.height, c.to_width, c.to_height,
                             out.data()),
                  0);
        for (size_t i = 0; i < c.reds.size(); i++) {
            if (c.reds[i] < 0) {
                EXPECT_EQ(out[4 * i + 3], 255) << i;
            } else {
                EXPECT_EQ(out[4 * i + 3], 0) << i;
                EXPECT_EQ(int(out[4 * i]), c.reds[i]) << i;
            }
        }
    }
}

TEST(Fit, SizesKeepTheProportions) {
    const struct {
        int width, height, box_width, box_height, fitted_width, fitted_height;
    } cases[] = {{300, 100, 64, 64, 64, 21}, {100, 300, 64, 64, 21, 64}, {8, 8, 20, 30, 20, 20},
                 {5000, 1, 248, 248, 248, 1},  {640, 480, 64, 64, 64, 48}};
    for (const auto &c : cases) {
        int w = 0, h = 0;
        fitted_size(c.width, c.height, c.box_width, c.box_height, &w, &h);
        EXPECT_EQ(w, c.fitted_width) << c.width << " x " << c.height;
        EXPECT_EQ(h, c.fitted_height) << c.width << " x " << c.height;
    }
}

// A flat colour between palette entries: colour by colour it is one entry throughout, dithered
// the mean of the chosen entries is the colour within 2 in every channel.
TEST(Fit, DitheringKeepsTheMeanColour) {
    const int W = 64, H = 64;
    for (uint32_t colour : {0x7A3F9Cu, 0x405060u, 0xC8C830u, 0x101010u}) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < W * H; i++)
            pixels.insert(pixels.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8 & 255),
                                         uint8_t(colour & 255), 0});
        std::vector<uint8_t> plain(W * H), dithered(W * H);
        ASSERT_EQ(palette_indexes(pixels.data(), W, H, false, plain.data()), 0);
        ASSERT_EQ(palette_indexes(pixels.data(), W, H, true, dithered.data()), 0);
        for (uint8_t v : plain) ASSERT_EQ(v, plain[0]);
        double sum[3] = {};
        for (uint8_t v : dithered) {
            ASSERT_GE(v, 1);
            for (int c = 0; c < 3; c++) sum[c] += CONVERTER_PALETTE[v] >> (16 - 8 * c) & 255;
        }
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(sum[c] / (W * H), double(colour >> (16 - 8 * c) & 255), 2.0)
                << std::hex << colour << " channel " << c;
    }
}
