// The sound editor's and the tracker's views in the studio's editor area: each draws its model
// with the console's own drawing and text operations on the video plane (8 x 8 text cells),
// and maps a mouse press at a screen position to the edit it means. VM thread, as the studio.
#pragma once
#include <string>

#include "console/studio/sound/sound_editing.h"
#include "console/studio/studio.h"

// ---- the sound editor ----

// Field f's slider: x, y, width (one pixel a step for short ranges), 6 pixels high; the
// presets in rows of three below them, the piano at the bottom.
constexpr int FIELD_X = AREA_X + 8, SLIDER_X = AREA_X + 200, SLIDER_WIDTH = 120;
constexpr int FIELD_TOP = AREA_Y + 24, FIELD_ROW = 16;
constexpr int PRESET_X = AREA_X + 8, PRESET_TOP = AREA_Y + 256, PRESET_ROW = 16;
constexpr int PRESET_WIDTH = 120;
constexpr int PIANO_X = AREA_X + 8, PIANO_TOP = AREA_Y + 360, PIANO_KEY = 32, PIANO_HEIGHT = 64;

// The frames of the waveform, the envelope and the filter's response, one below the other.
constexpr int SHAPE_X = AREA_X + 336, SHAPE_WIDTH = 160, SHAPE_HEIGHT = 64;
constexpr int WAVE_TOP = AREA_Y + 32, ENVELOPE_TOP = AREA_Y + 112, FILTER_TOP = AREA_Y + 192;

// Draws the editor of instrument block `name` in the editor area.
void draw_sound_editor(const SOUND_EDITOR &e, const std::string &name);
// A press at (x, y): a slider sets its field, a preset applies, a piano key plays.
EDIT_ACTION sound_editor_press(SOUND_EDITOR *e, int x, int y);

// ---- the tracker ----

constexpr int TRACKER_TOP = AREA_Y + 40, TRACKER_ROW = 8, TRACKER_COLUMN = 112;
constexpr int TRACKER_LEFT = AREA_X + 40; // a column: the playing mark, then the cell from +8
constexpr int TRACKER_ROWS = 49;          // rows shown

// The first row shown so that the cursor is in view, from the one shown before.
int tracker_top_row(const TRACKER &t, int top);
// Draws music block `name` from row top in the editor area; playing[v] is the row voice v
// plays (-1: none).
void draw_tracker(const TRACKER &t, const std::string &name, int top, const int playing[4]);
// A press at (x, y) puts the cursor on the cell there.
void tracker_press(TRACKER *t, int x, int y, int top);
