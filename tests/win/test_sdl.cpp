// The window layer on SDL2 (run under Xvfb), all on the test's main thread as on the GUI
// thread: a real window of the picture's size at each scale, its pixels read back from the X
// server, injected SDL input reaching the key collector and the pointer, the runner's signals
// from another thread waking the wait, and the window's close ending the process with 0.
// Skipped when no display can be opened.
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/win.h"
#include "tests/win/sdl_wait.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#ifdef CONSOLE_HAVE_X11
#include "tests/support/x_window.h"
#endif

#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int start_layer() {
    static int started = win_frame_start(0);
    return started;
}

class Sdl : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (start_layer() != 0) GTEST_SKIP() << "SDL video cannot be initialised here";
        set_window_view(1, 0);
        reset_keys();
        take_signals();
    }
};

void push(const SDL_Event &e) {
    SDL_Event copy = e;
    ASSERT_EQ(SDL_PushEvent(&copy), 1);
}

void push_key(SDL_Scancode key, int down, uint16_t mod = 0) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    e.key.keysym.mod = mod;
    push(e);
}

// A frame of w x h colour indexes in the grey palette (index i: i, i, i), shown whole.
void present_pattern(int w, int h, uint8_t (*colour)(int x, int y)) {
    static uint8_t frame[640 * 480];
    static uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = uint32_t(i) * 0x010101u;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) frame[y * 640 + x] = colour(x, y);
    WINDOW_RECT all = {0, 0, w, h};
    window_present(frame, 640, palette, 0, 0, &all, 1);
}

TEST_F(Sdl, WindowIsThePictureTimesTheScale) {
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        set_window_view(scale, 0);
        window_open("test", 100, 60);
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl_main_window(), &w, &h);
        EXPECT_EQ(w, 100 * scale);
        EXPECT_EQ(h, 60 * scale);
    }
    // A screen of no size: the least window SDL allows.
    set_window_view(1, 0);
    window_open("test", 0, 0);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_main_window(), &w, &h);
    EXPECT_LE(w, 1);
    EXPECT_LE(h, 1);
}

TEST_F(Sdl, TitleIsConvertedToUtf8) {
    window_open("caf\xe9 - Console", 40, 30);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_main_window()), "caf\xc3\xa9 - Console");
    set_window_title("na\xefve");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_main_window()), "na\xc3\xafve");
}

#ifdef CONSOLE_HAVE_X11
// The window's pixels as the X server has them, as 0xRRGGBB, once expected(x, y) holds for all
// of them or after a second (read again after each event SDL has for the window: an exposure
// repaints).
template <class EXPECTED> std::vector<uint32_t> shown_when(int w, int h, EXPECTED expected) {
    std::vector<uint32_t> shown;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_main_window(), &info) || info.subsystem != SDL_SYSWM_X11)
        return shown;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return shown;
    auto matches = [&] {
        if (shown.size() != (size_t)w * h) return false;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (shown[(size_t)y * w + x] != expected(x, y)) return false;
        return true;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        window_events(0); // exposures repaint
        shown = read_x_window(d, info.info.x11.window, w, h);
        if (matches() || std::chrono::steady_clock::now() > end) break;
        wait_for_sdl_event(end);
    }
    XCloseDisplay(d);
    return shown;
}

uint8_t pattern(int x, int y) {
    return uint8_t((x * 7 + y * 13) & 255);
}

// Shown at scale 1 and 2, then a part changed; every picture pixel an n x n block.
TEST_F(Sdl, WindowShowsThePictureScaled) {
    const int W = 96, H = 40;
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        set_window_view(n, 0);
        window_open("pixels", W, H);
        present_pattern(W, H, pattern);
        auto grey = [](int x, int y) { return uint32_t(pattern(x, y)) * 0x010101u; };
        std::vector<uint32_t> shown =
            shown_when(W * n, H * n, [&](int x, int y) { return grey(x / n, y / n); });
        ASSERT_EQ(shown.size(), (size_t)W * H * n * n);
        for (int y = 0; y < H * n; y++)
            for (int x = 0; x < W * n; x++)
                ASSERT_EQ(shown[(size_t)y * W * n + x], grey(x / n, y / n)) << x << "," << y;
        // Ten pixels of one row become white: only they are presented, and they show.
        static uint8_t white[640 * 480];
        for (uint8_t &p : white) p = 255;
        static uint32_t palette[256];
        for (int i = 0; i < 256; i++) palette[i] = uint32_t(i) * 0x010101u;
        WINDOW_RECT part = {20, 7, 30, 8};
        window_present(white, 640, palette, 0, 0, &part, 1);
        shown = shown_when(W * n, H * n, [&](int x, int y) {
            return y / n == 7 && x / n >= 20 && x / n < 30 ? 0xFFFFFFu : grey(x / n, y / n);
        });
        ASSERT_EQ(shown.size(), (size_t)W * H * n * n);
        EXPECT_EQ(shown[(size_t)(7 * n) * W * n + 25 * n], 0xFFFFFFu);
        EXPECT_EQ(shown[(size_t)(8 * n) * W * n + 25 * n], grey(25, 8));
    }
}
#endif

// The application's keys, F1 to F12 among them, go to the collector and never to the runner;
// the window's own (F9, F12 with a handler) to the handler; Esc to the runner alone.
TEST_F(Sdl, KeysReachTheApplicationTheWindowOrTheRunner) {
    window_open("keys", 64, 48);
    static int window_keys = 0;
    set_window_key_handler([](int key) { window_keys = window_keys * 10 + key; });
    for (SDL_Scancode f : {SDL_SCANCODE_F8, SDL_SCANCODE_F11, SDL_SCANCODE_F1}) {
        push_key(f, 1);
        push_key(f, 0);
    }
    RUNNER_EVENTS e = window_events(0);
    EXPECT_EQ(e.signals, 0u);
    EXPECT_EQ(e.escape, 0);
    KEY_TAKEN taken;
    take_keys(&taken);
    for (int code : {148, 151, 141}) EXPECT_EQ(taken.pressed[code], 1) << code;
    push_key(SDL_SCANCODE_F12, 1);
    push_key(SDL_SCANCODE_F9, 1);
    push_key(SDL_SCANCODE_ESCAPE, 1);
    e = window_events(0);
    EXPECT_EQ(e.escape, 1);
    EXPECT_EQ(window_keys, WINDOW_KEY_SCREENSHOT * 10 + WINDOW_KEY_RECORD);
    take_keys(&taken);
    for (int code : {152, 149, 27}) EXPECT_EQ(taken.pressed[code], 0) << code;
    set_window_key_handler(nullptr);
}

// A signal from another thread ends the wait; it arrives once, whatever else came first.
TEST_F(Sdl, SignalsFromAnotherThreadWakeTheWait) {
    window_open("signals", 64, 48);
    for (int round = 0; round < 50; round++) {
        std::thread other([] { runner_signal(SIGNAL_FRAME); });
        RUNNER_EVENTS e = window_events(1);
        other.join();
        ASSERT_EQ(e.signals, SIGNAL_FRAME) << round;
    }
    EXPECT_EQ(window_events(0).signals, 0u);
}

// The pointer in picture pixels: window pixels divided by the scale (the pointer moved by the
// X server, its events served as the runner serves them).
TEST_F(Sdl, PointerIsInPicturePixels) {
    set_window_view(3, 0);
    window_open("mouse", 64, 48);
    struct {
        int x, y, px, py;
    } cases[] = {{0, 0, 0, 0}, {31, 62, 10, 20}, {191, 143, 63, 47}, {100, 30, 33, 10}};
    for (auto c : cases) {
        SCOPED_TRACE(c.x);
        SDL_WarpMouseInWindow(sdl_main_window(), c.x, c.y);
        int x = -2, y = -2;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;) {
            window_events(0);
            mouse_position(&x, &y);
            if ((x == c.px && y == c.py) || std::chrono::steady_clock::now() > end) break;
            wait_for_sdl_event(end); // the pointer's motion
        }
        EXPECT_EQ(x, c.px);
        EXPECT_EQ(y, c.py);
    }
}

TEST_F(Sdl, AltF4AndTheCloseButtonEndTheProcessWithZero) {
    EXPECT_EXIT(
        {
            window_open("close", 64, 48);
            push_key(SDL_SCANCODE_F4, 1, KMOD_LALT);
            for (;;) window_events(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            window_open("close", 64, 48);
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            e.window.windowID = SDL_GetWindowID(sdl_main_window());
            push(e);
            for (;;) window_events(1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
