// The pixel walks of the language's line and circle rules (docs/language.md, "Drawing"), for
// the runtime's drawing and for tools that draw into pictures of their own (the studio): each
// visits the pixels the rule sets, through plot(x, y).
#pragma once
#include <cstdlib>

template <typename PLOT> void walk_line(int x1, int y1, int x2, int y2, PLOT plot) {
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1, dy = -std::abs(y2 - y1),
        sy = y1 < y2 ? 1 : -1, err = dx + dy;
    for (;;) {
        plot(x1, y1);
        if (x1 == x2 && y1 == y2) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
}

// The circle rule's midpoint steps over one octant: step(px, py) for each, px from r down and
// py from 0 up while px >= py (the other seven octants are their mirror images).
template <typename INT, typename STEP> void walk_octant(INT r, STEP step) {
    INT px = r, py = 0, d = 1 - r;
    while (px >= py) {
        step(px, py);
        py += 1;
        if (d < 0) {
            d += 2 * py + 1;
        } else {
            px -= 1;
            d += 2 * (py - px) + 1;
        }
    }
}

template <typename PLOT> void walk_circle(int cx, int cy, int r, PLOT plot) {
    walk_octant(r, [&](int px, int py) {
        plot(cx + px, cy + py);
        plot(cx - px, cy + py);
        plot(cx + px, cy - py);
        plot(cx - px, cy - py);
        plot(cx + py, cy + px);
        plot(cx - py, cy + px);
        plot(cx + py, cy - px);
        plot(cx - py, cy - px);
    });
}

// The 4-connected area of the value at (x, y) set to v: get(x, y) gives a cell's value (-1
// outside), set(x, y, v) sets it.
template <typename GET, typename SET> void flood_area(int x, int y, int v, GET get, SET set) {
    int from = get(x, y);
    if (from < 0 || from == v) return;
    struct POINT {
        int x, y;
    };
    POINT *todo = nullptr;
    size_t count = 0, capacity = 0;
    auto push = [&](int px, int py) {
        if (count == capacity) {
            capacity = capacity ? 2 * capacity : 256;
            POINT *grown = static_cast<POINT *>(std::realloc(todo, capacity * sizeof(POINT)));
            if (!grown) return;
            todo = grown;
        }
        todo[count++] = {px, py};
    };
    push(x, y);
    while (count > 0) {
        POINT p = todo[--count];
        if (get(p.x, p.y) != from) continue;
        set(p.x, p.y, v);
        push(p.x + 1, p.y);
        push(p.x - 1, p.y);
        push(p.x, p.y + 1);
        push(p.x, p.y - 1);
    }
    std::free(todo);
}
