// The application thread's own display connection on a real X server (Xvfb): pictures put
// into a window of the test's own arrive whole, also after the shared ring has been written
// round many times and when a picture is larger than half of it, also enlarged. Skipped without
// a display.
#include "console/win/x_display.h"

#include <gtest/gtest.h>

#ifdef CONSOLE_HAVE_X11
#include "tests/support/x_window.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

namespace {

// A picture whose pixels name the round they were made for.
uint32_t pattern(int x, int y, int round) {
    return (uint32_t)((x + round * 7) & 0xFF) << 16 | (uint32_t)((y * 3 + round) & 0xFF) << 8 |
           (uint32_t)((x ^ y ^ round) & 0xFF);
}

// The window's width x height pixels once ok(pixels) holds, or as they are after a second of
// looks: the server takes the requests of the other connection in its own time.
template <class OK>
std::vector<uint32_t> shown_when(Display *d, Window w, int width, int height, OK ok) {
    std::vector<uint32_t> shown;
    for (int attempt = 0; attempt < 50 && !ok(shown); attempt++) {
        if (attempt) usleep(20000);
        shown = read_x_window(d, w, width, height);
    }
    return shown;
}

TEST(XDisplay, PutPicturesArriveWhole) {
    Display *d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X display here";
    const int W = 1100, H = 1000; // 4.4 MB: more than half of the ring
    int screen = DefaultScreen(d);
    if (DefaultDepth(d, screen) != 24) GTEST_SKIP() << "the display is not of 24 bits";
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, W, H, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    ASSERT_EQ(x_display_open((uint32_t)w), 0);
    EXPECT_TRUE(x_display_ready());
    std::vector<uint32_t> picture((size_t)W * H);
    auto make = [&](int round) {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) picture[(size_t)y * W + x] = pattern(x, y, round);
    };
    // Whole pictures, then many small pieces a frame (as sprites move), far more than the ring
    // holds in all.
    const int ROUNDS = 12;
    for (int round = 0; round < ROUNDS; round++) {
        make(round);
        ASSERT_EQ(x_display_put(picture.data(), W, 0, 0, W, H, 1, 0, 0), 0);
        ASSERT_EQ(x_display_flush(), 0);
    }
    make(ROUNDS);
    for (int frame = 0; frame < 300; frame++) {
        for (int piece = 0; piece < 40; piece++) {
            int px = (piece * 97 + frame * 13) % (W - 64), py = (piece * 41 + frame * 7) % (H - 48);
            ASSERT_EQ(x_display_put(picture.data(), W, px, py, 64, 48, 1, px, py), 0);
        }
        ASSERT_EQ(x_display_flush(), 0);
    }
    // Everything, in pieces of rows and columns that tile the window.
    for (int y = 0; y < H; y += 250)
        for (int x = 0; x < W; x += 300)
            ASSERT_EQ(x_display_put(picture.data(), W, x, y, std::min(300, W - x),
                                    std::min(250, H - y), 1, x, y),
                      0);
    ASSERT_EQ(x_display_flush(), 0);
    XSync(d, False); // a round trip of its own: the server has read everything sent before
    std::vector<uint32_t> shown =
        shown_when(d, w, W, H, [&](const std::vector<uint32_t> &got) { return got == picture; });
    ASSERT_EQ(shown.size(), picture.size());
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(shown[(size_t)y * W + x], picture[(size_t)y * W + x]) << x << "," << y;
    // Enlarged: a part of the picture three times as large, in pieces, and one piece of all of
    // it at once (more than half of the ring: in bands).
    const int N = 3, PW = W / N, PH = H / N;
    make(ROUNDS + 1);
    for (int y = 0; y < PH; y += 100)
        for (int x = 0; x < PW; x += 120)
            ASSERT_EQ(x_display_put(picture.data(), W, 5 + x, 7 + y, std::min(120, PW - x),
                                    std::min(100, PH - y), N, x * N, y * N),
                      0);
    ASSERT_EQ(x_display_flush(), 0);
    XSync(d, False);
    auto enlarged = [&](const std::vector<uint32_t> &got) {
        if (got.size() != (size_t)PW * N * PH * N) return false;
        for (int y = 0; y < PH * N; y++)
            for (int x = 0; x < PW * N; x++)
                if (got[(size_t)y * PW * N + x] != picture[(size_t)(7 + y / N) * W + 5 + x / N])
                    return false;
        return true;
    };
    EXPECT_TRUE(enlarged(shown_when(d, w, PW * N, PH * N, enlarged)));
    ASSERT_EQ(x_display_put(picture.data(), W, 0, 0, W / 2, H / 2, 2, 0, 0), 0);
    ASSERT_EQ(x_display_flush(), 0);
    XSync(d, False);
    auto doubled = [&](const std::vector<uint32_t> &got) {
        if (got.size() != (size_t)W * H) return false;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (got[(size_t)y * W + x] != picture[(size_t)(y / 2) * W + x / 2]) return false;
        return true;
    };
    EXPECT_TRUE(doubled(shown_when(d, w, W, H, doubled)));
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

} // namespace
#endif
