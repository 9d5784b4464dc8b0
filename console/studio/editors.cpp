// The table of the studio's editor kinds, and the undo history and select tool they share.
#include "console/studio/editors.h"

#include <algorithm>
#include <cstdlib>

// Addresses, so that the table is constant from the start, whatever the order of the units.
// The sound kinds come before the map: a block the source passes to `instrument` or `music` is
// a sound, whatever else its bytes could be read as.
const EDITOR_KIND *const EDITOR_KINDS[] = {&IMAGE_EDITOR_KIND, &SOUND_EDITOR_KIND,
                                           &MUSIC_EDITOR_KIND, &MAP_EDITOR_KIND};
const int EDITOR_KIND_COUNT = sizeof EDITOR_KINDS / sizeof EDITOR_KINDS[0];

void remember(UNDO_HISTORY &history, const SNAPSHOT &now, size_t limit) {
    history.undo.push_back(now);
    if (history.undo.size() > limit) history.undo.erase(history.undo.begin());
    history.redo.clear();
}

bool step_history(UNDO_HISTORY &history, SNAPSHOT *now, bool undo) {
    std::vector<SNAPSHOT> &from = undo ? history.undo : history.redo;
    std::vector<SNAPSHOT> &to = undo ? history.redo : history.undo;
    if (from.empty()) return false;
    to.push_back(*now);
    *now = from.back();
    from.pop_back();
    return true;
}

int grid_get(const GRID &g, int x, int y) {
    if (x < 0 || y < 0 || x >= g.width || y >= g.height) return -1;
    return g.cells[size_t(y) * size_t(g.width) + size_t(x)];
}

void grid_set(const GRID &g, int x, int y, int v) {
    if (x < 0 || y < 0 || x >= g.width || y >= g.height) return;
    g.cells[size_t(y) * size_t(g.width) + size_t(x)] = uint8_t(v);
}

// The w x h cells at (x, y) into cells (-1, as 255, for those outside the grid), or back.
static void read_cells(const GRID &g, int x, int y, int w, int h, std::vector<uint8_t> &cells) {
    cells.assign(size_t(w) * size_t(h), 0);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) cells[size_t(j * w + i)] = uint8_t(grid_get(g, x + i, y + j));
}

static void write_cells(const GRID &g, int x, int y, int w, int h,
                        const std::vector<uint8_t> &cells) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) grid_set(g, x + i, y + j, cells[size_t(j * w + i)]);
}

bool in_selection(const SELECTION &sel, int x, int y) {
    return sel.w > 0 && x >= sel.x && y >= sel.y && x < sel.x + sel.w && y < sel.y + sel.h;
}

bool selection_input(SELECTION &sel, const GRID &g, const STUDIO_INPUT &in, int x, int y, bool on) {
    size_t cells = size_t(g.width) * size_t(g.height);
    if (in.pressed && on) {
        sel.dragging = true;
        sel.start_x = sel.last_x = x;
        sel.start_y = sel.last_y = y;
        sel.moving = in_selection(sel, x, y);
        if (sel.moving) {
            read_cells(g, sel.x, sel.y, sel.w, sel.h, sel.carried);
            clear_selection(sel, g);
            sel.under.assign(g.cells, g.cells + cells);
            sel.moved_on = g.cells;
        }
        return false;
    }
    if (!sel.dragging) return false;
    x = std::clamp(x, 0, g.width - 1);
    y = std::clamp(y, 0, g.height - 1);
    if (sel.moving && (g.cells != sel.moved_on || sel.under.size() != cells)) {
        sel.dragging = sel.moving = false;
        return true;
    }
    if (sel.moving) {
        // Each step starts again from the grid as the move began, so the carried cells cover
        // nothing on their way.
        std::copy(sel.under.begin(), sel.under.end(), g.cells);
        sel.x += x - sel.last_x;
        sel.y += y - sel.last_y;
        write_cells(g, sel.x, sel.y, sel.w, sel.h, sel.carried);
    } else {
        sel.x = std::min(sel.start_x, x);
        sel.y = std::min(sel.start_y, y);
        sel.w = std::abs(x - sel.start_x) + 1;
        sel.h = std::abs(y - sel.start_y) + 1;
    }
    sel.last_x = x;
    sel.last_y = y;
    if (in.down) return false;
    bool moved = sel.moving;
    sel.dragging = sel.moving = false;
    return moved;
}

void copy_selection(SELECTION &sel, const GRID &g) {
    sel.clip_w = sel.w;
    sel.clip_h = sel.h;
    read_cells(g, sel.x, sel.y, sel.w, sel.h, sel.clip);
}

void clear_selection(const SELECTION &sel, const GRID &g) {
    for (int j = 0; j < sel.h; j++)
        for (int i = 0; i < sel.w; i++) grid_set(g, sel.x + i, sel.y + j, 0);
}

void paste_clip(SELECTION &sel, const GRID &g, int x, int y) {
    write_cells(g, x, y, sel.clip_w, sel.clip_h, sel.clip);
    sel.x = x;
    sel.y = y;
    sel.w = sel.clip_w;
    sel.h = sel.clip_h;
}
