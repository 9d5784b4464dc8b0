// The headless client picture: left alone while nobody looks at it, repainted whole from the
// screens when someone first asks to, and painted at every invalidation from then on. Its own
// program, because asking is for the rest of the process.
#include "console/win/layer.h"
#include "console/win/win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t GREY = 0xC0C0C0, WHITE = 0xFFFFFF;

std::vector<uint32_t> picture() {
    std::lock_guard<std::mutex> hold(object_lock);
    return std::vector<uint32_t>(client_picture, client_picture + client_width * client_height);
}

// One row of width pixels of one colour (raster order red, green, blue, ignored).
std::vector<uint8_t> row_of(int width, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> row((size_t)width * 4);
    for (int i = 0; i < width; i++) {
        row[(size_t)i * 4] = r;
        row[(size_t)i * 4 + 1] = g;
        row[(size_t)i * 4 + 2] = b;
    }
    return row;
}

TEST(KeptPicture, PaintedOnlyOnceAskedForThenAtEveryInvalidation) {
    ASSERT_EQ(win_frame_start(1, "picture"), 0);
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    const int w = 40, h = 30;
    create_screen(0, 0, w + l + r, h + t + b, "picture");
    create_window(5, 4, 20, 10, 1);
    std::vector<uint8_t> red = row_of(20, 255, 0, 0), blue = row_of(12, 0, 0, 255);
    window_raster(0, 2, 20, 1, red.data(), 1);
    invalidate_dirty_rectangles();
    ASSERT_EQ(client_width, w);
    ASSERT_EQ(client_height, h);
    for (uint32_t pixel : picture()) ASSERT_EQ(pixel, GREY) << "painted with no one looking";

    // What a display shows now: the object (white, one red row) on the grey background.
    std::vector<uint32_t> expected((size_t)w * h, GREY);
    for (int y = 4; y < 14; y++)
        for (int x = 5; x < 25; x++) expected[(size_t)y * w + x] = y == 6 ? 0xFF0000 : WHITE;
    keep_client_picture();
    EXPECT_EQ(picture(), expected);

    // Later rows reach the picture at the invalidation, not before.
    window_raster(3, 9, 12, 1, blue.data(), 1);
    EXPECT_EQ(picture(), expected);
    invalidate_dirty_rectangles();
    for (int x = 8; x < 20; x++) expected[(size_t)13 * w + x] = 0x0000FF;
    EXPECT_EQ(picture(), expected);

    // Asking again changes nothing.
    keep_client_picture();
    EXPECT_EQ(picture(), expected);
}

} // namespace
