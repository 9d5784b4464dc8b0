// The PNG writer against an independent decoder (netpbm's pngtopnm): pictures of several
// shapes, a large one whose compressed stream spans many deflate pieces, and a path that cannot
// be written.
#include "console/lib/png_writer.h"
#include "tests/support/picture.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <random>

TEST(PngWriter, DecodesToThePixelsWritten) {
    SCRATCH scratch("png-writer");
    struct SHAPE {
        int width, height;
    };
    const SHAPE shapes[] = {{1, 1}, {3, 2}, {640, 480}, {17, 333}};
    std::mt19937 rng(12);
    for (const SHAPE &shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
        std::vector<uint8_t> pixels(size_t(shape.width) * size_t(shape.height) * 4);
        // Noise in the left half (which does not pack), runs in the right half.
        for (int y = 0; y < shape.height; y++)
            for (int x = 0; x < shape.width; x++) {
                uint8_t *p = &pixels[(size_t(y) * size_t(shape.width) + size_t(x)) * 4];
                for (int c = 0; c < 4; c++)
                    p[c] = x < shape.width / 2 ? uint8_t(rng()) : uint8_t(y * (c + 1));
            }
        std::string path = scratch.path("shot.png");
        ASSERT_EQ(write_png(path.c_str(), pixels.data(), shape.width, shape.height), 0);
        RGB_PICTURE decoded;
        ASSERT_TRUE(read_png(path, &decoded));
        ASSERT_EQ(decoded.width, shape.width);
        ASSERT_EQ(decoded.height, shape.height);
        for (size_t i = 0; i < size_t(shape.width) * size_t(shape.height); i++)
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(decoded.rgb[i * 3 + size_t(c)], pixels[i * 4 + size_t(c)]) << i;
    }
}

TEST(PngWriter, UnwritablePathFails) {
    SCRATCH scratch("png-writer");
    const uint8_t pixel[4] = {1, 2, 3, 0};
    EXPECT_EQ(write_png(scratch.path("missing/shot.png").c_str(), pixel, 1, 1), -1);
}
