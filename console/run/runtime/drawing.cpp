// Drawing by the pixel: plot, point, line, rect, box, circle, disc and draw_image, and their
// built-in entries. Lines and circles are computed only where they cross the plane, from closed
// forms of the step-by-step rules, so coordinates far outside cost no time.
#include "console/run/runtime/drawing.h"
#include "console/lib/shape_walk.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include <cmath>
#include <cstring>

namespace {

const int64_t W = PLANE_WIDTH, H = PLANE_HEIGHT;
typedef __int128 WIDE; // products of two 33-bit values

bool bad_colour(int32_t c) {
    return uint32_t(c) > 255;
}

int64_t low(int64_t a, int64_t b) {
    return a < b ? a : b;
}
int64_t high(int64_t a, int64_t b) {
    return a > b ? a : b;
}

// Floor and ceiling of a / b for b > 0.
WIDE floor_div(WIDE a, WIDE b) {
    WIDE q = a / b;
    return q * b > a ? q - 1 : q;
}
WIDE ceil_div(WIDE a, WIDE b) {
    WIDE q = a / b;
    return q * b < a ? q + 1 : q;
}

// Marks plane rows first..last (any values) as written.
void rows_written(int64_t first, int64_t last) {
    first = high(first, 0);
    last = low(last, H - 1);
    if (first <= last) plane_rows_written(int(first), int(last - first + 1));
}

// Pixels left..right of row y, cut to the plane (the caller marks the rows).
void row_span(int64_t y, int64_t left, int64_t right, uint8_t c) {
    if (y < 0 || y >= H) return;
    left = high(left, 0);
    right = low(right, W - 1);
    if (left <= right) std::memset(video_plane + y * W + left, c, size_t(right - left + 1));
}

void column_span(int64_t x, int64_t top, int64_t bottom, uint8_t c) {
    if (x < 0 || x >= W) return;
    top = high(top, 0);
    bottom = low(bottom, H - 1);
    for (int64_t y = top; y <= bottom; y++) video_plane[y * W + x] = c;
}

void set_pixel(int64_t x, int64_t y, uint8_t c) {
    if (x >= 0 && x < W && y >= 0 && y < H) video_plane[y * W + x] = c;
}

// Floor of the square root, for v < 2^63.
int64_t isqrt(int64_t v) {
    int64_t s = int64_t(std::sqrt(double(v)));
    while (s * s > v) s--;
    while ((s + 1) * (s + 1) <= v) s++;
    return s;
}
int64_t ceil_sqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t s = isqrt(v);
    return s * s == v ? s : s + 1;
}

// The midpoint circle of radius r in closed form. While px >= py, the step rule keeps
// d = (py + 1)^2 + px^2 - px - r^2 and lowers px exactly when d >= 0, which makes px at row py
// the least p >= 0 with p (p + 1) >= r^2 - py^2. The walk visits py = 0..last.
struct CIRCLE {
    int64_t r, squared, last;
};

int64_t circle_px(const CIRCLE &circle, int64_t py) {
    int64_t t = circle.squared - py * py, s = isqrt(t);
    return t > s * s + s ? s + 1 : s;
}

CIRCLE make_circle(int64_t r) {
    CIRCLE circle = {r, r * r, 0};
    int64_t lo = 0, hi = r; // px(lo) >= lo holds; px(q) - q falls as q rises
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (circle_px(circle, mid) >= mid)
            lo = mid;
        else
            hi = mid - 1;
    }
    circle.last = lo;
    return circle;
}

// What the walk puts on the row t rows above or below the centre (0 <= t <= r): the points
// +-px where py = t (outer, -1 when the walk does not reach py = t), and the points +-py for
// every step whose px is t (the steps first..last, empty when first > last).
struct CIRCLE_ROW {
    int64_t outer, first, last;
};

CIRCLE_ROW circle_row(const CIRCLE &circle, int64_t t) {
    CIRCLE_ROW row;
    row.outer = t <= circle.last ? circle_px(circle, t) : -1;
    // px(q) <= t when t (t + 1) >= r^2 - q^2; px(q) >= t when (t - 1) t < r^2 - q^2.
    row.first = ceil_sqrt(circle.squared - t * t - t);
    int64_t below = circle.squared - t * t + t - 1;
    row.last = t == 0 ? circle.last : below < 0 ? -1 : low(isqrt(below), circle.last);
    return row;
}

// Radii up to this take the walk itself to find what each row gets (a short walk is cheaper
// than three square roots a row); larger ones take circle_row.
const int64_t WALKED_RADIUS = 2048;

// The rows 0..r of a walked circle: the step with py = q puts +-px on row q and +-q on row px.
void walk_rows(const CIRCLE &circle, CIRCLE_ROW *rows) {
    for (int64_t t = 0; t <= circle.r; t++) rows[t] = {-1, 0, -1};
    walk_octant(circle.r, [&](int64_t px, int64_t py) {
        rows[py].outer = px;
        if (rows[px].last < 0) rows[px].first = py;
        rows[px].last = py;
    });
}

// Draws the circle (disc = false) or disc of radius r >= 0 around (x, y), row by row over the
// rows of the plane it covers.
void draw_round(int64_t x, int64_t y, int64_t r, uint8_t c, bool disc) {
    int64_t top = high(y - r, 0), bottom = low(y + r, H - 1);
    if (top > bottom) return;
    CIRCLE circle = make_circle(r);
    static CIRCLE_ROW walked[WALKED_RADIUS + 1];
    bool walk = r <= WALKED_RADIUS;
    if (walk) walk_rows(circle, walked);
    for (int64_t row_y = top; row_y <= bottom; row_y++) {
        int64_t t = row_y > y ? row_y - y : y - row_y;
        CIRCLE_ROW row = walk ? walked[t] : circle_row(circle, t);
        bool inner = row.first <= row.last;
        if (disc) {
            int64_t half = high(row.outer, inner ? row.last : -1);
            if (half >= 0) row_span(row_y, x - half, x + half, c);
            continue;
        }
        if (row.outer >= 0) {
            set_pixel(x - row.outer, row_y, c);
            set_pixel(x + row.outer, row_y, c);
        }
        if (inner) {
            row_span(row_y, x + row.first, x + row.last, c);
            row_span(row_y, x - row.last, x - row.first, c);
        }
    }
    rows_written(top, bottom);
}

} // namespace

int draw_plot(int32_t x, int32_t y, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    if (x >= 0 && x < W && y >= 0 && y < H) {
        video_plane[y * W + x] = uint8_t(c);
        plane_rows_written(y, 1);
    }
    return 0;
}

int draw_point(int32_t x, int32_t y) {
    if (x < 0 || x >= W || y < 0 || y >= H) return -1;
    return video_plane[y * W + x];
}

// The step rule moves one pixel along the major axis (x when |dx| >= |dy|) every step, and
// along the minor axis at step k it has moved m(k) = floor((2 minor k + major) / (2 major)).
// So the steps inside the plane form one range of k, found by division, and the walk runs
// over that range only, carrying the remainder of m(k).
int draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    if (dx == 0 && dy == 0) return draw_plot(x1, y1, c);
    int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    bool x_major = dx >= dy;
    int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    int64_t a1 = x_major ? x1 : y1, b1 = x_major ? y1 : x1;
    int64_t sa = x_major ? sx : sy, sb = x_major ? sy : sx;
    int64_t a_size = x_major ? W : H, b_size = x_major ? H : W;
    // Steps whose major coordinate lies on the plane.
    WIDE first = 0, last = major;
    if (sa > 0) {
        first = high(int64_t(first), -a1);
        last = low(int64_t(last), a_size - 1 - a1);
    } else {
        first = high(int64_t(first), a1 - (a_size - 1));
        last = low(int64_t(last), a1);
    }
    // Minor offsets m that lie on the plane, turned into steps.
    int64_t m_low = sb > 0 ? -b1 : b1 - (b_size - 1), m_high = sb > 0 ? b_size - 1 - b1 : b1;
    if (m_high < 0) return 0;
    WIDE twice_major = WIDE(2) * major, twice_minor = WIDE(2) * minor;
    if (m_low > 0) {
        if (minor == 0) return 0;
        WIDE k = ceil_div(twice_major * m_low - major, twice_minor);
        if (k > first) first = k;
    }
    if (minor > 0) {
        WIDE k = floor_div(twice_major * (WIDE(m_high) + 1) - major - 1, twice_minor);
        if (k < last) last = k;
    }
    if (first > last) return 0;
    WIDE start = twice_minor * first + major;
    int64_t m = int64_t(start / twice_major), remainder = int64_t(start % twice_major);
    int64_t a = a1 + sa * int64_t(first), b = b1 + sb * m;
    int64_t x = x_major ? a : b, y = x_major ? b : a;
    int64_t major_step = x_major ? sx : sy * W, minor_step = x_major ? sy * W : sx;
    int64_t step = int64_t(twice_minor), wrap = int64_t(twice_major);
    int64_t at = y * W + x, count = int64_t(last - first) + 1;
    int64_t first_row = y;
    for (int64_t i = 0; i < count; i++) {
        video_plane[at] = uint8_t(c);
        if (i + 1 == count) break;
        at += major_step;
        remainder += step;
        if (remainder >= wrap) {
            remainder -= wrap;
            at += minor_step;
        }
    }
    int64_t last_row = at / W;
    rows_written(low(first_row, last_row), high(first_row, last_row));
    return 0;
}

int draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    if (w <= 0 || h <= 0) return 0;
    int64_t left = x, top = y, right = left + w - 1, bottom = top + h - 1;
    row_span(top, left, right, uint8_t(c));
    row_span(bottom, left, right, uint8_t(c));
    column_span(left, top + 1, bottom - 1, uint8_t(c));
    column_span(right, top + 1, bottom - 1, uint8_t(c));
    rows_written(top, bottom);
    return 0;
}

int draw_box(int32_t x, int32_t y, int32_t w, int32_t h, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    if (w <= 0 || h <= 0) return 0;
    int64_t left = high(x, 0), top = high(y, 0);
    int64_t right = low(int64_t(x) + w - 1, W - 1), bottom = low(int64_t(y) + h - 1, H - 1);
    if (left > right || top > bottom) return 0;
    if (left == 0 && right == W - 1) // whole rows lie one after the other
        std::memset(video_plane + top * W, c, size_t((bottom - top + 1) * W));
    else
        for (int64_t row = top; row <= bottom; row++)
            std::memset(video_plane + row * W + left, c, size_t(right - left + 1));
    rows_written(top, bottom);
    return 0;
}

int draw_circle(int32_t x, int32_t y, int32_t r, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    if (r >= 0) draw_round(x, y, r, uint8_t(c), false);
    return 0;
}

int draw_disc(int32_t x, int32_t y, int32_t r, int32_t c) {
    if (bad_colour(c)) return RUN_BAD_ARGUMENT;
    if (r >= 0) draw_round(x, y, r, uint8_t(c), true);
    return 0;
}

// Like text: value 0 leaves the plane, the highest value of a 2-, 4- or 16-colour image is ink
// and its middle values come from the colour table; 256-colour values are colour indexes.
// Rows are left for the caller to mark; false when the frame lies wholly off the plane.
bool stamp_frame(int64_t x, int64_t y, const IMAGE_BLOCK &block, const uint8_t *frame) {
    int64_t i0 = high(0, -x), i1 = low(block.width, W - x);
    int64_t j0 = high(0, -y), j1 = low(block.height, H - y);
    if (i0 >= i1 || j0 >= j1) return false;
    int depth = int(block.depth), highest = (1 << depth) - 1;
    uint32_t row_bytes = block.width * block.depth / 8;
    for (int64_t j = j0; j < j1; j++) {
        const uint8_t *bits = frame + j * row_bytes;
        uint8_t *out = video_plane + (y + j) * W + x;
        for (int64_t i = i0; i < i1; i++) {
            int64_t bit = i * depth;
            int v = (bits[bit >> 3] >> (8 - depth - int(bit & 7))) & highest;
            if (v == 0) continue;
            out[i] = depth == 8 ? uint8_t(v) : v == highest ? video.ink : block.colours[v - 1];
        }
    }
    return true;
}

void plane_rows_touched(int64_t first, int64_t last) {
    rows_written(first, last);
}

int draw_image(int32_t x, int32_t y, uint32_t image, uint32_t colours) {
    IMAGE_BLOCK block;
    if (image_block(image, colours, &block) != 0) return RUN_INDEX_OUT_OF_RANGE;
    if (stamp_frame(x, y, block, block.bitmap)) rows_written(y, int64_t(y) + block.height - 1);
    return 0;
}

// ---- built-in entries ----

static int builtin_plot() {
    int32_t a[3];
    int r = take_arguments(3, a);
    return r ? r : draw_plot(a[0], a[1], a[2]);
}

static int builtin_point() {
    int r = stack_needs(2);
    if (r) return r;
    int value = draw_point(stack_int(1), stack_int(0));
    leave_result(2, uint32_t(value), 0);
    return 0;
}

static int builtin_line() {
    int32_t a[5];
    int r = take_arguments(5, a);
    return r ? r : draw_line(a[0], a[1], a[2], a[3], a[4]);
}

static int builtin_rect() {
    int32_t a[5];
    int r = take_arguments(5, a);
    return r ? r : draw_rect(a[0], a[1], a[2], a[3], a[4]);
}

static int builtin_box() {
    int32_t a[5];
    int r = take_arguments(5, a);
    return r ? r : draw_box(a[0], a[1], a[2], a[3], a[4]);
}

static int builtin_circle() {
    int32_t a[4];
    int r = take_arguments(4, a);
    return r ? r : draw_circle(a[0], a[1], a[2], a[3]);
}

static int builtin_disc() {
    int32_t a[4];
    int r = take_arguments(4, a);
    return r ? r : draw_disc(a[0], a[1], a[2], a[3]);
}

static int builtin_draw_image() {
    int32_t a[4];
    int r = take_counted_arguments(3, 4, a);
    return r ? r : draw_image(a[0], a[1], uint32_t(a[2]), uint32_t(a[3]));
}

void install_drawing() {
    set_builtin(BUILTIN_PLOT, builtin_plot);
    set_builtin(BUILTIN_POINT, builtin_point);
    set_builtin(BUILTIN_LINE, builtin_line);
    set_builtin(BUILTIN_RECT, builtin_rect);
    set_builtin(BUILTIN_BOX, builtin_box);
    set_builtin(BUILTIN_CIRCLE, builtin_circle);
    set_builtin(BUILTIN_DISC, builtin_disc);
    set_builtin(BUILTIN_DRAW_IMAGE, builtin_draw_image);
}
