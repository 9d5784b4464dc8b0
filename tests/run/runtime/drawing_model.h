// A plain model of the drawing rules as the user's guide states them, for the tests: the line
// and circle walks step by step, rectangles pixel by pixel, on a 672 x 512 plane of its own.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

constexpr int MODEL_WIDTH = 672, MODEL_HEIGHT = 512;

struct MODEL {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(MODEL_WIDTH * MODEL_HEIGHT, 15);
    void set(int64_t x, int64_t y, int c) {
        if (x >= 0 && x < MODEL_WIDTH && y >= 0 && y < MODEL_HEIGHT)
            pixels[size_t(y * MODEL_WIDTH + x)] = uint8_t(c);
    }
    // Sets left..right of row y; the loop only visits the pixels of the plane.
    void span(int64_t y, int64_t left, int64_t right, int c) {
        if (y < 0 || y >= MODEL_HEIGHT) return;
        for (int64_t x = std::max<int64_t>(left, -1); x <= std::min<int64_t>(right, MODEL_WIDTH);
             x++)
            set(x, y, c);
    }
};

inline void model_line(MODEL &m, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int c) {
    int64_t dx = std::llabs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int64_t dy = -std::llabs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy, x = x1, y = y1;
    for (;;) {
        m.set(x, y, c);
        if (x == x2 && y == y2) break;
        int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

inline void model_round(MODEL &m, int64_t x, int64_t y, int64_t r, int c, bool disc) {
    if (r < 0) return;
    int64_t px = r, py = 0, d = 1 - r;
    while (px >= py) {
        if (disc) {
            m.span(y + py, x - px, x + px, c);
            m.span(y - py, x - px, x + px, c);
            m.span(y + px, x - py, x + py, c);
            m.span(y - px, x - py, x + py, c);
        } else {
            int64_t points[8][2] = {{x + px, y + py}, {x - px, y + py}, {x + px, y - py},
                                    {x - px, y - py}, {x + py, y + px}, {x - py, y + px},
                                    {x + py, y - px}, {x - py, y - px}};
            for (auto &p : points) m.set(p[0], p[1], c);
        }
        py += 1;
        if (d < 0) {
            d += 2 * py + 1;
        } else {
            px -= 1;
            d += 2 * (py - px) + 1;
        }
    }
}

// Each plane pixel asks whether it lies in the rectangle (and on its edge, for the outline).
inline void model_rectangle(MODEL &m, int64_t x, int64_t y, int64_t w, int64_t h, int c,
                            bool filled) {
    for (int64_t py = 0; py < MODEL_HEIGHT; py++)
        for (int64_t px = 0; px < MODEL_WIDTH; px++) {
            bool inside = px >= x && px < x + w && py >= y && py < y + h;
            bool edge = px == x || px == x + w - 1 || py == y || py == y + h - 1;
            if (inside && (filled || edge)) m.set(px, py, c);
        }
}
