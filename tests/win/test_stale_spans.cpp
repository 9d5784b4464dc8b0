// Painting copies the changed pieces of a row, several per row, into the headless client
// picture: more pieces in a row than it keeps apart, pieces that join, and pieces over older
// ones, each checked against the picture a full repaint gives. Its own program, because asking
// for the picture is for the rest of the process.
#include "console/win/layer.h"
#include "console/win/screen_stack.h"
#include "console/win/win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace {

std::vector<uint32_t> picture() {
    std::lock_guard<std::mutex> hold(object_lock);
    return std::vector<uint32_t>(client_picture, client_picture + client_width * client_height);
}

// The picture as a full repaint makes it from the objects.
std::vector<uint32_t> repainted() {
    {
        std::lock_guard<std::mutex> hold(object_lock);
        for (SCREEN *s = top_screen; s; s = s->below) {
            WINDOW_OBJECT *o = s->objects;
            for (int i = 0; i < s->object_count; i++, o = o->next) mark_all_stale(o);
        }
        paint(0, 0, client_width, client_height, nullptr);
    }
    return picture();
}

void piece(int x, int y, int width, uint8_t shade) {
    std::vector<uint8_t> row((size_t)width * 4);
    for (int i = 0; i < width; i++) {
        row[(size_t)i * 4] = shade;
        row[(size_t)i * 4 + 1] = uint8_t(255 - shade);
        row[(size_t)i * 4 + 2] = uint8_t(i * 9);
    }
    window_raster(x, y, width, 1, row.data(), 1);
}

TEST(StaleSpans, PiecesOfARowReachThePictureAsARepaintWouldPaintThem) {
    ASSERT_EQ(win_frame_start(1, "spans"), 0);
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(0, 0, 220 + l + r, 20 + t + b, "spans");
    create_window(10, 5, 200, 10, 1);
    keep_client_picture();
    struct ROUND {
        int first, step, width, count;
        uint8_t shade;
    } rounds[] = {
        {0, 25, 4, 8, 40},    // more pieces than a row keeps apart, far from each other
        {2, 25, 30, 6, 90},   // over the first ones and the gaps between them
        {5, 9, 3, 20, 140},   // near enough to join
        {190, -31, 6, 7, 200} // from the right, overlapping everything before
    };
    for (const ROUND &round : rounds) {
        SCOPED_TRACE(round.shade);
        for (int row : {2, 3, 7}) {
            for (int k = 0; k < round.count; k++) {
                int x = round.first + k * round.step;
                if (x < 0 || x + round.width > 200) continue;
                piece(x, row, round.width, uint8_t(round.shade + row));
            }
        }
        invalidate_dirty_rectangles();
        std::vector<uint32_t> painted = picture();
        EXPECT_EQ(painted, repainted());
    }
}

} // namespace
