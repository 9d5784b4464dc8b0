// The display of frames, on the GUI thread: the frame the VM thread handed over is taken into
// the shown copy, and the parts of it that differ from the frame shown before go to the window
// (window_present converts them to pixels and scales them), all of it after a change of
// colours or of the screen's place. Also the console window for the application's screen.
#include "console/run/runtime/frame.h"
#include "console/run/runtime/video.h"
#include "console/win/win.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// What the shown copy holds (GUI thread; the load starts it afresh).
struct SHOWN {
    uint32_t palette[256];
    SCREEN_PLACE place;
    int64_t time;
    bool repaint;              // the window shows something else (a load, a new window)
    int window_w, window_h;    // the picture size of the window built
};
SHOWN shown;
// Where the screen sits in the window's picture: the VM thread reads it for the mouse.
std::atomic<int32_t> offset_x{0}, offset_y{0};

// Where a frame of place sits in the window's picture: its visible width and height and its
// offsets (also noted for the mouse).
void place_screen(const SCREEN_PLACE &place, int *width, int *height, int *x, int *y) {
    int ww = shown.window_w, wh = shown.window_h;
    int dw = std::min({place.width, FRAME_WIDTH, ww});
    int dh = std::min(place.height, FRAME_HEIGHT);
    int top = 0;
    if (place.vertical == 1) {
        top = std::max(wh - dh, 0);
        wh -= top;
    }
    dh = std::min(dh, wh);
    int left = place.horizontal == 1 ? (ww - dw) / 2 : place.horizontal == 2 ? ww - dw : 0;
    offset_x.store(left);
    offset_y.store(top);
    *width = std::max(dw, 0);
    *height = std::max(dh, 0);
    *x = left;
    *y = top;
}

// Eight pixels of a row as one word: a difference's ends are found eight columns a step.
static_assert(std::endian::native == std::endian::little, "the lowest bits are the first column");
uint64_t eight_at(const uint8_t *row, int at) {
    uint64_t word;
    std::memcpy(&word, row + at, 8);
    return word;
}

// The changed parts of the frame: per row its pieces that differ (split where SPAN_GAP
// unchanged pixels part them, as every pixel sent costs scale x scale on the way to the
// display), pieces of rows one below the other joined into one rectangle.
constexpr int SPAN_GAP = 32, MOST_RECTS = 64;
struct CHANGES {
    WINDOW_RECT rect[MOST_RECTS];
    int count;
    int open_from; // rectangles from here on may still grow downwards
};

void add_piece(CHANGES &c, int left, int right, int row) {
    for (int i = c.open_from; i < c.count; i++) {
        WINDOW_RECT &r = c.rect[i];
        if ((r.bottom == row || r.bottom == row + 1) && left < r.right + SPAN_GAP &&
            r.left < right + SPAN_GAP) {
            r.left = std::min(r.left, left);
            r.right = std::max(r.right, right);
            r.bottom = row + 1;
            return;
        }
    }
    if (c.count == MOST_RECTS) { // a full list: the last one grows over the rest
        WINDOW_RECT &r = c.rect[MOST_RECTS - 1];
        r = {std::min(r.left, left), std::min(r.top, row), std::max(r.right, right), row + 1};
        return;
    }
    c.rect[c.count++] = {left, row, right, row + 1};
}

// Row `row` of width pixels against the shown copy, which takes the row when it differs.
void row_changes(CHANGES &c, const uint8_t *now, uint8_t *before, int width, int row) {
    if (std::memcmp(now, before, FRAME_WIDTH) == 0) return;
    // Rectangles that did not reach the row before are complete.
    while (c.open_from < c.count && c.rect[c.open_from].bottom < row) c.open_from++;
    int x = 0, start = -1, last = -1;
    for (; x + 8 <= width; x += 8) {
        uint64_t d = eight_at(now, x) ^ eight_at(before, x);
        if (!d) continue;
        int first = x + std::countr_zero(d) / 8, end = x + 8 - std::countl_zero(d) / 8;
        if (start >= 0 && first - last >= SPAN_GAP) {
            add_piece(c, start, last, row);
            start = -1;
        }
        if (start < 0) start = first;
        last = end;
    }
    for (; x < width; x++) {
        if (now[x] == before[x]) continue;
        if (start >= 0 && x - last >= SPAN_GAP) {
            add_piece(c, start, last, row);
            start = -1;
        }
        if (start < 0) start = x;
        last = x + 1;
    }
    if (start >= 0) add_piece(c, start, last, row);
    std::memcpy(before, now, FRAME_WIDTH);
}

// Shows all of the shown copy in the current window at place.
void present_all(const SCREEN_PLACE &place) {
    int w, h, x, y;
    place_screen(place, &w, &h, &x, &y);
    WINDOW_RECT all = {0, 0, w, h};
    window_present(shown_copy, FRAME_WIDTH, shown.palette, x, y, &all, 1);
}

} // namespace

void display_reset() {
    std::memset(shown_copy, 15, FRAME_SIZE);
    for (int i = 0; i < 256; i++) shown.palette[i] = video_shared.palette[i].load();
    shown.place = SCREEN_PLACE{};
    shown.time = 0;
    shown.repaint = true;
    offset_x.store(0);
    offset_y.store(0);
}

int display_frame(int show) {
    const FRAME_SLOT *f = take_frame();
    if (!f) return 0;
    bool repaint = shown.repaint || std::memcmp(shown.palette, f->palette, sizeof shown.palette) != 0 ||
                   std::memcmp(&shown.place, &f->place, sizeof shown.place) != 0;
    std::memcpy(shown.palette, f->palette, sizeof shown.palette);
    shown.place = f->place;
    shown.time = f->time;
    if (!show) {
        std::memcpy(shown_copy, f->pixels, FRAME_SIZE);
        return 1;
    }
    if (repaint) {
        std::memcpy(shown_copy, f->pixels, FRAME_SIZE);
        present_all(shown.place);
        shown.repaint = false;
        return 1;
    }
    int w, h, x, y;
    place_screen(shown.place, &w, &h, &x, &y);
    CHANGES changes;
    changes.count = changes.open_from = 0;
    for (int row = 0; row < h; row++)
        row_changes(changes, f->pixels + row * FRAME_WIDTH, shown_copy + row * FRAME_WIDTH, w, row);
    // The rows below the window's picture still go into the shown copy (screenshots take the
    // frame's own size).
    if (h < FRAME_HEIGHT)
        std::memcpy(shown_copy + h * FRAME_WIDTH, f->pixels + h * FRAME_WIDTH,
                    size_t(FRAME_HEIGHT - h) * FRAME_WIDTH);
    if (changes.count)
        window_present(shown_copy, FRAME_WIDTH, shown.palette, x, y, changes.rect, changes.count);
    return 1;
}

void open_console_window(const char *title, int32_t *width, int32_t *height) {
    SCREEN_PLACE place = current_place();
    *width = place.width;
    *height = place.height;
    shown.window_w = place.width;
    shown.window_h = place.height;
    window_open(title, place.width, place.height);
    present_all(place);
    shown.repaint = false;
}

uint64_t shown_frame_time() {
    uint64_t f = frame_clock.frequency;
    return f == 1000000000 ? uint64_t(shown.time) : uint64_t(shown.time * 1e9 / double(f));
}

const uint32_t *shown_palette() {
    return shown.palette;
}

void shown_screen_size(int32_t *width, int32_t *height) {
    *width = shown.place.width;
    *height = shown.place.height;
}

void display_offsets(int32_t *x, int32_t *y) {
    if (x) *x = offset_x.load();
    if (y) *y = offset_y.load();
}
