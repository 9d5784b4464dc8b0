// `run` in real windows, each test on an X server of its own (Xvfb, with a window manager
// where fullscreen needs one): the window's size at every scale and for the work area, its
// pixels read back against the screenshot, the mouse through scale and letterbox, Alt+Enter,
// the F12 and F9 captures by key events (xdotool), and F1 to F11 as the application's keys.
// Each wait is woken by the X server's events (a window's changes, its paints through DAMAGE)
// and by the run's outputs.
#include <gtest/gtest.h>

#include "tests/support/change_wait.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/x_window.h" // after gtest: Xlib's macros (None, Bool) clash with it
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// A 320 x 200 picture of many colours with three sprites that cross it in the first 90 frames
// and then stay (the window is painted piece by piece meanwhile: two of them side by side on the
// same rows, the third coming the other way through both), a bot event for every pointer
// position the application sees and a "still" event two frames after the sprites stopped; the
// bot message "end" ends it, so that a test ends the run when it has seen what it checks.
const char *const APPLICATION = R"(var x, y, b, lx, ly, f, m$;
image ball (6 * 6) {
  "XX  XX"
  "XXXXXX"
  " XXXX "
  " XXXX "
  "XXXXXX"
  "XX  XX"
}
proc main() {
  var i;
  screen(320, 200);
  font(8, 8);
  for (i = 0; i < 1000; i++) {
    paper(16 + (i * 7) % 192);
    fill(i % 40, i / 40, 1, 1, 32);
  }
  ink(0);
  paper(15);
  at(2, 2);
  print("scaled");
  lx = 1;
  ly = 1;
  sprite_image(0, ball);
  sprite_color(0, 71);
  sprite_zoom(0, 1, 1);
  sprite_on(0, 1);
  for (i = 1; i < 3; i++) {
    sprite_image(i, ball);
    sprite_color(i, 71 + i * 40);
    sprite_on(i, 1);
  }
  while (1) {
    if (f < 90) {
      sprite_pos(0, 10 + f * 3, 20 + f);
      sprite_pos(1, 50 + f * 3, 22 + f);
      sprite_pos(2, 300 - f * 3, 24 + f);
    }
    if (f == 92) bot_event("still");
    if (f < 93) f++;
    if (bot_message_arrived()) {
      bot_message(m$);
      if (m$ == "end") return;
    }
    mouse(x, y, b);
    if (x != lx || y != ly) {
      bot_event(str$(x) + " " + str$(y));
      lx = x;
      ly = y;
    }
    sync();
  }
}
)";

// Waits up to ten seconds for done() to hold, asking again at each change that changes watches.
template <class F> bool wait_for(CHANGE_WAIT &changes, F done) {
    return wait_until(changes, std::chrono::seconds(10), done);
}

// An X server of the test's own, optionally with a window manager.
struct X_SERVER {
    STARTED_PROGRAM server, manager;
    std::string display;
    Display *connection = nullptr;
    int damage_event = 0;

    bool start(bool with_manager, const std::vector<std::string> &options = {}) {
        std::vector<std::string> command = {"Xvfb", "-displayfd",   "1",         "-screen",
                                            "0",    "1280x1024x24", "-nolisten", "tcp"};
        command.insert(command.end(), options.begin(), options.end());
        server = start_program(command);
        if (server.pid <= 0) return false;
        if (!wait_for_text(server, server.out, "\n", std::chrono::seconds(10))) return false;
        std::string out = program_output_of(server.out);
        display = ":";
        display.append(out, 0, out.find('\n'));
        connection = XOpenDisplay(display.c_str());
        if (!connection) return false;
        // A failed request (a window already gone) fails the check instead of ending the test.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        int error;
        if (!XDamageQueryExtension(connection, &damage_event, &error)) return false;
        // The root window's properties and the windows made, mapped and moved on it.
        XSelectInput(connection, DefaultRootWindow(connection),
                     PropertyChangeMask | SubstructureNotifyMask);
        if (with_manager) {
            manager = start_program({"openbox", "--sm-disable"}, how());
            if (manager.pid <= 0) return false;
            CHANGE_WAIT changes;
            watch(&changes);
            changes.program(manager.pid);
            // Running once it has claimed the screen: it names itself on the root window.
            if (!wait_for(changes, [&] {
                    return tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                               .out.find("window id") != std::string::npos;
                }))
                return false;
        }
        return true;
    }
    // The events of the connection wake changes (those already read into Xlib's queue too).
    void watch(CHANGE_WAIT *changes) const {
        Display *d = connection;
        changes->source(ConnectionNumber(d), [d] {
            bool any = false;
            while (XPending(d) > 0) {
                XEvent e;
                XNextEvent(d, &e);
                any = true;
            }
            return any;
        });
    }
    // From now on the window's changes of size, place and properties and its paints are events.
    void follow(Window window) const {
        XSelectInput(connection, window, StructureNotifyMask | PropertyChangeMask);
        XDamageCreate(connection, window, XDamageReportRawRectangles);
        XFlush(connection);
    }
    PROGRAM_RUN how(const std::string &directory = "") const {
        PROGRAM_RUN h;
        h.directory = directory;
        h.environment = {"DISPLAY=" + display};
        return h;
    }
    PROGRAM_RESULT tool(const std::vector<std::string> &args) const {
        return run_program(args, how());
    }
    ~X_SERVER() {
        if (connection) XCloseDisplay(connection);
        for (STARTED_PROGRAM *p : {&manager, &server})
            if (p->pid > 0) {
                kill(p->pid, SIGTERM);
                wait_program(p);
            }
    }
};

// `run` on the application in a window of the server, for up to seconds of machine time.
struct RUN_WINDOW {
    const X_SERVER &x;
    SCRATCH scratch{"window"};
    STARTED_PROGRAM program;
    Window window = 0;
    CHANGE_WAIT changes; // the X server's events and the run's outputs

    RUN_WINDOW(const X_SERVER &server, std::vector<std::string> options, double seconds = 8)
        : x(server) {
        std::string source = scratch.file("scaled.txt", std::string(APPLICATION));
        std::vector<std::string> args = {RUN, "--bot-stdio", "--seconds=" + std::to_string(seconds),
                                         "--screenshot=" + scratch.path("end.png")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(source);
        PROGRAM_RUN how = x.how(scratch.dir);
        how.input_open = true; // bot messages: "end"
        program = start_program(args, how);
        x.watch(&changes);
        changes.started(program);
    }
    // The window once it is mapped and the application runs in it (its first bot event, the
    // pointer it saw), else 0.
    Window find() {
        std::string id =
            wait_for_window(program, {"--onlyvisible", "--pid", std::to_string(program.pid)},
                            std::chrono::seconds(10), x.how());
        window = id.empty() ? 0 : (Window)std::stoul(id);
        if (window == 0) return 0;
        x.follow(window);
        if (!wait_for(changes, [&] { return !program_output_of(program.out).empty(); })) window = 0;
        return window;
    }
    // Waits for the application's "still": the sprites have stopped and the picture stays.
    bool still() { return line_ending("still") == "still"; }
    void size(int *w, int *h) const {
        *w = *h = 0;
        x_window_size(x.connection, window, w, h);
    }
    std::string out() const { return program_output_of(program.out); }
    // Waits until standard output has a line that ends with text; gives that line.
    std::string line_ending(const std::string &text, size_t after = 0) {
        std::string found;
        wait_for(changes, [&] {
            std::string o = out();
            for (size_t at = after; at < o.size();) {
                size_t end = o.find('\n', at);
                if (end == std::string::npos) break;
                std::string l = o.substr(at, end - at);
                if (l.size() >= text.size() &&
                    l.compare(l.size() - text.size(), text.size(), text) == 0) {
                    found = l;
                    return true;
                }
                at = end + 1;
            }
            return false;
        });
        return found;
    }
    void key(const std::string &keys) {
        x.tool({"xdotool", "mousemove", "--window", std::to_string(window), "5", "5"});
        x.tool({"xdotool", "key", "--clearmodifiers", keys});
    }
    void move_to(int px, int py) {
        x.tool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(px),
                std::to_string(py)});
    }
    std::string title() const {
        PROGRAM_RESULT r = x.tool({"xdotool", "getwindowname", std::to_string(window)});
        return r.out;
    }
    // Asks the application to end and waits for the run: its status and outputs.
    PROGRAM_RESULT end() {
        send_input(&program, "end\n");
        return wait_program(&program);
    }
    ~RUN_WINDOW() {
        if (program.pid > 0) {
            kill(program.pid, SIGTERM);
            wait_program(&program);
        }
    }
};

class RealWindow : public ::testing::Test {
  protected:
    X_SERVER x;
    void start(bool manager, const std::vector<std::string> &options = {}) {
        ASSERT_TRUE(x.start(manager, options))
            << "no private X server: Xvfb or openbox is missing (packages xvfb, openbox)";
    }
};

// The window's client is the screen times the scale; auto takes the largest scale whose
// window (one pixel of frame on each side without a window manager) fits the work area.
TEST_F(RealWindow, ClientSizeIsTheScreenTimesTheScale) {
    start(false);
    struct CASE {
        const char *scale;
        const char *work_area; // _NET_WORKAREA, or null: the whole screen
        int n;
    } cases[] = {
        {"--scale=1", nullptr, 1},
        {"--scale=2", nullptr, 2},
        {"--scale=3", nullptr, 3},
        {"--scale=auto", nullptr, 3},           // 1278 / 320 = 3, 1022 / 200 = 5
        {"--scale=auto", "0, 0, 1280, 500", 2}, // 498 / 200 = 2
        {"--scale=auto", "0, 0, 600, 1024", 1}, // 598 / 320 = 1
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(std::string(c.scale) + " " + (c.work_area ? c.work_area : "screen"));
        if (c.work_area) {
            ASSERT_EQ(x.tool({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set",
                              "_NET_WORKAREA", c.work_area})
                          .status,
                      0);
        }
        RUN_WINDOW r(x, {c.scale});
        ASSERT_NE(r.find(), 0u);
        int w, h;
        r.size(&w, &h);
        EXPECT_EQ(w, 320 * c.n);
        EXPECT_EQ(h, 200 * c.n);
    }
}

// How a window shows the application's screen of 320 x 200: asked for at scale, and resized by
// the user to resize_w x resize_h (0: not), it shows each pixel as n x n at (left, top).
struct SHOWN_CASE {
    int scale, resize_w, resize_h;
    int n, left, top;
};

// The first window pixel of a w x h window that is not the picture shot shown at n x n from
// (left, top) on black, as "x,y: shown, wanted"; empty when there is none.
std::string first_difference(const std::vector<uint32_t> &shown, const RGB_PICTURE &shot, int w,
                             int h, const SHOWN_CASE &c) {
    if (shown.size() != size_t(w) * size_t(h)) return "no pixels read";
    for (int y = 0; y < h; y++)
        for (int xx = 0; xx < w; xx++) {
            int px = xx - c.left, py = y - c.top;
            bool inside = px >= 0 && py >= 0 && px < 320 * c.n && py < 200 * c.n;
            uint32_t wanted = inside ? shot.at(px / c.n, py / c.n) : 0u;
            if (shown[size_t(y) * w + xx] != wanted)
                return std::to_string(xx) + "," + std::to_string(y) + ": " +
                       std::to_string(shown[size_t(y) * w + xx]) + ", " + std::to_string(wanted);
        }
    return "";
}

// Runs the moving-sprite application in the window of each case; once the sprites have stopped
// the window shows the picture F12 saves, enlarged, on black, and the screenshot at the end is
// that picture too.
void expect_enlarged_screenshots(X_SERVER &x, std::initializer_list<SHOWN_CASE> cases) {
    for (const SHOWN_CASE &c : cases) {
        SCOPED_TRACE(c.scale);
        RUN_WINDOW r(x, {"--scale=" + std::to_string(c.scale)}, 30);
        ASSERT_NE(r.find(), 0u);
        ASSERT_TRUE(r.still()) << r.out();
        int w = 320 * c.n, h = 200 * c.n;
        if (c.resize_w) {
            w = c.resize_w;
            h = c.resize_h;
            // At the screen's corner, so that all of it can be read back.
            x.tool({"xdotool", "windowmove", std::to_string(r.window), "0", "0"});
            x.tool({"xdotool", "windowsize", std::to_string(r.window), std::to_string(w),
                    std::to_string(h)});
            int sw, sh;
            ASSERT_TRUE(wait_for(r.changes, [&] { return r.size(&sw, &sh), sw == w && sh == h; }));
        }
        r.key("F12");
        std::string png = r.line_ending(".png");
        ASSERT_FALSE(png.empty()) << r.out();
        RGB_PICTURE shot;
        ASSERT_TRUE(read_png(png, &shot));
        ASSERT_EQ(shot.width, 320);
        // The window shows it once painted (after a resize, once painted at the new size).
        std::string difference;
        EXPECT_TRUE(wait_for(r.changes, [&] {
            difference = first_difference(read_x_window(x.connection, r.window, w, h), shot, w,
                                          h, c);
            return difference.empty();
        })) << difference;
        ASSERT_EQ(r.end().status, 0);
        EXPECT_EQ(read_file(r.scratch.path("end.png")), read_file(png));
    }
}

// At scale 1 the window shows the screenshot; at scale 2 and 3 every screen pixel is an N x N
// block of the screenshot's colour. A window the user resizes (to 1000 x 700 from scale 1)
// shows the largest scale that fits (3) centred, on black.
TEST_F(RealWindow, PixelsAreTheEnlargedScreenshot) {
    start(false);
    expect_enlarged_screenshots(
        x, {{1, 0, 0, 1, 0, 0}, {2, 0, 0, 2, 0, 0}, {3, 0, 0, 3, 0, 0}, {1, 1000, 700, 3, 20, 50}});
}

// A display server that shares no memory with its clients (as one on another machine) gets
// the pixels in the requests.
TEST_F(RealWindow, PixelsAreTheScreenshotWithoutSharedMemory) {
    start(false, {"-extension", "MIT-SHM"});
    expect_enlarged_screenshots(x, {{1, 0, 0, 1, 0, 0}, {2, 0, 0, 2, 0, 0}});
}

// The application sees screen pixels: window pixels divided by the scale, the black border of
// a letterboxed fullscreen picture outside the window.
TEST_F(RealWindow, MouseReportsScreenPixels) {
    start(true);
    struct CASE {
        int x, y;
        const char *seen;
    };
    {
        SCOPED_TRACE("scale 3");
        RUN_WINDOW r(x, {"--scale=3"});
        ASSERT_NE(r.find(), 0u);
        for (CASE c : {CASE{31, 62, "10 20"}, CASE{0, 0, "0 0"}, CASE{959, 599, "319 199"},
                       CASE{479, 302, "159 100"}}) {
            SCOPED_TRACE(c.seen);
            // Outside first, seen by the application: every case is a change.
            size_t outside = r.out().size();
            x.tool({"xdotool", "mousemove", "5", "5"});
            r.line_ending("-32000 -32000", outside);
            size_t before = r.out().size();
            r.move_to(c.x, c.y);
            EXPECT_EQ(r.line_ending(c.seen, before), c.seen);
        }
    }
    {
        // 1280 x 1024 shows the screen at scale 4 (1280 x 800), 112 rows of black above it.
        SCOPED_TRACE("fullscreen");
        RUN_WINDOW r(x, {"--scale=1", "--fullscreen"});
        ASSERT_NE(r.find(), 0u);
        int w, h;
        r.size(&w, &h);
        ASSERT_EQ(w, 1280);
        ASSERT_EQ(h, 1024);
        for (CASE c :
             {CASE{33, 132, "8 5"}, CASE{600, 50, "-32000 -32000"}, CASE{1279, 911, "319 199"},
              CASE{1279, 912, "-32000 -32000"}, CASE{0, 112, "0 0"}}) {
            SCOPED_TRACE(c.seen);
            // Inside first (window 640, 500 is screen 160, 97), seen by the application: every
            // case is a change.
            size_t inside = r.out().size();
            r.move_to(640, 500);
            r.line_ending("160 97", inside);
            size_t before = r.out().size();
            r.move_to(c.x, c.y);
            EXPECT_EQ(r.line_ending(c.seen, before), c.seen);
        }
        std::vector<uint32_t> shown = read_x_window(x.connection, r.window, 1280, 1024);
        ASSERT_EQ(shown.size(), 1280u * 1024u);
        EXPECT_EQ(shown[0], 0u);                 // the border is black
        EXPECT_EQ(shown[1023 * 1280 + 640], 0u); // below the picture too
    }
}

TEST_F(RealWindow, AltEnterTogglesFullscreen) {
    start(true);
    RUN_WINDOW r(x, {"--scale=2"});
    ASSERT_NE(r.find(), 0u);
    int w, h;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        r.key("alt+Return");
        EXPECT_TRUE(wait_for(r.changes, [&] { return r.size(&w, &h), w == 1280 && h == 1024; }));
        r.key("alt+Return");
        EXPECT_TRUE(wait_for(r.changes, [&] { return r.size(&w, &h), w == 640 && h == 400; }));
    }
}

// F12 saves the picture next to the source, with the bytes --screenshot writes; F9 records a
// GIF of what the window shows, the title saying so meanwhile.
TEST_F(RealWindow, F12AndF9WriteTheirFiles) {
    start(false);
    RUN_WINDOW r(x, {"--scale=2"}, 30);
    ASSERT_NE(r.find(), 0u);
    ASSERT_TRUE(r.still()) << r.out(); // the sprites have stopped: the picture is the last one
    r.key("F12");
    std::string png = r.line_ending(".png");
    ASSERT_FALSE(png.empty()) << r.out();
    // scaled-YYYYMMDD-HHMMSS.png in the source's folder.
    std::string name = png.substr(png.rfind('/') + 1);
    EXPECT_EQ(png.substr(0, png.rfind('/')), r.scratch.dir);
    ASSERT_EQ(name.size(), std::string("scaled-20260101-000000.png").size()) << name;
    EXPECT_EQ(name.compare(0, 7, "scaled-"), 0);
    EXPECT_EQ(r.title(), "scaled - Console\n"); // the application's name, then the system's
    r.key("F9");
    EXPECT_TRUE(wait_for(r.changes, [&] { return r.title() == "scaled - Console - recording\n"; }))
        << r.title();
    // A few frames recorded: the pointer's moves are seen by the application meanwhile.
    size_t recorded = r.out().size();
    r.move_to(40, 60);
    EXPECT_EQ(r.line_ending("20 30", recorded), "20 30");
    r.key("F9");
    std::string gif = r.line_ending(".gif");
    ASSERT_FALSE(gif.empty()) << r.out();
    EXPECT_TRUE(
        wait_for(r.changes, [&] { return r.title().find("recording") == std::string::npos; }));
    ASSERT_EQ(r.end().status, 0);
    EXPECT_EQ(read_file(png), read_file(r.scratch.path("end.png")));
    RGB_PICTURE shot;
    ASSERT_TRUE(read_png(r.scratch.path("end.png"), &shot));
    std::vector<GIF_FRAME> frames;
    ASSERT_TRUE(read_gif_frames(gif, r.scratch.dir, &frames));
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].picture.rgb, shot.rgb);
}

// The function keys are the application's (F9 and F12 aside): F8 and F11 arrive as its keys
// 148 and 151, and neither rebuilds, moves or ends the window, while the application runs nor
// after it ended (watching, the ended application stays on the screen until the next save).
TEST_F(RealWindow, FunctionKeysReachTheApplicationAndLeaveTheWindowAlone) {
    start(false);
    SCRATCH scratch("fkeys");
    std::string source = scratch.file("fkeys.txt", "var k, f;\nproc main() {\n"
                                                   "  screen(160, 100);\n  while (f == 0) {\n"
                                                   "    for (k = 141; k <= 152; k++)\n"
                                                   "      if (key_hit(k)) bot_event(\"key \" + str$(k));\n"
                                                   "    if (key_hit(81)) f = 1;\n"
                                                   "    bot_event(\"frame\");\n    sync();\n  }\n"
                                                   "  bot_event(\"ended\");\n}\n");
    STARTED_PROGRAM program =
        start_program({RUN, "--bot-stdio", "--watch", "--scale=1", source}, x.how(scratch.dir));
    CHANGE_WAIT changes;
    x.watch(&changes);
    changes.started(program);
    auto out = [&] { return program_output_of(program.out); };
    auto has_line = [&](const std::string &line) {
        return wait_for(changes, [&] { return out().find(line + "\n") != std::string::npos; });
    };
    std::string id =
        wait_for_window(program, {"--onlyvisible", "--pid", std::to_string(program.pid)},
                        std::chrono::seconds(10), x.how());
    ASSERT_FALSE(id.empty());
    x.follow((Window)std::stoul(id));
    ASSERT_TRUE(has_line("frame"));
    auto position = [&] { return x.tool({"xdotool", "getwindowgeometry", id}).out; };
    // The window of the application's screen (the runner builds it when it sees the change).
    ASSERT_TRUE(wait_for(changes, [&] {
        return position().find("Geometry: 160x100") != std::string::npos;
    })) << position();
    ASSERT_EQ(x.tool({"xdotool", "windowmove", id, "17", "23"}).status, 0);
    ASSERT_TRUE(wait_for(changes, [&] {
        return position().find("Position: 17,23") != std::string::npos;
    })) << position();
    x.tool({"xdotool", "mousemove", "--window", id, "5", "5"});
    auto key = [&](const char *k) { x.tool({"xdotool", "key", "--clearmodifiers", k}); };
    key("F8");
    key("F11");
    key("F1");
    EXPECT_TRUE(has_line("key 148")) << out();
    EXPECT_TRUE(has_line("key 151")) << out();
    EXPECT_TRUE(has_line("key 141")) << out();
    EXPECT_NE(position().find("Position: 17,23"), std::string::npos) << position();
    key("q");
    EXPECT_TRUE(has_line("ended")) << out();
    // F11 after the end, then Esc: had F11 ended the run, the status would be 0, not Esc's 1.
    key("F11");
    key("Escape");
    PROGRAM_RESULT r = wait_program(&program);
    EXPECT_EQ(r.status, 1) << r.err;
}

} // namespace
