// The sound editor and the tracker on the console's screen: each draws its model with the
// console's own drawing and text operations on the video plane (8 x 8 text cells, the
// standard palette), and maps a mouse press at a screen position to the edit it means. The
// layouts are fixed, for a 640 x 480 screen. VM thread (the video unit's), or whoever owns
// the video plane while no application runs.
#pragma once
#include <string>

#include "console/studio/sound/sound_editing.h"

// ---- the sound editor ----

// Field f's slider: x, y, width (one pixel a step for short ranges), 6 pixels high; the
// presets in rows of three below them, the piano at the bottom.
constexpr int SLIDER_X = 216, SLIDER_WIDTH = 160, FIELD_TOP = 24, FIELD_ROW = 16;
constexpr int PRESET_TOP = 256, PRESET_ROW = 16, PRESET_WIDTH = 120, PIANO_X = 8, PIANO_TOP = 400,
              PIANO_KEY = 32, PIANO_HEIGHT = 64;

// Draws the editor of instrument block `name` (the whole screen).
void draw_sound_editor(const SOUND_EDITOR &e, const std::string &name);
// A press at (x, y): a slider sets its field, a preset applies, a piano key plays.
EDIT_ACTION sound_editor_press(SOUND_EDITOR *e, int x, int y);

// ---- the tracker ----

constexpr int TRACKER_TOP = 40, TRACKER_ROW = 8, TRACKER_COLUMN = 152, TRACKER_LEFT = 16;
constexpr int TRACKER_ROWS = 52; // rows shown

// The first row shown so that the cursor is in view, from the one shown before.
int tracker_top_row(const TRACKER &t, int top);
// Draws music block `name` from row top; playing[v] is the row voice v plays (-1: none).
void draw_tracker(const TRACKER &t, const std::string &name, int top, const int playing[4]);
// A press at (x, y) puts the cursor on the cell there.
void tracker_press(TRACKER *t, int x, int y, int top);
