// The map editor (a row of the editor table): a map block drawn with the frames of a tile
// image (T picks the image), painting cells with the tile picked from the sheet, rectangle
// fill, flood fill and the picker, scrolling and zoom, the map's size, undo and redo.
#include "console/studio/editors.h"
#include "console/studio/studio.h"

#include "console/lib/shape_walk.h"
#include "console/run/runtime/drawing.h"

#include <algorithm>

namespace {

// Keeps a working copy of one map's bytes and turns pointer and key input into changes of its
// cells or its size. On each input the keys, tool buttons and tile sheet are handled first, then
// the map view, which works with the tool and tile just chosen. A change takes a snapshot for
// undo, alters the working copy, then copies the bytes to the studio's declaration; a paint or
// rectangle stroke makes that last step only when the button is let go. Drawing reads the same
// shared editor state, and the table entry at the end hands these functions to the studio.
enum TOOL { PAINT, RECTANGLE, FILL, PICKER, SELECT, TOOL_COUNT };
const struct {
    const char *label;
    int key;
} TOOLS[TOOL_COUNT] = {{"Paint", 'P'}, {"Rect", 'R'}, {"Fill", 'F'}, {"Pick", 'K'},
                       {"Select", 'S'}};

const int VIEW_X = AREA_X + 8, VIEW_Y = AREA_Y + 32, VIEW_SIZE = 392;
const int SHEET_X = 544, SHEET_Y = AREA_Y + 32, SHEET_CELL = 16, SHEET_COLUMNS = 6;
// Kept in rising order: open takes the last size that fits the tile width, and the zoom keys step
// through the list by index.
const int CELL_SIZES[] = {4, 8, 12, 16, 24, 32};
const int CELL_SIZE_COUNT = 6;
const size_t UNDO_STEPS = 256;

// The state of the one open map. The image is held by name and looked up when needed, so no
// pointer into the studio's declarations is kept here.
struct MAP_EDITOR {
    DECLARATION map;    // the working copy
    std::string sheet;  // the tile image's name
    int tool = PAINT, tile = 1, size_index = 3, scroll_x = 0, scroll_y = 0;
    UNDO_HISTORY history;
    // True from a press that starts a paint or rectangle stroke until the button is up.
    bool stroking = false;
    int start_x = 0, start_y = 0, last_x = 0, last_y = 0;
    // The map bytes as they were when the stroke began, from which the rectangle is redrawn.
    std::vector<uint8_t> before;
    SELECTION selection; // the selected cells, and the copied ones
};
MAP_EDITOR editor;

int map_width(const MAP_EDITOR &e) {
    // Byte 0 is the width, byte 1 the height, and the cells follow row by row from byte 2, one
    // byte each.
    return e.map.bytes[0];
}
int map_height(const MAP_EDITOR &e) {
    return e.map.bytes[1];
}
int cell_size(const MAP_EDITOR &e) {
    return CELL_SIZES[e.size_index];
}

// The result points into the studio's declarations, so it is for immediate use; null when no image
// has the stored name.
const DECLARATION *sheet_of(const STUDIO &s, const MAP_EDITOR &e) {
    for (const DECLARATION &d : s.declarations)
        if (d.kind == DECLARATION_IMAGE && d.name == e.sheet) return &d;
    return nullptr;
}

int get_cell(const MAP_EDITOR &e, int x, int y) {
    // -1 can't be a cell's value, as cells are bytes, so callers also use it as the test for being
    // outside the map.
    if (x < 0 || y < 0 || x >= map_width(e) || y >= map_height(e)) return -1;
    // In a map 32 wide, cell (3, 2) is byte 2 + 2 * 32 + 3 = 69.
    return e.map.bytes[2 + size_t(y) * size_t(map_width(e)) + size_t(x)];
}

void set_cell(MAP_EDITOR &e, int x, int y, int v) {
    if (x < 0 || y < 0 || x >= map_width(e) || y >= map_height(e)) return;
    e.map.bytes[2 + size_t(y) * size_t(map_width(e)) + size_t(x)] = uint8_t(v);
}

GRID cells(MAP_EDITOR &e) {
    // The grid points straight into the map's bytes, so it must be made afresh after the vector is
    // replaced, as resize and undo do.
    return {e.map.bytes.data() + 2, map_width(e), map_height(e)};
}

void flood_fill(MAP_EDITOR &e, int x, int y, int v) {
    // The fill sees -1 past the map's edges through get_cell, and set_cell ignores writes there.
    flood_area(x, y, v, [&](int px, int py) { return get_cell(e, px, py); },
               [&](int px, int py, int value) { set_cell(e, px, py, value); });
}

void begin_change(MAP_EDITOR &e) {
    // Has to run before the bytes are touched, since the snapshot is the state that undo returns
    // to.
    remember(e.history, {e.map.bytes, map_width(e), map_height(e)}, UNDO_STEPS);
}

void changed(STUDIO &s, MAP_EDITOR &e) {
    // The bytes must be in the studio's declaration before declaration_changed is told of them.
    edited(s).bytes = e.map.bytes;
    declaration_changed(s);
}

// The map at a new size: cells kept from the top-left, new ones 0.
void resize(MAP_EDITOR &e, int width, int height) {
    // Each side has to fit its single byte, and a map keeps at least one cell.
    width = std::clamp(width, 1, 255);
    height = std::clamp(height, 1, 255);
    std::vector<uint8_t> bytes = {uint8_t(width), uint8_t(height)};
    bytes.resize(2 + size_t(width) * size_t(height), 0);
    // Cells are read with the old width and written with the new one, so the old bytes must stay
    // in place until the copy is done. Going from 32 to 33 wide, cell (0, 1) moves from byte 34 to
    // byte 35.
    for (int y = 0; y < std::min(height, map_height(e)); y++)
        for (int x = 0; x < std::min(width, map_width(e)); x++)
            bytes[2 + size_t(y) * size_t(width) + size_t(x)] = uint8_t(get_cell(e, x, y));
    e.map.bytes = bytes;
}

// Draws frame f of the tile image scaled to size x size pixels at (x, y), clipped to the
// rectangle clip_w x clip_h from there.
void draw_tile(const DECLARATION &sheet, int f, int x, int y, int size, int clip_w, int clip_h) {
    // A cell may hold a number the image has no frame for; it shows as a warning box, and the
    // pixel data is not read past its last frame.
    if (f >= sheet.frames) {
        ui_box(x, y, std::min(size, clip_w), std::min(size, clip_h), COLOUR_WARNING);
        return;
    }
    const uint8_t *p = sheet.pixels.data() + size_t(f) * size_t(sheet.width * sheet.height);
    for (int j = 0; j < std::min(size, clip_h); j++)
        for (int i = 0; i < std::min(size, clip_w); i++) {
            // Picks the nearest source pixel by integer division: with 8 pixel tiles drawn at 16,
            // column 5 reads source column 5 * 8 / 16 = 2.
            int v = p[(j * sheet.height / size) * sheet.width + i * sheet.width / size];
            // Pixels of value 0 are skipped, so the background box drawn earlier shows through.
            if (v) draw_plot(x + i, y + j, preview_colour(sheet.colours, v));
        }
}

// Select: a drag marks a rectangle of cells; a drag inside it moves them (the cells they leave
// become 0).
void select_input(STUDIO &s, MAP_EDITOR &e, const STUDIO_INPUT &in, int x, int y, bool on) {
    // A press inside the selection may start a move, so the snapshot is taken before
    // selection_input gets at the cells.
    if (in.pressed && on && in_selection(e.selection, x, y)) begin_change(e);
    if (selection_input(e.selection, cells(e), in, x, y, on)) changed(s, e);
}

void view_input(STUDIO &s, MAP_EDITOR &e, const STUDIO_INPUT &in) {
    int cs = cell_size(e);
    bool in_view = inside(in, VIEW_X, VIEW_Y, VIEW_SIZE, VIEW_SIZE);
    // With 16 pixel cells and scroll_x 4, a pointer 40 pixels into the view is on column 40 / 16 +
    // 4 = 6. Outside the view -1 makes the cell invalid.
    int x = in_view ? (in.x - VIEW_X) / cs + e.scroll_x : -1;
    int y = in_view ? (in.y - VIEW_Y) / cs + e.scroll_y : -1;
    bool on_map = in_view && get_cell(e, x, y) >= 0;
    if (e.tool == SELECT) {
        select_input(s, e, in, x, y, on_map);
        return;
    }
    if (in.pressed && on_map) {
        // Picking only reads the map, so it returns before a snapshot is taken.
        if (e.tool == PICKER) {
            e.tile = get_cell(e, x, y);
            return;
        }
        begin_change(e);
        // A fill is complete at the press and is passed on at once, without starting a stroke.
        if (e.tool == FILL) {
            flood_fill(e, x, y, e.tile);
            changed(s, e);
            return;
        }
        e.stroking = true;
        e.start_x = x;
        e.start_y = y;
        e.before = e.map.bytes;
    }
    if (e.stroking && in.down && on_map) {
        if (e.tool == PAINT) {
            set_cell(e, x, y, e.tile);
        } else {
            // Each step of the drag starts again from the saved bytes; otherwise a rectangle that
            // shrinks would leave its larger outline behind.
            e.map.bytes = e.before;
            for (int j = std::min(y, e.start_y); j <= std::max(y, e.start_y); j++)
                for (int i = std::min(x, e.start_x); i <= std::max(x, e.start_x); i++)
                    set_cell(e, i, j, e.tile);
        }
    }
    // Tested without on_map, so a release outside the map still ends the stroke. The whole stroke
    // is one undo step, as its snapshot was taken at the press.
    if (e.stroking && !in.down) {
        e.stroking = false;
        changed(s, e);
    }
}

bool claims(const DECLARATION &d) {
    return d.kind == DECLARATION_DATA && d.is_map;
}

// Reopened after a save (the same map, as saved), the tools, view and history stay.
void open(STUDIO &s, DECLARATION &d) {
    // Both name and bytes must match; a map altered elsewhere gets a fresh editor, since the old
    // history would not belong to it.
    if (editor.map.name == d.name && editor.map.bytes == d.bytes) {
        editor.map = d;
        return;
    }
    // Saved before the reset below wipes it, so the image choice carries over to the next map.
    std::string sheet = editor.sheet;
    editor = MAP_EDITOR();
    editor.map = d;
    // The tile image: the one picked before, else the first image.
    for (const DECLARATION &i : s.declarations)
        if (i.kind == DECLARATION_IMAGE && (i.name == sheet || editor.sheet.empty()))
            editor.sheet = i.name;
    // Starts with the largest cell size not above the tile width: 20 pixel tiles give 16. Narrower
    // tiles than 4 count as 4, so a size is always found.
    if (const DECLARATION *t = sheet_of(s, editor))
        for (int k = 0; k < CELL_SIZE_COUNT; k++)
            if (CELL_SIZES[k] <= std::max(t->width, 4)) editor.size_index = k;
}

void input(STUDIO &s, const STUDIO_INPUT &in) {
    MAP_EDITOR &e = editor;
    for (int t = 0; t < TOOL_COUNT; t++)
        if (!in.control && in.hit[TOOLS[t].key]) e.tool = t;
    for (int t = 0; t < TOOL_COUNT; t++)
        if (ui_button(in, AREA_X / 8 + 1 + t * 7, 4, TOOLS[t].label, t == e.tool)) e.tool = t;
    SELECTION &sel = e.selection;
    // Only the width is cleared, which means no selection; the copied cells stay, so a paste works
    // from the other tools too.
    if (e.tool != SELECT) sel.w = 0;
    if (in.control && in.hit['C'] && sel.w > 0) { // copy the selected cells
        copy_selection(sel, cells(e));
        show_message(s, std::to_string(sel.clip_w) + " x " + std::to_string(sel.clip_h) +
                            " cells copied");
    }
    if (in.control && in.hit['V'] && !sel.clip.empty()) { // paste at the selection, else 0, 0
        begin_change(e);
        paste_clip(sel, cells(e), sel.w > 0 ? sel.x : 0, sel.w > 0 ? sel.y : 0);
        // With another tool active, the next input would clear the selection.
        e.tool = SELECT;
        changed(s, e);
    }
    if (in.control && (in.hit['Z'] || in.hit['Y'])) {
        bool undo = in.hit['Z'];
        SNAPSHOT now = {e.map.bytes, map_width(e), map_height(e)};
        if (step_history(e.history, &now, undo)) {
            // The bytes alone bring back the old size too, as their first two hold it.
            e.map.bytes = now.bytes;
            changed(s, e);
            show_message(s, undo ? "undone" : "redone");
        }
    }
    if (in.hit[61]) e.size_index = std::min(CELL_SIZE_COUNT - 1, e.size_index + 1); // =
    if (in.hit[45]) e.size_index = std::max(0, e.size_index - 1);                  // -
    // Opposite keys hit together cancel out to 0.
    int dx = (in.hit[131] ? 1 : 0) - (in.hit[130] ? 1 : 0);
    int dy = (in.hit[129] ? 1 : 0) - (in.hit[128] ? 1 : 0);
    if (in.shift && (dx || dy)) {
        begin_change(e);
        resize(e, map_width(e) + dx, map_height(e) + dy);
        changed(s, e);
    } else if (dx || dy) {
        // Scrolls by 4 cells and stops with the last column still in view: at most 31 for a map 32
        // wide.
        e.scroll_x = std::clamp(e.scroll_x + dx * 4, 0, std::max(0, map_width(e) - 1));
        e.scroll_y = std::clamp(e.scroll_y + dy * 4, 0, std::max(0, map_height(e) - 1));
    }
    if (!in.control && in.hit['T']) { // the next image as the tile sheet
        std::vector<std::string> images;
        for (const DECLARATION &d : s.declarations)
            if (d.kind == DECLARATION_IMAGE) images.push_back(d.name);
        if (!images.empty()) {
            auto at = std::find(images.begin(), images.end(), e.sheet);
            // After the last image, or when the stored name is not found, the choice goes back to
            // the first.
            e.sheet = at == images.end() || at + 1 == images.end() ? images[0] : *(at + 1);
        }
    }
    // Stops at 256 frames because a cell is one byte. Frame 8 sits in column 8 % 6 = 2 of row 8 /
    // 6 = 1; draw uses the same layout, so the two must change together.
    if (const DECLARATION *sheet = sheet_of(s, e))
        for (int f = 0; f < sheet->frames && f < 256; f++) {
            int x = SHEET_X + (f % SHEET_COLUMNS) * SHEET_CELL,
                y = SHEET_Y + (f / SHEET_COLUMNS) * SHEET_CELL;
            if (in.pressed && inside(in, x, y, SHEET_CELL, SHEET_CELL)) e.tile = f;
        }
    view_input(s, e, in);
}

void draw(STUDIO &s) {
    MAP_EDITOR &e = editor;
    const DECLARATION *sheet = sheet_of(s, e);
    ui_text(AREA_X / 8 + 1, 2,
            e.map.name + "  " + std::to_string(map_width(e)) + " x " +
                std::to_string(map_height(e)) + " cells, tiles " +
                (sheet ? e.sheet : std::string("(no image)")) + ", tile " + std::to_string(e.tile),
            COLOUR_TEXT, COLOUR_BACKGROUND);
    for (int t = 0; t < TOOL_COUNT; t++)
        ui_text(AREA_X / 8 + 1 + t * 7, 4, TOOLS[t].label,
                COLOUR_TEXT,
                t == e.tool ? COLOUR_SELECTED : COLOUR_PANEL);
    int cs = cell_size(e);
    // Rounded up so that a partly visible column is drawn: at 24 pixels, 415 / 24 = 17 columns,
    // the last clipped to 392 - 16 * 24 = 8 pixels.
    int columns = std::min(map_width(e) - e.scroll_x, (VIEW_SIZE + cs - 1) / cs);
    int rows = std::min(map_height(e) - e.scroll_y, (VIEW_SIZE + cs - 1) / cs);
    ui_frame(VIEW_X - 1, VIEW_Y - 1, std::min(columns * cs, VIEW_SIZE) + 2,
             std::min(rows * cs, VIEW_SIZE) + 2, COLOUR_DIM);
    for (int j = 0; j < rows; j++)
        for (int i = 0; i < columns; i++) {
            int x = VIEW_X + i * cs, y = VIEW_Y + j * cs;
            int clip_w = VIEW_X + VIEW_SIZE - x, clip_h = VIEW_Y + VIEW_SIZE - y;
            ui_box(x, y, std::min(cs, clip_w), std::min(cs, clip_h), COLOUR_BACKGROUND);
            if (sheet)
                draw_tile(*sheet, get_cell(e, e.scroll_x + i, e.scroll_y + j), x, y, cs, clip_w,
                          clip_h);
        }
    if (e.selection.w > 0)
        ui_frame(VIEW_X + (e.selection.x - e.scroll_x) * cs,
                 VIEW_Y + (e.selection.y - e.scroll_y) * cs, e.selection.w * cs, e.selection.h * cs,
                 COLOUR_ACCENT);
    // Without an image the cells stay plain background and there is no tile sheet to show.
    if (!sheet) return;
    for (int f = 0; f < sheet->frames && f < 256; f++) {
        int x = SHEET_X + (f % SHEET_COLUMNS) * SHEET_CELL,
            y = SHEET_Y + (f / SHEET_COLUMNS) * SHEET_CELL;
        ui_box(x, y, SHEET_CELL, SHEET_CELL, COLOUR_BACKGROUND);
        draw_tile(*sheet, f, x, y, SHEET_CELL, SHEET_CELL, SHEET_CELL);
        if (f == e.tile) ui_frame(x, y, SHEET_CELL, SHEET_CELL, COLOUR_ACCENT);
    }
}

std::string save_text(STUDIO &, const DECLARATION &d) {
    return map_declaration_text(d);
}

std::string new_declaration(STUDIO &, const std::string &name) {
    DECLARATION d = {};
    d.name = name;
    d.bytes = {32, 24};
    // The resize keeps the two size bytes and adds 768 cells of tile 0.
    d.bytes.resize(2 + 32 * 24, 0);
    return map_declaration_text(d);
}

} // namespace

const EDITOR_KIND MAP_EDITOR_KIND = {
    "map", claims, open, input, draw, save_text, new_declaration,
    "P R F K S tools Ctrl+C/V T tiles = - zoom arrows scroll Shift+arrows size"};
