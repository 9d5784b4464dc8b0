// The window layer on the headless backend: placement checks and their fatal texts, the dirty
// rectangle table, painting, the key ring, event classification and the wake-up protocol.
#include "console/win/layer.h"
#include "console/win/process.h"
#include "console/win/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Drives the window layer inside the test process: input goes in through post_key and the capture
// functions, drawing through window_raster and the dirty table, and results come back through
// next_event and client_pixel. The layer is started once and its state is global, so the fixture
// closes screens and clears events and dirty rectangles around each test. Reading an event waits
// until there is one; tests that expect no event therefore post -134 behind the input and check
// that its code 112 comes next. Misuse ends the process, so those cases run in child processes.
void start_layer() {
    // The static initialiser runs once per process; later calls only check the stored result
    // again.
    static int started = win_frame_start(1, "test");
    ASSERT_EQ(started, 0);
    keep_client_picture(); // these tests look at what painting leaves in it
}

// The runner's window: client w x h, centred, built with the reported border sizes.
void open_screen(int w, int h) {
    // create_screen takes the outer size, so the borders are added to leave a client area of
    // exactly w x h.
    int l, t, r, b;
    frame_border_sizes(&l, &t, &r, &b);
    create_screen(10, 20, w + l + r, h + t + b, "Console - Version 14");
    reset_events(); // the new window's size report is not what these tests look at
}

class Layer : public ::testing::Test {
  protected:
    void SetUp() override {
        // This style runs the test binary anew for each death test instead of only forking, so the
        // child does not inherit a process in which other threads are missing.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_layer();
        reset_events();
        dirty.count = 0;
    }
    // close_screen is itself fatal without an open screen, hence the check before each call; the
    // loop also covers tests that leave several screens stacked.
    void TearDown() override {
        while (screen_open()) close_screen();
        reset_events();
    }
};

// ---- fatal misuse ----

struct FATAL_CASE {
    const char *name;
    std::function<void()> action;
    // It may match any part of the output, so most cases give only the telling piece.
    const char *text; // regular expression for the box text on stderr
};

TEST_F(Layer, MisuseEndsWithTheFatalText) {
    const FATAL_CASE cases[] = {
        {"x_size too large",
         [] {
             open_screen(640, 480);
             // One more than fits: at x 0 in a client 640 wide, sizes 1 to 640 are allowed.
             create_window(0, 0, 641, 480, 1000);
         },
         "FATAL ERROR: function create_window\\(\\) :\nobject 1000 : illegal x_size parameter 641  "
         "\\(1 \\.\\. 640\\)"},
        {"x coordinate",
         [] {
             open_screen(640, 480);
             create_window(640, 0, 1, 1, 1000);
         },
         "object 1000 : illegal x coordinate 640  \\(0 \\.\\. 639\\)"},
        {"y coordinate",
         [] {
             open_screen(640, 480);
             create_window(0, -1, 1, 1, 3);
         },
         "object 3 : illegal y coordinate -1  \\(0 \\.\\. 479\\)"},
        {"y_size",
         [] {
             open_screen(640, 480);
             // The limit depends on the position: 480 - 400 leaves 80 rows, so 81 is refused.
             create_window(0, 400, 10, 81, 3);
         },
         "object 3 : illegal y_size parameter 81  \\(1 \\.\\. 80\\)"},
        {"not unique",
         [] {
             open_screen(640, 480);
             create_window(0, 0, 10, 10, 1000);
             create_window(20, 0, 10, 10, 1000);
         },
         "function create_window\\(\\) :\nobject id 1000 is not unique"},
        {"id zero",
         [] {
             open_screen(640, 480);
             create_window(0, 0, 10, 10, 0);
         },
         "object id must be >= 1"},
        {"collision",
         [] {
             open_screen(640, 480);
             create_window(0, 0, 100, 10, 1);
             // Column 99 is the last one of object 1, which covers 0 to 99; starting at 100 would
             // pass.
             create_window(99, 0, 10, 10, 2);
         },
         "object 2 \\(x=99,y=0,dx=10,dy=10\\) collides with object 1 \\(x=0,y=0,dx=100,dy=10\\)"},
        {"not found",
         [] {
             open_screen(640, 480);
             window_get_resolution(nullptr, nullptr, 5);
         },
         "function window_get_resolution\\(\\) :\nobject id 5 was not found"},
        {"negative id",
         [] {
             open_screen(640, 480);
             window_get_resolution(nullptr, nullptr, -1);
         },
         "object id -1 must be >= 1"},
        {"raster too large",
         [] {
             open_screen(64, 32);
             create_window(0, 0, 64, 32, 1000);
             uint8_t p[8] = {};
             // Columns 63 and 64 are asked for, but 63 is the last one.
             window_raster(63, 0, 2, 1, p, 1000);
         },
         "function window_raster\\(\\) :\nx_size, y_size is too large"},
        {"raster coordinates",
         [] {
             open_screen(64, 32);
             create_window(0, 0, 64, 32, 1000);
             // An empty block is still refused when its corner lies outside the object, so the
             // null pixels do not matter.
             window_raster(64, 0, 0, 1, nullptr, 1000);
         },
         "function window_raster\\(\\) :\ninvalid coordinates"},
        {"font height 0", [] { set_font("Arial", 0); },
         "function set_font\\(\\) :\nfont_height 0 must be >= 1"},
        {"font height -3", [] { set_font("Arial", -3); }, "font_height -3 must be >= 1"},
        {"event without screen",
         [] {
             EVENT e;
             get_event(&e);
         },
         "function get_event\\(\\) :\nno previous create_screen\\(\\) call"},
        {"close without screen", [] { close_screen(); },
         "function close_screen\\(\\) :\nno previous create_screen\\(\\) call"},
    };
    for (const FATAL_CASE &c : cases) {
        SCOPED_TRACE(c.name);
        // Passes only if the action ends the child with exit code 1 and the text matches; an
        // action that simply returns is a failure too.
        EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(1), c.text);
    }
}

TEST_F(Layer, PlacementsThatMustPass) {
    open_screen(640, 480);
    create_window(0, 0, 100, 10, 1);
    create_window(100, 0, 540, 10, 2); // touching, not colliding
    create_window(0, 10, 640, 470, 1000);
    int w = 0, h = 0;
    window_get_resolution(&w, &h, 1000);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 470);
    window_raster(5, 5, 0, 3, nullptr, 1000); // width 0 changes nothing and does not fail
}

// ---- fonts and screens ----

TEST_F(Layer, FontIsCutAndRestoredByCloseScreen) {
    // Forty characters go in and the first 32 are kept.
    set_font("0123456789012345678901234567890123456789", 9);
    char face[40];
    int height;
    current_font(face, sizeof face, &height);
    EXPECT_STREQ(face, "01234567890123456789012345678901");
    EXPECT_EQ(height, 9);
    set_font("Arial", 18);
    open_screen(64, 32);
    // Changed while the screen is open, so closing must bring back Arial 18, the font in force
    // when the screen was opened.
    set_font("Courier", 30);
    close_screen();
    current_font(face, sizeof face, &height);
    EXPECT_STREQ(face, "Arial");
    EXPECT_EQ(height, 18);
}

TEST_F(Layer, ClientSizeIsExactlyWhatTheRunnerAsked) {
    // Heights 0 and 1 check that no minimum size is imposed on the client area.
    for (int size : {0, 1, 8, 480}) {
        open_screen(640, size);
        EXPECT_EQ(client_width, 640);
        EXPECT_EQ(client_height, size);
        close_screen();
    }
}

TEST_F(Layer, ZeroWidthScreenCoversTheWorkArea) {
    int x, y, w, h, l, t, r, b;
    screen_work_area(&x, &y, &w, &h);
    frame_border_sizes(&l, &t, &r, &b);
    // With width 0 the position and the height 300 are ignored as well; the expected client area
    // is the work area less the borders on both axes.
    create_screen(100, 100, 0, 300, "t");
    EXPECT_EQ(client_width, w - l - r);
    EXPECT_EQ(client_height, h - t - b);
}

// ---- painting ----

uint32_t client_pixel(int x, int y) {
    // Painting changes the picture and its size under this lock. It is a plain std::mutex, so a
    // caller must not already hold it.
    std::lock_guard<std::mutex> hold(object_lock);
    return client_picture[(size_t)y * client_width + x];
}

TEST_F(Layer, RasterPixelsReachTheClientAndTheBackgroundIsGrey) {
    open_screen(50, 20);
    create_window(10, 5, 20, 10, 7);
    std::vector<uint8_t> row(20 * 4);
    for (int i = 0; i < 20; i++) {
        row[i * 4] = 255; // pure red
        // Green carries the column number, which makes a shifted or mirrored row visible.
        row[i * 4 + 1] = (uint8_t)i;
        row[i * 4 + 2] = 0;
        row[i * 4 + 3] = 99; // ignored
    }
    window_raster(0, 3, 20, 1, row.data(), 7);
    invalidate_dirty_rectangles();
    // Object position plus block position: 10 + 0 and 5 + 3 give client pixel 10,8. Column 19
    // lands at x 29 with green 19, which is 0x13.
    EXPECT_EQ(client_pixel(10, 8), 0xFF0000u);
    EXPECT_EQ(client_pixel(29, 8), 0xFF1300u);
    EXPECT_EQ(client_pixel(0, 0), 0xC0C0C0u);
    EXPECT_EQ(client_pixel(49, 19), 0xC0C0C0u);
    std::vector<uint8_t> back(20 * 4);
    window_read_raster(0, 3, 20, 1, back.data(), 7);
    EXPECT_EQ(back[0], 255);
    EXPECT_EQ(back[19 * 4 + 1], 19);
    // The fourth byte is not stored: 99 went in and 0 comes back.
    EXPECT_EQ(back[3], 0);
}

TEST_F(Layer, NothingNewIsPaintedBetweenCloseScreenAndTheNextInvalidation) {
    open_screen(8, 8);
    create_window(0, 0, 8, 8, 1000);
    uint8_t red[4] = {255, 0, 0, 0}, blue[4] = {0, 0, 255, 0};
    window_raster(2, 2, 1, 1, red, 1000);
    invalidate_dirty_rectangles();
    EXPECT_EQ(client_pixel(2, 2), 0xFF0000u);
    close_screen();
    open_screen(8, 8);
    create_window(0, 0, 8, 8, 1000);
    window_raster(2, 2, 1, 1, blue, 1000);
    {
        std::lock_guard<std::mutex> hold(object_lock);
        // paint is called with object_lock held by the caller; client_pixel takes the lock itself,
        // hence the inner block that releases it first.
        paint(0, 0, 8, 8, nullptr); // the system asks for a repaint: suspended
    }
    // The red pixel of the closed screen survives both the new screen and the suspended paint;
    // blue appears only after the invalidation below.
    EXPECT_EQ(client_pixel(2, 2), 0xFF0000u);
    invalidate_dirty_rectangles();
    EXPECT_EQ(client_pixel(2, 2), 0x0000FFu);
}

// Painting against a model that composes every pixel of the painted area afresh, the way the
// system shows the screen stack: the topmost screen containing the pixel decides, there an
// object's bitmap, else the background. Random raster blocks, dirty rectangles, paint requests
// and screens opened over one another and closed; the picture must match after each paint.
struct MODEL_OBJECT {
    int id, x, y, w, h;
    std::vector<uint32_t> bitmap; // 0xRRGGBB; a new object's bitmap is white
};
struct MODEL_SCREEN {
    int w, h;
    std::vector<MODEL_OBJECT> objects;
};

struct PAINT_MODEL {
    std::vector<MODEL_SCREEN> stack;
    std::vector<uint32_t> picture;
    int w = 0, h = 0;

    // Walks from the newest screen down and skips those too small to contain the pixel. The first
    // one that contains it decides alone, even where it has only background; a pixel outside every
    // screen keeps its old colour.
    uint32_t composed(int x, int y, uint32_t old) {
        for (size_t i = stack.size(); i-- > 0;) {
            const MODEL_SCREEN &s = stack[i];
            if (x >= s.w || y >= s.h) continue;
            for (const MODEL_OBJECT &o : s.objects)
                if (x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h)
                    return o.bitmap[(size_t)(y - o.y) * o.w + x - o.x];
            return 0xC0C0C0;
        }
        return old;
    }
    // Reads the layer's own suspension flag, so model and layer skip the same requests. The
    // rectangle is clipped to the client area, and an empty or inverted one runs no loop pass.
    void paint(DIRTY_RECT r) {
        if (painting_suspended || stack.empty()) return;
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, h); y++)
            for (int x = std::max(r.left, 0); x < std::min(r.right, w); x++)
                picture[(size_t)y * w + x] = composed(x, y, picture[(size_t)y * w + x]);
    }
    // Resizes the picture before opening the real screen: the part common to both sizes is kept
    // and the rest starts grey. Going from 40 x 30 to 20 x 35 keeps 20 x 30 pixels and adds five
    // grey rows.
    void open(int cw, int ch, uint32_t *random) {
        std::vector<uint32_t> p((size_t)cw * ch, 0xC0C0C0);
        for (int y = 0; y < std::min(h, ch); y++)
            for (int x = 0; x < std::min(w, cw); x++)
                p[(size_t)y * cw + x] = picture[(size_t)y * w + x];
        picture = p;
        w = cw;
        h = ch;
        open_screen(cw, ch);
        MODEL_SCREEN s{cw, ch, {}};
        // Up to four objects in the cells of a 2 x 2 grid, each leaving some background.
        for (int cell = 0; cell < 4; cell++) {
            *random = *random * 1103515245 + 12345;
            // Leaves out about a third of the cells, so a screen can end up with no object at all.
            if ((*random >> 16) % 3 == 0) continue;
            int gx = cell % 2 * cw / 2, gy = cell / 2 * ch / 2;
            // At most half the client size each way, so an object stays in its cell and
            // create_window cannot report a collision. Both sides must be at least 2, or the
            // remainder would divide by zero.
            int ow = 1 + (int)(*random >> 8) % (cw / 2), oh = 1 + (int)(*random >> 20) % (ch / 2);
            // Ids are 1 to 4 on the first screen, 11 to 14 on the second and so on, which keeps
            // them distinct across the whole stack.
            MODEL_OBJECT o{(int)stack.size() * 10 + cell + 1,
                           gx + (cw / 2 - ow) / 2,
                           gy,
                           ow,
                           oh,
                           std::vector<uint32_t>((size_t)ow * oh, 0xFFFFFF)};
            create_window(o.x, o.y, o.w, o.h, o.id);
            s.objects.push_back(o);
        }
        stack.push_back(s);
    }
};

TEST_F(Layer, PaintingMatchesAFreshComposition) {
    PAINT_MODEL model;
    // A fixed seed, so a failing step number can be reached again.
    uint32_t random = 7;
    auto next = [&](int n) {
        random = random * 1103515245 + 12345;
        return (int)((random >> 12) % (uint32_t)n);
    };
    // A failed ASSERT leaves only this lambda; the HasFatalFailure check at the end of the loop is
    // what stops the test.
    auto compare = [&](int step) {
        std::lock_guard<std::mutex> hold(object_lock);
        ASSERT_EQ(client_width, model.w);
        ASSERT_EQ(client_height, model.h);
        for (int i = 0; i < model.w * model.h; i++)
            ASSERT_EQ(client_picture[i], model.picture[i])
                << "step " << step << " pixel " << i % model.w << "," << i / model.w;
    };
    model.open(40, 30, &random);
    for (int step = 0; step < 3000; step++) {
        int what = next(100);
        // Opening or closing a screen below changes the vector this refers into, so top must not
        // be used after either.
        MODEL_SCREEN &top = model.stack.back();
        if (what < 50 && !top.objects.empty()) {
            MODEL_OBJECT &o = top.objects[next((int)top.objects.size())];
            // The block always fits: with o.w 10 and x 7, bw is 1 to 3.
            int x = next(o.w), y = next(o.h), bw = 1 + next(o.w - x), bh = 1 + next(o.h - y);
            std::vector<uint8_t> pixels((size_t)bw * bh * 4);
            for (uint8_t &b : pixels) b = (uint8_t)next(256);
            window_raster(x, y, bw, bh, pixels.data(), o.id);
            for (int i = 0; i < bw * bh; i++) {
                const uint8_t *p = &pixels[(size_t)i * 4];
                // Pixel i of the block is at row i / bw and column i % bw. Only the bitmap changes
                // here; the picture follows when a paint covers the spot.
                o.bitmap[(size_t)(y + i / bw) * o.w + x + i % bw] =
                    (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
            }
        } else if (what < 70) {
            int l = next(model.w + 10) - 5, t = next(model.h + 10) - 5;
            add_dirty_rectangle({l, t, l + next(30), t + next(20)});
        } else if (what < 85) {
            // The model takes its rectangles from the layer's own table, so it has to read them
            // before the invalidation empties it.
            for (int i = 0; i < dirty.count; i++) {
                painting_suspended = 0; // what invalidation does first
                model.paint(dirty_entry(i));
            }
            invalidate_dirty_rectangles();
            compare(step);
        } else if (what < 93) {
            int l = next(model.w) - 3, t = next(model.h) - 3, size = next(2) ? 40 : 8;
            DIRTY_RECT r = {l, t, l + next(size), t + next(size)};
            model.paint(r);
            std::lock_guard<std::mutex> hold(object_lock);
            // Not compared at once: a wrong pixel stays in the picture unless painted over and
            // shows up at the next comparison.
            paint(r.left, r.top, r.right, r.bottom, nullptr);
        } else if (what < 97 && model.stack.size() < 3) {
            model.open(8 + next(40), 8 + next(30), &random);
        } else if (model.stack.size() > 1) {
            // Reached only with at least two screens, so the stack never becomes empty and back()
            // above stays valid.
            close_screen();
            // The model's picture, w and h stay as they are: closing a screen does not resize the
            // client area, and compare checks that too.
            model.stack.pop_back();
        }
        if (HasFatalFailure()) return;
    }
}

// ---- dirty rectangles ----

TEST_F(Layer, DirtyRectangleInsideAnEntryChangesNothing) {
    // The second rectangle lies inside the first and the third equals it; equal edges count as
    // contained, so both leave the single entry alone.
    add_dirty_rectangle({0, 0, 100, 100});
    add_dirty_rectangle({10, 10, 20, 20});
    add_dirty_rectangle({0, 0, 100, 100});
    ASSERT_EQ(dirty.count, 1);
    EXPECT_EQ(dirty_entry(0).right, 100);
}

TEST_F(Layer, RowsBeyondThirtyTwoGrowTheBestScoringEntry) {
    // These rows touch but are not merged, because a free entry is used as long as there is one.
    for (int y = 0; y < 32; y++) add_dirty_rectangle({0, y, 640, y + 1});
    ASSERT_EQ(dirty.count, 32);
    // Row 40 scores 3 against every row above it (left, right and top hold, bottom does not):
    // the first entry wins the tie and grows into a band.
    add_dirty_rectangle({0, 40, 640, 41});
    EXPECT_EQ(dirty.count, 32);
    EXPECT_EQ(dirty_entry(0).top, 0);
    EXPECT_EQ(dirty_entry(0).bottom, 41);
    // Entry 1 is still row 1 alone: exactly one entry grows.
    EXPECT_EQ(dirty_entry(1).bottom, 2);
    // Now row 35 lies inside entry 0.
    add_dirty_rectangle({0, 35, 640, 36});
    EXPECT_EQ(dirty_entry(0).bottom, 41);
    // A rectangle left of everything scores best against the entry whose bottom covers it.
    add_dirty_rectangle({-5, 31, 3, 32});
    // Entries 0 and 31 both score 3 here, with only the left edge failing, and the first of them
    // is widened again.
    EXPECT_EQ(dirty_entry(0).left, -5);
}

// ---- keys and events ----

EVENT next_event() {
    EVENT e;
    get_event(&e);
    return e;
}

TEST_F(Layer, KeyCodesBecomeEventsAndOthersAreSkipped) {
    open_screen(16, 16);
    struct CASE {
        int32_t raw;
        int32_t code; // 0: no event
    };
    // Codes -59 to -68 become 101 to 110, so -66 gives 108, while -133 and -134 do not continue
    // that row and have codes of their own.
    const CASE cases[] = {{27, 100}, {-59, 101}, {-68, 110}, {-133, 111}, {-134, 112},
                          {10, 256}, {'a', 0},   {13, 0},    {9, 0},      {-15, 0},
                          {-72, 0},  {-73, 0},   {-84, 0},   {-94, 0},    {-104, 0},
                          {-321, 0}, {-346, 0},  {22, 0},    {-66, 108},  {255, 0}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.raw);
        post_key(c.raw);
        post_key(-134); // a sentinel behind it
        EVENT e = next_event();
        EXPECT_EQ(e.kind, EVENT_KEY);
        // For a code that gives no event, the first event to arrive is already the sentinel's 112.
        EXPECT_EQ(e.code, c.code ? c.code : 112);
        EXPECT_EQ(e.id, 0);
        EXPECT_EQ(e.x, 0);
        // The sentinel is still waiting in this case and must be taken, or the next round would
        // read it first.
        if (c.code) {
            EXPECT_EQ(next_event().code, 112);
        }
    }
}

TEST_F(Layer, RingHoldsTwoHundredFiftyFiveKeys) {
    open_screen(16, 16);
    // The last 45 find the ring full and are dropped; the oldest keys stay.
    for (int i = 0; i < 300; i++) post_key(27);
    for (int i = 0; i < 255; i++) ASSERT_EQ(next_event().code, 100) << i;
    // Getting 112 next shows that none of the 45 was kept, and that the emptied ring accepts keys
    // again.
    post_key(-134);
    EXPECT_EQ(next_event().code, 112);
}

TEST_F(Layer, PostKeyOnceMovesAWaitingCode) {
    open_screen(16, 16);
    // The second call leaves one -133 waiting, not two, whereas post_key below keeps both copies
    // of -66.
    post_key_once(-133);
    post_key_once(-133);
    post_key(-66);
    post_key(-66);
    post_key_once(-133); // moved behind the two frame signals
    post_key(-134);
    EXPECT_EQ(next_event().code, 108);
    EXPECT_EQ(next_event().code, 108);
    EXPECT_EQ(next_event().code, 111);
    EXPECT_EQ(next_event().code, 112);
}

TEST_F(Layer, KeyTranslationTable) {
    struct CASE {
        int vk, shift, control, alt;
        int32_t code;
    };
    // Result 0 means the key has no code here, as for plain letters and digits. Runs are
    // consecutive: F1 to F10 give -59 to -68, and Alt+A to Alt+Z give -321 to -346.
    const CASE cases[] = {
        {VK_BACK, 0, 0, 0, 8},     {VK_BACK, 0, 1, 0, 127},   {VK_TAB, 1, 1, 0, -15},
        {VK_TAB, 0, 1, 0, -148},   {VK_RETURN, 0, 1, 0, 10},  {VK_ESCAPE, 1, 1, 1, 27},
        {VK_PRIOR, 0, 0, 1, -153}, {VK_NEXT, 0, 1, 1, -118},  {VK_HOME, 1, 0, 0, -71},
        {VK_UP, 0, 1, 1, -72},     {VK_INSERT, 1, 0, 0, 22},  {VK_DELETE, 0, 0, 1, -163},
        {VK_F1, 0, 0, 0, -59},     {VK_F1 + 9, 0, 0, 0, -68}, {VK_F1, 1, 0, 0, -84},
        {VK_F1, 0, 1, 0, -94},     {VK_F1, 0, 0, 1, -104},    {VK_F1 + 10, 0, 0, 0, -133},
        {VK_F12, 0, 0, 0, -134},   {VK_F12, 0, 0, 1, -140},   {'A', 0, 0, 1, -321},
        {'Z', 1, 0, 1, -346},      {'A', 0, 0, 0, 0},         {'A', 0, 1, 0, 0},
        {'0', 0, 0, 0, 0},
    };
    for (const CASE &c : cases)
        EXPECT_EQ(translate_key(c.vk, c.shift, c.control, c.alt), c.code)
            << c.vk << " " << c.shift << c.control << c.alt;
}

TEST_F(Layer, CapturedKeysWithModifiers) {
    open_screen(16, 16);
    capture_key_down(VK_CONTROL);
    // The results tell 1, a key taken as a code, from 0, one left to character input, and 2, the
    // request to close.
    EXPECT_EQ(capture_key_down(VK_RETURN), 1);
    capture_key_up(VK_CONTROL);
    // Ctrl+Enter is raw code 10, which becomes event 256.
    EXPECT_EQ(next_event().code, 256);
    capture_key_down(VK_MENU);
    EXPECT_EQ(capture_key_down(VK_F4), 2); // Alt+F4 closes instead of giving a code
    capture_focus();                       // focus clears the modifiers
    // With Alt forgotten, F4 is an ordinary key again: raw -62, event 104.
    EXPECT_EQ(capture_key_down(VK_F4), 1);
    EXPECT_EQ(capture_key_down(VK_RETURN), 1); // 13: no event
    EXPECT_EQ(capture_key_down('M'), 0);       // letters pass on to character generation
    capture_character(13);                     // Ctrl+M: no event
    capture_character(27);                     // Ctrl+[ arrives as a character
    // The first of the waiting keys; the two codes 13 queued between it and the 27 are skipped
    // without an event.
    EXPECT_EQ(next_event().code, 104);
    EXPECT_EQ(next_event().code, 100);
    post_key(-134);
    EXPECT_EQ(next_event().code, 112);
}

// ---- pointer ----

TEST_F(Layer, PressDragReleaseInsideAWindowObject) {
    open_screen(200, 100);
    create_window(10, 20, 50, 30, 7);
    // Event coordinates are relative to the object: 15 - 10 and 25 - 20 give 5,5.
    capture_mouse(15, 25, 1, 0, 0);
    EVENT e = next_event();
    EXPECT_EQ(e.kind, EVENT_PRESS);
    EXPECT_EQ(e.id, 7);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, 5);
    capture_mouse(20, 26, 1, 0, 0);
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_DRAG);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 6);
    capture_mouse(20, 26, 0, 0, 0);
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_RELEASE);
    EXPECT_EQ(e.id, 7);
    capture_mouse(30, 30, 0, 0, 1); // right button only
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_PRESS);
    // The event code names the button, 1 for left and 2 for right.
    EXPECT_EQ(e.code, 2);
    capture_mouse(30, 30, 0, 0, 0);
    EXPECT_EQ(next_event().kind, EVENT_RELEASE);
    // Middle button, motion without buttons, and presses outside every object: nothing.
    capture_mouse(31, 30, 0, 1, 0);
    capture_mouse(32, 31, 0, 0, 0);
    // The object covers x 10 to 59 and y 20 to 49, so this point is on bare background.
    capture_mouse(150, 80, 1, 0, 0);
    capture_mouse(150, 80, 0, 0, 0);
    post_key(-134);
    e = next_event();
    EXPECT_EQ(e.kind, EVENT_KEY);
    EXPECT_EQ(e.code, 112);
    int x, y, l, m, r;
    capture_mouse_leave();
    mouse_position(&x, &y);
    mouse_buttons(&l, &m, &r);
    // The layer's own value for an outside pointer is -1 on both axes, and leaving also clears the
    // buttons.
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(l + m + r, 0);
}

TEST_F(Layer, WheelNotchesAndGeometry) {
    open_screen(16, 16);
    capture_wheel(120);
    capture_wheel(120);
    EVENT e = next_event();
    EXPECT_EQ(e.kind, EVENT_WHEEL);
    // Both turns were waiting when the event was read, so they arrive as one event counting 240 /
    // 120 = 2 notches.
    EXPECT_EQ(e.y, 2);
    capture_wheel(60); // less than a notch
    capture_key_down(VK_SHIFT);
    capture_wheel(-240); // ignored while Shift is held
    capture_key_up(VK_SHIFT);
    capture_geometry(5, 6, 70, 80, 1);
    e = next_event();
    // Geometry coming next also proves that neither the half notch nor the turn with Shift gave an
    // event.
    EXPECT_EQ(e.kind, EVENT_GEOMETRY);
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, 6);
    EXPECT_EQ(e.width, 70);
    EXPECT_EQ(e.height, 80);
    capture_geometry(9, 9, 70, 80, 0); // a move alone gives nothing
    post_key(-134);
    EXPECT_EQ(next_event().kind, EVENT_KEY);
}

// ---- wake-ups ----

TEST_F(Layer, AtMostOneWakeUpOfEachKindIsQueued) {
    open_screen(16, 16);
    for (int i = 0; i < 100; i++) post_key(-66);
    // Motion without a button gives no event but still asks for a wake-up, which is the second
    // kind counted below.
    for (int i = 0; i < 50; i++) capture_mouse(i, 1, 0, 0, 0);
    EXPECT_EQ(app_messages_waiting(), 2);
    for (int i = 0; i < 100; i++) next_event();
    post_key(-134);
    EXPECT_EQ(next_event().code, 112);
    // The ring was read without waiting, so both wake-ups are still outstanding and a new key
    // adds none.
    post_key(-66);
    EXPECT_EQ(app_messages_waiting(), 2);
    EXPECT_EQ(next_event().code, 108);
}

TEST_F(Layer, NoKeyIsLostBetweenThreads) {
    open_screen(16, 16);
    constexpr int COUNT = 3000;
    // Counts keys received; the poster waits on it, so it must be raised for each event or the
    // poster would spin forever.
    std::atomic<int> taken{0};
    std::thread poster([&] {
        for (int i = 0; i < COUNT; i++) {
            // The wait at every seventh key means at most seven keys are ever waiting, far below
            // the 255 the ring holds, so a missing key cannot be blamed on a full ring.
            post_key(i % 2 ? -66 : -134);
            // Let the receiver catch up now and then so that it also waits on an empty ring.
            if (i % 7 == 0)
                while (taken.load() < i + 1) std::this_thread::yield();
        }
    });
    for (int i = 0; i < COUNT; i++) {
        EVENT e = next_event();
        // The codes alternate, so a key lost or delivered twice breaks the pattern at once.
        ASSERT_EQ(e.code, i % 2 ? 108 : 112);
        taken++;
    }
    poster.join();
}

// ---- message box, text, command line, descriptors ----

TEST_F(Layer, MessageBoxGoesToStderrInUtf8) {
    testing::internal::CaptureStderr();
    message_box("erreur", "one\ntwo\nthree", " ok ");
    message_box("\xe9t\xe9", "", "ok");
    std::string out = testing::internal::GetCapturedStderr();
    // The button label is not printed, and the single byte E9 comes out as the UTF-8 pair C3 A9.
    EXPECT_EQ(out, "erreur: one\ntwo\nthree\n\xc3\xa9t\xc3\xa9: \n");
}

TEST(Frame, ExecutableNameAndTitle) {
    char path[260], title[260];
    executable_path(path, sizeof path);
    executable_title(title, sizeof title);
    EXPECT_EQ(path[0], '/');
    // Tied to the name of the test binary: renaming the build target breaks this test.
    EXPECT_NE(strstr(path, "/win_test_headless"), nullptr);
    EXPECT_STREQ(title, "win_test_headless");
}

TEST(CommandLine, Splitting) {
    struct CASE {
        const char *line;
        std::vector<std::string> args;
    };
    // A quote opens a quoted argument only at the start of one, so x"y stays whole. The closing
    // quote ends the argument even without a blank after it, a missing one lets it run to the end
    // of the line, and backslashes are ordinary characters.
    const CASE cases[] = {
        {"\"C:\\My Files\\app.src\" -wav=out.wav", {"C:\\My Files\\app.src", "-wav=out.wav"}},
        {"", {}},
        {" \t  \t", {}},
        {"\"\"", {""}},
        {"a \"", {"a", ""}},
        {"\"abc", {"abc"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"x\"y z", {"x\"y", "z"}},
        {"  one\ttwo  ", {"one", "two"}},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.line);
        char **argv = nullptr;
        int argc = split_command_line(c.line, &argv);
        // The count includes slot 0, which is left null for the program name, so the arguments
        // start at index 1 and an empty line gives 1.
        ASSERT_EQ(argc, (int)c.args.size() + 1);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argv[0], nullptr);
        for (size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(argv[i + 1], c.args[i]);
        // The array belongs to the caller and is released together with its count.
        free_command_line(argc, argv);
    }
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
