// The window layer on SDL2 (run under Xvfb): a real window of the exact client size showing
// the raster pixels, read back from the X server, and injected SDL input reaching get_event.
// Skipped when no display can be opened.
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/win.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#ifdef CONSOLE_HAVE_X11
#include "tests/support/x_window.h"
#endif

#include <chrono>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

int start_layer() {
    static int started = win_frame_start(0, "sdltest");
    return started;
}

class Sdl : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (start_layer() != 0) GTEST_SKIP() << "SDL video cannot be initialised here";
        reset_events();
    }
    void TearDown() override {
        while (screen_open()) close_screen();
        reset_events();
    }
};

// The runner's window for a w x h screen: centred on the work area, outer size from the
// reported frame.
void open_console_window(int w, int h) {
    int X, Y, W, H, l, t, r, b;
    screen_work_area(&X, &Y, &W, &H);
    frame_border_sizes(&l, &t, &r, &b);
    int ow = w + l + r, oh = h + t + b;
    create_screen(W / 2 - ow / 2 + X, H / 2 - oh / 2 + Y, ow, oh, "Console - Version 14");
    create_window(0, 0, w, h, 1000);
}

// The next event other than the window's own size reports, which the desktop sends when it
// gets round to it.
EVENT next_event() {
    EVENT e;
    do get_event(&e);
    while (e.kind == EVENT_GEOMETRY);
    return e;
}

// Shows the window and paints: get_event invalidates, the sentinel key lets it return.
void show_and_paint() {
    post_key(-134);
    EXPECT_EQ(next_event().code, 112);
}

void push(const SDL_Event &e) {
    SDL_Event copy = e;
    ASSERT_EQ(SDL_PushEvent(&copy), 1);
}

void push_key(SDL_Keycode key, int down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    push(e);
}

void push_button(int x, int y, int button, int down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (uint8_t)button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    push(e);
}

void push_motion(int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    push(e);
}

TEST_F(Sdl, WindowHasTheExactClientSize) {
    for (int h : {8, 480, 60}) {
        SCOPED_TRACE(h);
        open_console_window(640, h);
        show_and_paint();
        int w = 0, hh = 0;
        SDL_GetWindowSize(sdl_main_window(), &w, &hh);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(hh, h);
        close_screen();
    }
}

// An application that never opens a screen: a window with its frame but no client area, not
// one over the whole work area.
TEST_F(Sdl, ScreenOfNoSizeHasNoClientArea) {
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    EXPECT_GT(l + r, 0);
    EXPECT_GT(t + b, 0);
    for (int h : {0, 20}) {
        SCOPED_TRACE(h);
        create_screen(100, 100, l + r, h + t + b, "Console - Version 14");
        EXPECT_EQ(client_width, 0);
        EXPECT_EQ(client_height, h);
        int w = 0, hh = 0;
        SDL_GetWindowSize(sdl_main_window(), &w, &hh);
        EXPECT_LE(w, 1); // the least SDL allows
        EXPECT_LE(hh, h ? h : 1);
        show_and_paint();
        close_screen();
    }
}

TEST_F(Sdl, TitleIsConvertedToUtf8) {
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(0, 0, 40 + l + r, 30 + t + b, "caf\xe9 - Version 14");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_main_window()), "caf\xc3\xa9 - Version 14");
}

#ifdef CONSOLE_HAVE_X11
// The window's pixels as the X server has them, as 0xRRGGBB; empty when unreadable.
std::vector<uint32_t> read_window(int w, int h) {
    std::vector<uint32_t> out;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl_main_window(), &info) || info.subsystem != SDL_SYSWM_X11)
        return out;
    Display *d = XOpenDisplay(nullptr);
    if (!d) return out;
    out = read_x_window(d, info.info.x11.window, w, h);
    XCloseDisplay(d);
    return out;
}

// Sends the w x h picture colour(x, y) (0xRRGGBB) to raster window 1000 row by row, as the
// runner sends frames (the fourth byte of each pixel, which the window ignores, set).
template <class COLOUR> void send_rows(int w, int h, COLOUR colour) {
    std::vector<uint8_t> row((size_t)w * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t c = colour(x, y);
            row[(size_t)x * 4] = (uint8_t)(c >> 16);
            row[(size_t)x * 4 + 1] = (uint8_t)(c >> 8);
            row[(size_t)x * 4 + 2] = (uint8_t)c;
            row[(size_t)x * 4 + 3] = 0xAA;
        }
        window_raster(0, y, w, 1, row.data(), 1000);
    }
}

// The window's w x h pixels once expected(x, y) holds for all of them, or as they are after
// attempts looks 50 ms apart (painting is asynchronous: the GUI thread and the server take a
// moment).
template <class EXPECTED>
std::vector<uint32_t> shown_when(int w, int h, int attempts, EXPECTED expected) {
    std::vector<uint32_t> shown;
    auto matches = [&] {
        if (shown.size() != (size_t)w * h) return false;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (shown[(size_t)y * w + x] != expected(x, y)) return false;
        return true;
    };
    for (int attempt = 0; attempt < attempts && !matches(); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = read_window(w, h);
    }
    return shown;
}

// Once shown, and after a change of a few rows, painted by the application thread over a
// display connection of its own and by the GUI thread (as where there is none).
TEST_F(Sdl, WindowShowsTheRasterPixels) {
    const int W = 96, H = 40;
    for (int own : {1, 0}) {
        SCOPED_TRACE(own);
        own_display_allowed = own;
        // In the top-left corner, away from the centred windows of programs tested alongside.
        int l, t, r, b;
        frame_border_sizes(&l, &t, &r, &b);
        create_screen(0, 0, W + l + r, H + t + b, "pixels");
        create_window(0, 0, W, H, 1000);
        for (int changed : {0, 1}) {
            SCOPED_TRACE(changed);
            auto colour = [&](int x, int y) {
                if (changed && y >= 10 && y < 14 && x >= 30 && x < 50)
                    return (uint32_t)(x * 3) << 16 | (uint32_t)(200 - y) << 8 | 0x40;
                return (uint32_t)(x * 2) << 16 | (uint32_t)(y * 5) << 8 | (uint32_t)(255 - x);
            };
            send_rows(W, H, colour);
            show_and_paint();
            std::vector<uint32_t> shown = shown_when(W, H, 100, colour);
            ASSERT_EQ(shown.size(), (size_t)W * H);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    ASSERT_EQ(shown[(size_t)y * W + x], colour(x, y)) << x << "," << y;
        }
        close_screen();
    }
    own_display_allowed = 1;
}

// At scale 2, after the user gave the window a new size: a frame's changes a few pixels apart
// in rows one below the other (sent as one area with the unchanged pixels around them) show, and
// so do the pixels around them.
TEST_F(Sdl, ScaledWindowShowsChangesAfterANewSize) {
    const int W = 96, H = 40;
    set_window_view(2, 0);
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(0, 0, W + l + r, H + t + b, "scaled");
    create_window(0, 0, W, H, 1000);
    auto colour = [&](int x, int y, int changed) {
        if (changed && y >= 10 && y < 14 && x == 30 + (y - 10) * 10) return (uint32_t)0xFF00FF;
        return (uint32_t)(x * 2) << 16 | (uint32_t)(y * 5) << 8 | (uint32_t)(255 - x);
    };
    auto send = [&](int changed) {
        send_rows(W, H, [&](int x, int y) { return colour(x, y, changed); });
    };
    // The window of ww x wh shows the picture at scale 2 from (left, top), black around it.
    auto shows = [&](int ww, int wh, int left, int top, int changed) {
        auto expected = [&](int x, int y) {
            int px = (x - left) / 2, py = (y - top) / 2;
            bool inside = x >= left && y >= top && px < W && py < H;
            return inside ? colour(px, py, changed) : 0u;
        };
        std::vector<uint32_t> shown = shown_when(ww, wh, 60, expected);
        if (shown.size() != (size_t)ww * wh) return false;
        for (int y = 0; y < wh; y++)
            for (int x = 0; x < ww; x++)
                if (shown[(size_t)y * ww + x] != expected(x, y)) return false;
        return true;
    };
    send(0);
    show_and_paint();
    ASSERT_TRUE(shows(2 * W, 2 * H, 0, 0, 0));
    // As the user would: the display server resizes the window, SDL reports it.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl_main_window(), &info));
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XResizeWindow(d, info.info.x11.window, 2 * W + 20, 2 * H + 10);
    XSync(d, False);
    XCloseDisplay(d);
    ASSERT_TRUE(shows(2 * W + 20, 2 * H + 10, 10, 5, 0));
    send(1);
    show_and_paint();
    EXPECT_TRUE(shows(2 * W + 20, 2 * H + 10, 10, 5, 1));
    close_screen();
    set_window_view(1, 0);
}
#endif

TEST_F(Sdl, InjectedKeysBecomeEvents) {
    open_console_window(64, 48);
    show_and_paint();
    struct CASE {
        SDL_Keycode key;
        int32_t code;
    };
    const CASE cases[] = {
        {SDLK_ESCAPE, 100}, {SDLK_F1, 101}, {SDLK_F8, 108}, {SDLK_F11, 111}, {SDLK_F12, 112}};
    for (const CASE &c : cases) {
        push_key(c.key, 1);
        push_key(c.key, 0);
        EVENT e = next_event();
        EXPECT_EQ(e.kind, EVENT_KEY);
        EXPECT_EQ(e.code, c.code);
    }
    // Letters and Enter give nothing; Ctrl+Enter gives 256; Ctrl+[ is Esc.
    push_key(SDLK_a, 1);
    SDL_Event text;
    SDL_zero(text);
    text.type = SDL_TEXTINPUT;
    strcpy(text.text.text, "a");
    push(text);
    push_key(SDLK_a, 0);
    push_key(SDLK_RETURN, 1);
    push_key(SDLK_LCTRL, 1);
    push_key(SDLK_RETURN, 1);
    push_key(SDLK_LEFTBRACKET, 1);
    push_key(SDLK_LCTRL, 0);
    EXPECT_EQ(next_event().code, 256);
    EXPECT_EQ(next_event().code, 100);
}

TEST_F(Sdl, InjectedMouseBecomesEvents) {
    open_console_window(64, 48);
    show_and_paint();
    push_button(20, 30, SDL_BUTTON_LEFT, 1);
    EVENT e = next_event();
    EXPECT_EQ(e.kind, EVENT_PRESS);
    EXPECT_EQ(e.id, 1000);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.x, 20);
    EXPECT_EQ(e.y, 30);
    push_motion(25, 31);
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_DRAG);
    EXPECT_EQ(e.x, 25);
    EXPECT_EQ(e.y, 31);
    push_button(25, 31, SDL_BUTTON_LEFT, 0);
    EXPECT_EQ(next_event().kind, EVENT_RELEASE);
    int x, y, l, m, r;
    mouse_position(&x, &y);
    mouse_buttons(&l, &m, &r);
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 31);
    EXPECT_EQ(l, 0);
    SDL_Event wheel;
    SDL_zero(wheel);
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    wheel.wheel.preciseY = 2.0f;
    push(wheel);
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_WHEEL);
    EXPECT_EQ(e.y, 2);
}

TEST_F(Sdl, DragOutOfTheClientAreaIsThePointerLeaving) {
    open_console_window(64, 48);
    show_and_paint();
    for (int outside_x : {-3, 64}) {
        SCOPED_TRACE(outside_x);
        push_button(20, 30, SDL_BUTTON_LEFT, 1);
        EXPECT_EQ(next_event().kind, EVENT_PRESS);
        push_motion(outside_x, 30); // the button is still held
        push_key(SDLK_F12, 1);
        EVENT e = next_event();
        EXPECT_EQ(e.kind, EVENT_KEY);
        EXPECT_EQ(e.code, 112);
        int x, y, l, m, r;
        mouse_position(&x, &y);
        mouse_buttons(&l, &m, &r);
        EXPECT_EQ(x, -1);
        EXPECT_EQ(y, -1);
        EXPECT_EQ(l + m + r, 0);
        push_button(outside_x, 30, SDL_BUTTON_LEFT, 0);
    }
}

// The events up to a sentinel key, the desktop's late size reports included.
std::vector<EVENT> events_until_sentinel() {
    std::vector<EVENT> events;
    post_key(-134);
    for (;;) {
        EVENT e;
        get_event(&e);
        if (e.kind == EVENT_KEY && e.code == 112) return events;
        events.push_back(e);
    }
}

TEST_F(Sdl, RebuildingAWindowOfTheSameSizeReportsNoSizeChange) {
    open_console_window(64, 48);
    show_and_paint();
    // Whatever the desktop reports about the first window comes within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events_until_sentinel();
    close_screen();
    open_console_window(64, 48);
    for (const EVENT &e : events_until_sentinel()) EXPECT_NE(e.kind, EVENT_GEOMETRY);
    close_screen();
    open_console_window(64, 40); // a real change is reported
    std::vector<EVENT> events = events_until_sentinel();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, EVENT_GEOMETRY);
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    EXPECT_EQ(events[0].width, 64 + l + r);
    EXPECT_EQ(events[0].height, 40 + t + b);
}

TEST_F(Sdl, AltF4ClosesTheWindowAndEndsTheProcessWithZero) {
    EXPECT_EXIT(
        {
            open_console_window(64, 48);
            push_key(SDLK_LALT, 1);
            push_key(SDLK_F4, 1);
            for (;;) next_event();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Sdl, CloseButtonEndsTheProcessWithZeroWhileMainWaits) {
    EXPECT_EXIT(
        {
            open_console_window(64, 48);
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            e.window.windowID = SDL_GetWindowID(sdl_main_window());
            push(e);
            for (;;) next_event();
        },
        ::testing::ExitedWithCode(0), "");
}

// In a fresh process: exits with 3 when the window stays hidden through create_screen and
// raster output and shows with the first get_event.
[[noreturn]] void hidden_until_first_event() {
    open_console_window(32, 16);
    uint8_t p[4] = {1, 2, 3, 0};
    window_raster(0, 0, 1, 1, p, 1000);
    int hidden_before = (SDL_GetWindowFlags(sdl_main_window()) & SDL_WINDOW_HIDDEN) != 0;
    post_key(27);
    EVENT e;
    get_event(&e);
    // The GUI thread shows it: on a loaded machine that may take a moment after get_event.
    int shown_after = 0;
    for (int i = 0; i < 200 && !shown_after; i++) {
        shown_after = (SDL_GetWindowFlags(sdl_main_window()) & SDL_WINDOW_SHOWN) != 0;
        if (!shown_after) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _exit(hidden_before && shown_after && e.code == 100 ? 3 : 1);
}

TEST_F(Sdl, WindowStaysHiddenUntilTheFirstEvent) {
    EXPECT_EXIT(hidden_until_first_event(), ::testing::ExitedWithCode(3), "");
}

} // namespace
