// The image editor (a row of the editor table): pencil, line, rectangle, filled rectangle,
// circle, flood fill and colour picker on one frame of an image at zoom 1 to 16 with a pixel
// grid, the palette of the image's colour count, frames, flips and a quarter turn, resizing,
// and undo and redo of every change (up to 256 steps).
#include "console/studio/editors.h"
#include "console/studio/studio.h"

#include "console/lib/shape_walk.h"
#include "console/pixeltext/fit.h"
#include "console/pixeltext/picture.h"
#include "console/run/runtime/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The values index TOOLS and are stored in IMAGE_EDITOR::tool, so both lists must keep the same
// order; TOOL_COUNT stays last because it sizes the table and bounds the loops over it.
enum TOOL { PENCIL, LINE, RECTANGLE, BOX, CIRCLE, FILL, PICKER, SELECT, TOOL_COUNT };
const struct {
    const char *label;
    int key;
} TOOLS[TOOL_COUNT] = {{"Pen", 'P'}, {"Line", 'L'}, {"Rect", 'R'}, {"Box", 'B'},
                       {"Circle", 'C'}, {"Fill", 'F'}, {"Pick", 'K'}, {"Select", 'S'}};

// Canvas and palette positions are in screen pixels, while ui_text and ui_button take columns and
// rows of 8 pixels, hence the divisions by 8 where the two meet.
const int CANVAS_X = AREA_X + 8, CANVAS_Y = AREA_Y + 32, CANVAS_SIZE = 392;
const int PALETTE_X = 544, PALETTE_Y = AREA_Y + 32;
const size_t UNDO_STEPS = 256;

// Edits are made on image and reach the studio's declaration only through changed(). The usual
// order is begin_change, then the edit, then changed.
struct IMAGE_EDITOR {
    DECLARATION image; // the working copy
    int tool = PENCIL, colour = 1, frame = 0, zoom = 1;
    UNDO_HISTORY history;
    // True from a press on the canvas with a drawing tool until the release; the fill, the picker
    // and the select tool do not set it.
    bool stroking = false;
    int start_x = 0, start_y = 0, last_x = 0, last_y = 0;
    // Holds every frame, not just the one drawn on, since it is copied back over the whole pixel
    // array.
    std::vector<uint8_t> before; // the pixels when the stroke began
    SELECTION selection;         // a rectangle of the frame, and the copied pixels
    // Import: the picture's path being typed, and whether it is dithered.
    bool importing = false, dither = true;
    std::string import_path;
};
IMAGE_EDITOR editor;

// Frames lie one after another in pixels: frame 2 of a 16 x 16 image starts at byte 512. The
// pointer goes stale when pixels is replaced or grows, so it is fetched anew for each use.
uint8_t *frame_pixels(IMAGE_EDITOR &e) {
    return e.image.pixels.data() + size_t(e.frame) * size_t(e.image.width * e.image.height);
}

GRID frame_grid(IMAGE_EDITOR &e) {
    return {frame_pixels(e), e.image.width, e.image.height};
}

// Coordinates outside the frame are dropped here, which lets the shapes run past the edges when a
// drag leaves the canvas.
void set_pixel(IMAGE_EDITOR &e, int x, int y, int v) {
    if (x < 0 || y < 0 || x >= e.image.width || y >= e.image.height) return;
    frame_pixels(e)[y * e.image.width + x] = uint8_t(v);
}

// Outside the frame the result is -1, which no stored byte can equal, so a fill can tell the edge
// from a pixel.
int get_pixel(IMAGE_EDITOR &e, int x, int y) {
    if (x < 0 || y < 0 || x >= e.image.width || y >= e.image.height) return -1;
    return frame_pixels(e)[y * e.image.width + x];
}

// The largest whole zoom at which the longer side fits the canvas, held to 1..16: a side of 100
// gives 392 / 100 = 3, a side of 16 gives 24 and is held to 16.
void fit_zoom(IMAGE_EDITOR &e) {
    int side = std::max(e.image.width, e.image.height);
    e.zoom = std::clamp(CANVAS_SIZE / side, 1, 16);
}

// The shapes by the drawing rules of the language (docs/language.md, "Drawing").
void shape_line(IMAGE_EDITOR &e, int x1, int y1, int x2, int y2, int v) {
    walk_line(x1, y1, x2, y2, [&](int x, int y) { set_pixel(e, x, y, v); });
}

void shape_rectangle(IMAGE_EDITOR &e, int x1, int y1, int x2, int y2, int v, bool filled) {
    // A drag may run up or left from its start, so the corners are put in order first; both
    // corners belong to the rectangle.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++)
            if (filled || x == x1 || x == x2 || y == y1 || y == y2) set_pixel(e, x, y, v);
}

void shape_circle(IMAGE_EDITOR &e, int cx, int cy, int r, int v) {
    walk_circle(cx, cy, r, [&](int x, int y) { set_pixel(e, x, y, v); });
}

void flood_fill(IMAGE_EDITOR &e, int x, int y, int v) {
    flood_area(x, y, v, [&](int px, int py) { return get_pixel(e, px, py); },
               [&](int px, int py, int value) { set_pixel(e, px, py, value); });
}

// One change of the whole image: the state before it goes on the undo list.
void begin_change(IMAGE_EDITOR &e) {
    // The snapshot takes all frames and the size, and remember also empties the redo list. It must
    // be taken before the first pixel changes, or undo would bring back a half-made edit.
    remember(e.history, {e.image.pixels, e.image.width, e.image.height}, UNDO_STEPS);
}

// Copies everything an edit can alter into the studio's declaration; the colour count is left out
// because no edit here changes it.
void changed(STUDIO &s, IMAGE_EDITOR &e) {
    DECLARATION &d = edited(s);
    d.pixels = e.image.pixels;
    d.width = e.image.width;
    d.height = e.image.height;
    d.frames = e.image.frames;
    declaration_changed(s);
}

// The pixels of a resized image: each frame cut or widened at its right and bottom edges.
void resize(IMAGE_EDITOR &e, int width, int height) {
    width = std::clamp(width, 1, 248);
    height = std::clamp(height, 1, 248);
    // A new buffer is needed because a new width moves the start of each row and a new height the
    // start of each frame. Pixels the old image does not cover stay 0, which is transparent.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(e.image.frames), 0);
    for (int f = 0; f < e.image.frames; f++)
        for (int y = 0; y < std::min(height, e.image.height); y++)
            for (int x = 0; x < std::min(width, e.image.width); x++)
                pixels[(size_t(f) * height + y) * width + x] =
                    e.image.pixels[(size_t(f) * e.image.height + y) * e.image.width + x];
    // Pixels, width and height have to change together, as frame_pixels finds a frame from all
    // three.
    e.image.pixels = pixels;
    e.image.width = width;
    e.image.height = height;
}

// Flips (horizontal or vertical) and the quarter turn clockwise (square frames only).
void transform(IMAGE_EDITOR &e, char how) {
    int w = e.image.width, h = e.image.height;
    // The source is a copy of the frame, since writing in place would overwrite pixels that are
    // still to be read.
    std::vector<uint8_t> copy(frame_pixels(e), frame_pixels(e) + w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Gives the index each target pixel is read from. In a 3 x 3 frame the quarter turn
            // fills (0, 0) from index 6, the bottom left corner, and (2, 0) from index 0, the top
            // left one.
            int from = how == 'H' ? y * w + (w - 1 - x)
                       : how == 'V' ? (h - 1 - y) * w + x
                                    : (w - 1 - x) * w + y; // quarter turn: (x, y) <- (y, w-1-x)
            frame_pixels(e)[y * w + x] = copy[size_t(from)];
        }
}

void apply_shape(IMAGE_EDITOR &e, int x, int y) {
    // Each step of the drag starts from the pixels as they were at the press, so only the latest
    // shape remains and not a trail of earlier ones.
    std::copy(e.before.begin(), e.before.end(), e.image.pixels.begin());
    int v = e.colour;
    switch (e.tool) {
    case LINE:
        shape_line(e, e.start_x, e.start_y, x, y, v);
        break;
    case RECTANGLE:
    case BOX:
        shape_rectangle(e, e.start_x, e.start_y, x, y, v, e.tool == BOX);
        break;
    case CIRCLE: {
        int dx = x - e.start_x, dy = y - e.start_y;
        // The radius is the distance from the press to the pointer, rounded: 3 across and 4 down
        // give 5, 2 and 2 give 2.83 and so 3.
        int r = int(std::lround(std::sqrt(double(dx * dx + dy * dy))));
        shape_circle(e, e.start_x, e.start_y, r, v);
        break;
    }
    default:
        break;
    }
}

// Select: a drag outside the selection marks a new one; a drag inside moves its pixels (the
// place they leave becomes transparent). The clipboard keeps what Ctrl+C or Ctrl+X put there.
void select_input(STUDIO &s, IMAGE_EDITOR &e, const STUDIO_INPUT &in, int x, int y, bool on) {
    // This has to come before selection_input, which sets the lifted cells to 0 on the same press;
    // a snapshot taken later would have a hole in it.
    if (in.pressed && on && in_selection(e.selection, x, y)) begin_change(e);
    // True only when a move ends, so marking a rectangle changes nothing in the declaration and a
    // move is handed over once, at its end.
    if (selection_input(e.selection, frame_grid(e), in, x, y, on)) changed(s, e);
}

void canvas_input(STUDIO &s, IMAGE_EDITOR &e, const STUDIO_INPUT &in) {
    int z = e.zoom;
    // Division rounds towards zero, so a pointer just left of or above the canvas would count as
    // pixel 0; the comparison subtracts one there. At zoom 8, 3 pixels to the left give 0 - 1 =
    // -1.
    int x = (in.x - CANVAS_X) / z - (in.x < CANVAS_X), y = (in.y - CANVAS_Y) / z - (in.y < CANVAS_Y);
    bool on_canvas = in.x >= CANVAS_X && in.y >= CANVAS_Y && x < e.image.width &&
                     y < e.image.height;
    if (e.tool == SELECT) {
        select_input(s, e, in, x, y, on_canvas);
        return;
    }
    if (in.pressed && on_canvas) {
        // Picking changes no pixel, so it returns before an undo step is made.
        if (e.tool == PICKER) {
            e.colour = get_pixel(e, x, y);
            return;
        }
        begin_change(e);
        // A fill is complete at the press: it is handed over at once and starts no stroke.
        if (e.tool == FILL) {
            flood_fill(e, x, y, e.colour);
            changed(s, e);
            return;
        }
        e.stroking = true;
        e.start_x = e.last_x = x;
        e.start_y = e.last_y = y;
        // Taken before the pencil's first dot.
        e.before = e.image.pixels;
        // Sets the pixel at the press itself, so a click without a drag still leaves a dot.
        if (e.tool == PENCIL) set_pixel(e, x, y, e.colour);
    } else if (e.stroking && in.down) {
        if (e.tool == PENCIL) {
            // Joins the previous position to this one, as a fast pointer skips pixels between two
            // inputs.
            shape_line(e, e.last_x, e.last_y, x, y, e.colour);
        } else {
            apply_shape(e, x, y);
        }
        e.last_x = x;
        e.last_y = y;
    }
    // Separate from the branches above, so a press already released in the same input is finished
    // here too. Shapes end at the last position seen while the button was down, and the whole
    // stroke is one change.
    if (e.stroking && !in.down) {
        if (e.tool != PENCIL) apply_shape(e, e.last_x, e.last_y);
        e.stroking = false;
        changed(s, e);
    }
}

// Reads a picture with pixeltext's reader, scales it to the largest size of its proportions
// within the frame (--fit) and puts its palette indexes (--dither when asked) at the frame's
// top-left, the rest transparent: 0, or -1 with the message shown.
int import_picture(STUDIO &s, IMAGE_EDITOR &e) {
    if (e.image.colours != 256) {
        show_message(s, "pictures go into 256-colour images", COLOUR_WARNING);
        return -1;
    }
    PICTURE_STREAM *stream = nullptr;
    // From here each step runs only while code is 0, so a failure at any point ends in the one
    // message and close below.
    int code = open_picture(&stream, e.import_path.c_str());
    int width = 0, height = 0;
    if (code == 0) get_picture_size(stream, &width, &height);
    std::vector<uint8_t> pixels;
    if (code == 0 && (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > (1u << 26)))
        code = PICTURE_NO_MEMORY;
    // The check above leaves at most 2^26 pixels, so at four bytes each the buffer stays within
    // 268,435,456 bytes.
    if (code == 0) {
        pixels.resize(size_t(width) * size_t(height) * 4);
        code = read_picture(stream, pixels.data(), pixels.size());
    }
    if (code != 0) {
        show_message(s, e.import_path + ": " + picture_failure_reason(code), COLOUR_WARNING);
        close_picture(&stream);
        return -1;
    }
    close_picture(&stream);
    int w, h;
    fitted_size(width, height, e.image.width, e.image.height, &w, &h);
    std::vector<uint8_t> fitted(size_t(w) * size_t(h) * 4), indexes(size_t(w) * size_t(h));
    if (fit_pixels(pixels.data(), width, height, w, h, fitted.data()) != 0 ||
        palette_indexes(fitted.data(), w, h, e.dither, indexes.data()) != 0) {
        show_message(s, "not enough memory for the picture", COLOUR_WARNING);
        return -1;
    }
    // Comes after everything that can fail, so an import that fails leaves neither an undo step
    // nor a changed pixel.
    begin_change(e);
    std::fill(frame_pixels(e), frame_pixels(e) + e.image.width * e.image.height, 0);
    // The fitted picture may be smaller than the frame, so its rows are w apart, not the image's
    // width.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) set_pixel(e, x, y, indexes[size_t(y) * size_t(w) + size_t(x)]);
    changed(s, e);
    show_message(s, "imported " + e.import_path + " at " + std::to_string(w) + " x " +
                        std::to_string(h) + (e.dither ? ", dithered" : ""));
    return 0;
}

// Typing the picture's path: Enter imports, Tab cancels, Ctrl+D switches dithering.
void import_input(STUDIO &s, IMAGE_EDITOR &e, const STUDIO_INPUT &in) {
    if (in.control && in.hit['D']) e.dither = !e.dither;
    for (char c : in.typed) {
        if (c == '\r' || c == '\n') {
            // Cleared before the import, so the box closes whether or not the picture can be read;
            // anything typed after the Enter is dropped.
            e.importing = false;
            import_picture(s, e);
            return;
        }
        if (c == '\t') {
            e.importing = false;
            return;
        }
        if (c == 8) {
            if (!e.import_path.empty()) e.import_path.pop_back();
        } else if ((unsigned char)c >= 32 && !in.control && e.import_path.size() < 300) {
            // Control characters, and anything typed with Ctrl held, do not get here, so Ctrl+D
            // switches dithering without adding to the path.
            e.import_path += c;
        }
    }
}

bool claims(const DECLARATION &d) {
    return d.kind == DECLARATION_IMAGE;
}

// Reopened after a save (the same image, as saved), the tools, zoom and history stay.
void open(STUDIO &, DECLARATION &d) {
    // Compared with the working copy: if the pixels were changed elsewhere, the editor starts
    // afresh, as its undo snapshots would belong to another state.
    bool same = editor.image.name == d.name && editor.image.pixels == d.pixels &&
                editor.image.width == d.width && editor.image.colours == d.colours;
    if (same) {
        editor.image = d;
        return;
    }
    // A fresh editor also drops the history, the selection, the copied pixels and an open import
    // box.
    editor = IMAGE_EDITOR();
    editor.image = d;
    // Starts with the last colour of the palette, 15 in a 16-colour image. fit_zoom needs the
    // image's size, so it follows the assignment.
    editor.colour = d.colours - 1;
    fit_zoom(editor);
}

// Keys come first, then the tool buttons and the palette, and the canvas last, so a tool or colour
// chosen in this input already applies to a press in it.
void input(STUDIO &s, const STUDIO_INPUT &in) {
    IMAGE_EDITOR &e = editor;
    // The import box takes all input while it is open; otherwise the letters of the path would
    // also pick tools and flip the image.
    if (e.importing) {
        import_input(s, e, in);
        return;
    }
    if (in.control && in.hit['I']) { // Ctrl+I: import a picture
        e.importing = true;
        e.import_path.clear();
        return;
    }
    // Letters with Ctrl held are left out: Ctrl+C copies and must not choose the circle as well.
    for (int t = 0; t < TOOL_COUNT; t++)
        if (!in.control && in.hit[TOOLS[t].key]) e.tool = t;
    if (in.control && (in.hit['Z'] || in.hit['Y'])) {
        bool undo = in.hit['Z'];
        // The current state goes in and the restored one comes out, while step_history puts the
        // current one on the opposite list.
        SNAPSHOT now = {e.image.pixels, e.image.width, e.image.height};
        if (step_history(e.history, &now, undo)) {
            e.image.pixels = now.bytes;
            e.image.width = now.width;
            e.image.height = now.height;
            // A snapshot holds no frame count, so it follows from the size: 768 bytes at 16 x 16
            // are 3 frames.
            e.image.frames = int(now.bytes.size() / size_t(now.width * now.height));
            // Undoing an added frame can leave the shown frame past the end.
            e.frame = std::min(e.frame, e.image.frames - 1);
            changed(s, e);
            show_message(s, undo ? "undone" : "redone");
        }
    }
    SELECTION &sel = e.selection;
    if (in.control && (in.hit['C'] || in.hit['X']) && sel.w > 0) { // copy, cut
        // A cut copies first, because clearing sets the same pixels to 0.
        copy_selection(sel, frame_grid(e));
        if (in.hit['X']) {
            begin_change(e);
            clear_selection(sel, frame_grid(e));
            changed(s, e);
        }
        show_message(s, std::to_string(sel.clip_w) + " x " + std::to_string(sel.clip_h) +
                            (in.hit['X'] ? " cut" : " copied"));
    }
    if (in.control && in.hit['V'] && !sel.clip.empty()) { // paste at the selection, else 0, 0
        begin_change(e);
        paste_clip(sel, frame_grid(e), sel.w > 0 ? sel.x : 0, sel.w > 0 ? sel.y : 0);
        // Without this the pasted rectangle would lose its selection further down, where any other
        // tool clears it.
        e.tool = SELECT;
        changed(s, e);
    }
    if (in.hit[61]) e.zoom = std::min(16, e.zoom + 1); // =
    if (in.hit[45]) e.zoom = std::max(1, e.zoom - 1); // -
    if (in.hit[139]) e.frame = std::max(0, e.frame - 1); // Page Up
    if (in.hit[140]) e.frame = std::min(e.image.frames - 1, e.frame + 1); // Page Down
    // Adding the count less one steps back without going negative: from 0 of 16 colours, (0 + 15)
    // % 16 is 15.
    if (in.hit[91]) e.colour = (e.colour + e.image.colours - 1) % e.image.colours; // [
    if (in.hit[93]) e.colour = (e.colour + 1) % e.image.colours;                   // ]
    if (!in.control && (in.hit['H'] || in.hit['V'] || in.hit['O'])) {
        char how = in.hit['H'] ? 'H' : in.hit['V'] ? 'V' : 'O';
        // transform writes into the same width and height, which a turned frame fits only when it
        // is square.
        if (how == 'O' && e.image.width != e.image.height) {
            show_message(s, "a quarter turn needs a square image", COLOUR_WARNING);
        } else {
            begin_change(e);
            transform(e, how);
            changed(s, e);
        }
    }
    if (in.shift && (in.hit[128] || in.hit[129] || in.hit[130] || in.hit[131])) {
        // Shift+arrows: one pixel narrower, wider, lower or higher; undone as a whole.
        int w = e.image.width + (in.hit[131] ? 1 : 0) - (in.hit[130] ? 1 : 0);
        int h = e.image.height + (in.hit[129] ? 1 : 0) - (in.hit[128] ? 1 : 0);
        begin_change(e);
        resize(e, w, h);
        changed(s, e);
    }
    if (in.hit[131] && !in.shift && in.control) { // Ctrl+Right: a new frame, a copy of this one
        begin_change(e);
        // A separate copy, because a vector may not insert a range of its own elements: growing
        // could move them while they are read.
        std::vector<uint8_t> copy(frame_pixels(e), frame_pixels(e) + e.image.width * e.image.height);
        e.image.pixels.insert(e.image.pixels.end(), copy.begin(), copy.end());
        e.image.frames++;
        e.frame = e.image.frames - 1;
        changed(s, e);
    }
    for (int t = 0; t < TOOL_COUNT; t++)
        if (ui_button(in, AREA_X / 8 + 1 + t * 7, 4, TOOLS[t].label, t == e.tool)) e.tool = t;
    // A width of 0 is what in_selection, copying and drawing take as no selection; the copied
    // pixels stay for a later paste.
    if (e.tool != SELECT) sel.w = 0; // the selection belongs to the select tool
    // The palette: a swatch a value.
    int n = e.image.colours, per_row = n == 256 ? 16 : 4, side = n == 256 ? 6 : 20;
    // draw lays the swatches out by the same formula, and the two must agree. With 256 colours,
    // value 37 is in column 5 of row 2, at 30 across and 12 down.
    for (int v = 0; v < n; v++) {
        int x = PALETTE_X + (v % per_row) * side, y = PALETTE_Y + (v / per_row) * side;
        if (in.pressed && inside(in, x, y, side, side)) e.colour = v;
    }
    canvas_input(s, e, in);
}

void draw(STUDIO &) {
    IMAGE_EDITOR &e = editor;
    int z = e.zoom, w = e.image.width, h = e.image.height;
    ui_text(AREA_X / 8 + 1, 2,
            e.image.name + "  " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                std::to_string(e.image.colours) + " colours, frame " + std::to_string(e.frame + 1) +
                " of " + std::to_string(e.image.frames) + ", zoom " + std::to_string(z),
            COLOUR_TEXT, COLOUR_BACKGROUND);
    for (int t = 0; t < TOOL_COUNT; t++)
        ui_text(AREA_X / 8 + 1 + t * 7, 4, TOOLS[t].label, COLOUR_TEXT,
                t == e.tool ? COLOUR_SELECTED : COLOUR_PANEL);
    // An image larger than the canvas at this zoom shows its top left part: 248 pixels at zoom 2
    // would take 496 and are cut to 392.
    int shown_w = std::min(w * z, CANVAS_SIZE), shown_h = std::min(h * z, CANVAS_SIZE);
    ui_frame(CANVAS_X - 1, CANVAS_Y - 1, shown_w + 2, shown_h + 2, COLOUR_DIM);
    const uint8_t *p = frame_pixels(e);
    for (int y = 0; y < h && y * z < CANVAS_SIZE; y++)
        for (int x = 0; x < w && x * z < CANVAS_SIZE; x++) {
            int v = p[y * w + x];
            // Value 0 shows the background: it leaves the plane as it is when drawn.
            int c = v == 0 ? ((x + y) % 2 ? COLOUR_BACKGROUND : COLOUR_PANEL)
                           : preview_colour(e.image.colours, v);
            ui_box(CANVAS_X + x * z, CANVAS_Y + y * z, z, z, c);
        }
    // The lines are drawn over the pixels and cover the first row and column of each, so below
    // zoom 4 too little of the colour would be left; at 4 a 3 x 3 square still shows.
    if (z >= 4) {
        for (int x = 0; x <= w && x * z <= CANVAS_SIZE; x++)
            draw_line(CANVAS_X + x * z, CANVAS_Y, CANVAS_X + x * z, CANVAS_Y + shown_h - 1,
                      COLOUR_GRID);
        for (int y = 0; y <= h && y * z <= CANVAS_SIZE; y++)
            draw_line(CANVAS_X, CANVAS_Y + y * z, CANVAS_X + shown_w - 1, CANVAS_Y + y * z,
                      COLOUR_GRID);
    }
    if (e.selection.w > 0)
        ui_frame(CANVAS_X + e.selection.x * z, CANVAS_Y + e.selection.y * z, e.selection.w * z,
                 e.selection.h * z, COLOUR_ACCENT);
    int n = e.image.colours, per_row = n == 256 ? 16 : 4, side = n == 256 ? 6 : 20;
    for (int v = 0; v < n; v++) {
        int x = PALETTE_X + (v % per_row) * side, y = PALETTE_Y + (v / per_row) * side;
        ui_box(x, y, side, side, v == 0 ? COLOUR_PANEL : preview_colour(n, v));
        if (v == e.colour) ui_frame(x, y, side, side, COLOUR_ACCENT);
    }
    // The number of swatch rows is rounded up, so 2 colours still take one row: (2 + 3) / 4 = 1.
    int below = PALETTE_Y + ((n + per_row - 1) / per_row) * side + 8;
    ui_text(PALETTE_X / 8, below / 8, "colour " + std::to_string(e.colour), COLOUR_TEXT,
            COLOUR_BACKGROUND);
    // Goes through text rows and back to pixels, so the sample lines up two rows below the colour
    // number.
    ui_box(PALETTE_X, (below / 8 + 2) * 8, 32, 32, e.colour ? preview_colour(n, e.colour) : COLOUR_PANEL);
    if (e.importing) {
        ui_box(AREA_X + 16, 200, 472, 56, COLOUR_PANEL);
        ui_frame(AREA_X + 16, 200, 472, 56, COLOUR_TEXT);
        ui_text((AREA_X + 24) / 8, 26,
                std::string("import a picture, fitted to the frame, dithering ") +
                    (e.dither ? "on" : "off") + " (Ctrl+D)",
                COLOUR_TEXT, COLOUR_PANEL);
        // Only the last 55 characters are shown, so the end being typed stays in the box; a path
        // of 60 loses its first 5 on screen.
        std::string shown = e.import_path.size() > 55 ? e.import_path.substr(e.import_path.size() - 55)
                                                       : e.import_path;
        ui_text((AREA_X + 24) / 8, 28, shown + "_", COLOUR_ACCENT, COLOUR_PANEL);
        ui_text((AREA_X + 24) / 8, 30, "Enter imports, Tab cancels", COLOUR_DIM, COLOUR_PANEL);
    }
}

// Works from the declaration it is given, not from the working copy, so an edit must have gone
// through changed() to be in the text.
std::string save_text(STUDIO &, const DECLARATION &d) {
    return image_declaration_text(d);
}

std::string new_declaration(STUDIO &, const std::string &name) {
    DECLARATION d = {};
    d.name = name;
    d.width = d.height = 16;
    d.colours = 16;
    d.frames = 1;
    // The 256 zeros are one frame of 16 x 16; the count has to match the width, height and frames
    // set above.
    d.pixels.assign(256, 0);
    return image_declaration_text(d);
}

} // namespace

// Stands outside the unnamed namespace, and the extern declaration in editors.h gives this
// constant external linkage, so the table in editors.cpp can take its address.
const EDITOR_KIND IMAGE_EDITOR_KIND = {
    "image", claims, open, input, draw, save_text, new_declaration,
    "PLRBCFKS tools Ctrl+C/X/V [ ] colour =- zoom PgUp/Dn frame HVO flip Ctrl+I import"};
