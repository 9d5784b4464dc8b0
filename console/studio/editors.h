// The editor kinds of the studio's table and what they share: the undo history of snapshots,
// and the select tool of the editors that work on a grid of cells (images and maps).
// Adding an editor: write its file with one EDITOR_KIND (studio.h) and add its row to
// EDITOR_KINDS in editors.cpp.
#pragma once
#include "console/studio/studio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern const EDITOR_KIND IMAGE_EDITOR_KIND; // image_editor.cpp
extern const EDITOR_KIND MAP_EDITOR_KIND;   // map_editor.cpp
extern const EDITOR_KIND SOUND_EDITOR_KIND; // sound_editor.cpp: instrument blocks
extern const EDITOR_KIND MUSIC_EDITOR_KIND; // sound_editor.cpp: music blocks (the tracker)

// While the studio waits for its next frame (VM thread): the editors' player, when open, tops
// the audio device's queue up again, so that the queue can stay short, and a piano key pressed
// since the last hand-over starts its note now rather than at the frame (sound_editor.cpp).
void sound_player_top_up(STUDIO &s);

// What an edit changes, whole: the values and the size they are laid out in.
struct SNAPSHOT {
    std::vector<uint8_t> bytes;
    int width, height;
};

// Undo and redo as lists of snapshots: remember the state before each change; an undo puts
// the state back and keeps the undone one for redo.
struct UNDO_HISTORY {
    std::vector<SNAPSHOT> undo, redo;
};
// Before a change: the current state goes on the undo list (the oldest beyond limit is
// dropped) and redo is cleared.
void remember(UNDO_HISTORY &history, const SNAPSHOT &now, size_t limit);
// Undo (or redo): replaces *now by the last state of that list, keeping *now on the other.
// False when the list is empty.
bool step_history(UNDO_HISTORY &history, SNAPSHOT *now, bool undo);

// The cells a grid editor works on, row by row: one frame of an image, a map's cells. Taken
// again for every use, as the editor's buffer may move when it is changed.
struct GRID {
    uint8_t *cells;
    int width, height;
};
// A cell's value, -1 outside the grid; writes outside it do nothing.
int grid_get(const GRID &g, int x, int y);
void grid_set(const GRID &g, int x, int y, int v);

// The select tool: a rectangle of cells (none when w is 0), a drag that marks it or, begun
// inside it, moves its cells, and the copied cells.
struct SELECTION {
    int x = 0, y = 0, w = 0, h = 0;
    bool dragging = false, moving = false;
    int start_x = 0, start_y = 0, last_x = 0, last_y = 0;
    std::vector<uint8_t> carried;      // the cells a move carries
    std::vector<uint8_t> under;        // the grid without them, as the move began
    const uint8_t *moved_on = nullptr; // that grid's cells, to know it again
    int clip_w = 0, clip_h = 0;        // the copied cells
    std::vector<uint8_t> clip;
};
bool in_selection(const SELECTION &sel, int x, int y);
// The select tool's input at cell (x, y), on when the cell is on the grid: a press outside the
// selection starts a new rectangle, a press inside lifts its cells (leaving 0) and a drag moves
// them; the rectangle stays within the grid. A move ends at the release, or where it is when
// the grid is another one (another frame, a new size). True when a move ends: the editor then
// records the change (it remembers the state for undo when a press lands in the selection).
bool selection_input(SELECTION &sel, const GRID &g, const STUDIO_INPUT &in, int x, int y, bool on);
// The selected cells into the clipboard.
void copy_selection(SELECTION &sel, const GRID &g);
// The selected cells set to 0.
void clear_selection(const SELECTION &sel, const GRID &g);
// The clipboard's cells at (x, y), 0 included; the selection becomes where they went.
void paste_clip(SELECTION &sel, const GRID &g, int x, int y);
