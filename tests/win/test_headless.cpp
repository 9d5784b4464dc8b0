// The window layer without a display: the runner's signals (none lost between threads, each
// taken once, the wait woken), the picture converted from a frame's colour indexes and clipped
// to the window, the window keys, the pointer, message boxes on stderr and the standard
// descriptors.
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class Layer : public ::testing::Test {
  protected:
    void SetUp() override {
        static int started = win_frame_start(1);
        ASSERT_EQ(started, 0);
        take_signals();
        reset_keys();
    }
};

TEST_F(Layer, SignalsAreTakenOnceAndCombine) {
    EXPECT_EQ(window_events(0).signals, 0u);
    runner_signal(SIGNAL_FRAME);
    runner_signal(SIGNAL_SCREEN);
    runner_signal(SIGNAL_FRAME);
    EXPECT_EQ(window_events(0).signals, SIGNAL_FRAME | SIGNAL_SCREEN);
    EXPECT_EQ(window_events(0).signals, 0u);
    runner_signal(SIGNAL_END);
    EXPECT_EQ(window_events(1).signals, SIGNAL_END); // there already: no wait
}

// Two threads signal while the runner waits and takes: every signal sent is taken, and the
// runner never waits once a signal is there.
TEST_F(Layer, NoSignalIsLostBetweenThreads) {
    const int ROUNDS = 20000;
    std::atomic<int> sent_frames{0}, sent_wakes{0};
    std::thread frames([&] {
        for (int i = 0; i < ROUNDS; i++) {
            runner_signal(SIGNAL_FRAME);
            sent_frames++;
        }
    });
    std::thread wakes([&] {
        for (int i = 0; i < ROUNDS; i++) {
            runner_signal(SIGNAL_WAKE);
            sent_wakes++;
        }
    });
    unsigned seen = 0;
    while (sent_frames.load() < ROUNDS || sent_wakes.load() < ROUNDS) seen |= window_events(0).signals;
    frames.join();
    wakes.join();
    seen |= window_events(0).signals;
    EXPECT_EQ(seen, SIGNAL_FRAME | SIGNAL_WAKE);
    // The last signal is always there to take, however the two interleaved.
    runner_signal(SIGNAL_WAKE);
    std::thread late([] { runner_signal(SIGNAL_FRAME); });
    unsigned last = window_events(1).signals;
    late.join();
    last |= window_events(0).signals;
    EXPECT_EQ(last, SIGNAL_FRAME | SIGNAL_WAKE);
}

// A frame's rectangles become the picture's pixels (0x00RRGGBB from the palette that packs red
// low) at the frame's place; what falls outside the picture is left out.
TEST_F(Layer, PresentConvertsAndClips) {
    window_open("picture", 20, 10);
    ASSERT_EQ(win_picture.width, 20);
    ASSERT_EQ(win_picture.height, 10);
    for (int i = 0; i < 20 * 10; i++) EXPECT_EQ(win_picture.pixels[i], 0u); // black
    static uint8_t frame[640 * 480];
    for (int i = 0; i < 640 * 480; i++) frame[i] = uint8_t(i % 640);
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = uint32_t(i) | 0x20u << 8 | 0x30u << 16;
    WINDOW_RECT rects[] = {{0, 0, 4, 2}, {15, 5, 40, 40}};
    window_present(frame, 640, palette, 3, 1, rects, 2);
    auto at = [](int x, int y) { return win_picture.pixels[y * 20 + x]; };
    EXPECT_EQ(at(3, 1), 0x002030u);       // frame pixel (0, 0) at (3, 1)
    EXPECT_EQ(at(6, 2), 0x032030u);       // (3, 1)
    EXPECT_EQ(at(7, 1), 0u);              // outside the first rectangle
    EXPECT_EQ(at(19, 9), 0x102030u);      // (16, 8) of the second, clipped at the edge
    EXPECT_EQ(at(18, 5), 0u);             // row 4 of the frame is no rectangle's
    window_open("picture", 20, 10);       // a new window is black again
    EXPECT_EQ(at(3, 1), 0u);
}

TEST_F(Layer, WindowKeysGoToTheHandlerOrPassOn) {
    static int handled = 0, toggled = 0;
    auto toggle = [] { toggled++; };
    const int F12 = 69, F9 = 66, ENTER = 40, F8 = 65;
    EXPECT_EQ(window_key(F12, 0, 0, toggle), 0); // no handler: a key like any other
    set_window_key_handler([](int key) { handled = key; });
    EXPECT_EQ(window_key(F12, 0, 0, toggle), 1);
    EXPECT_EQ(handled, WINDOW_KEY_SCREENSHOT);
    EXPECT_EQ(window_key(F9, 0, 0, toggle), 1);
    EXPECT_EQ(handled, WINDOW_KEY_RECORD);
    EXPECT_EQ(window_key(ENTER, 1, 0, toggle), 1);
    EXPECT_EQ(window_key(ENTER, 1, 1, toggle), 1); // a repeat toggles nothing
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(window_key(ENTER, 0, 0, toggle), 0);
    EXPECT_EQ(window_key(F8, 0, 0, toggle), 0);
    set_window_key_handler(nullptr);
}

TEST_F(Layer, PointerAndPresses) {
    capture_mouse(15, 25, 1, 0, 0);
    capture_mouse(16, 25, 1, 0, 0);
    capture_mouse(16, 25, 0, 0, 0);
    capture_mouse(16, 25, 0, 0, 1);
    int x, y, l, m, r;
    mouse_position(&x, &y);
    mouse_buttons(&l, &m, &r);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 25);
    EXPECT_EQ(l + m * 2 + r * 4, 4);
    EXPECT_EQ(take_mouse_presses(), 2);
    EXPECT_EQ(take_mouse_presses(), 0);
    capture_mouse_leave();
    mouse_position(&x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
}

TEST_F(Layer, MessageBoxGoesToStderrInUtf8) {
    testing::internal::CaptureStderr();
    message_box("erreur", "one\ntwo\nthree", " ok ");
    message_box("\xe9t\xe9", "", "ok");
    std::string out = testing::internal::GetCapturedStderr();
    // The button label is not printed, and the single byte E9 comes out as the UTF-8 pair C3 A9.
    EXPECT_EQ(out, "erreur: one\ntwo\nthree\n\xc3\xa9t\xc3\xa9: \n");
}

// The child closes some standard descriptors; it exits with 3 when all three are open again
// and the next file it opens gets a descriptor above them.
[[noreturn]] void first_descriptor_after_closing(int closed_mask) {
    for (int fd = 0; fd < 3; fd++)
        if (closed_mask & (1 << fd)) close(fd);
    // Has to come before any open: the system hands out the lowest free descriptor, so with 0
    // closed the next file would become standard input.
    occupy_standard_descriptors();
    int fd = open("/proc/self/exe", O_RDONLY);
    // F_GETFD fails with -1 on a closed descriptor, which makes it a test for being open.
    int taken = fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
    _exit(taken && fd > 2 ? 3 : 1);
}

TEST(Descriptors, FilesNeverGetStandardDescriptors) {
    // Set here again because this test does not use the Layer fixture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Bit n closes descriptor n: 0 closes none, 5 closes 0 and 2 but leaves 1, and 7 closes all
    // three.
    for (int mask : {0, 1, 2, 4, 5, 7}) {
        SCOPED_TRACE(mask);
        EXPECT_EXIT(first_descriptor_after_closing(mask), ::testing::ExitedWithCode(3), "");
    }
}

} // namespace
