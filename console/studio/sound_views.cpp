// Drawing the sound editor and the tracker with the console's drawing operations: text in
// 8 x 8 cells, boxes and lines in palette colours, in the studio's editor area. Each view draws
// from its model alone, so a redraw needs nothing else.
#include "console/studio/sound_views.h"
#include "console/run/runtime/drawing.h"
#include "console/run/runtime/text.h"
#include "console/run/runtime/video.h"
#include "console/studio/sound/sound_shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Palette entries beside the studio's colours.
constexpr int BLACK = 0, DARK = 3, WHITE = 15;
constexpr int GREEN = 39, BLUE = 55, YELLOW = 71, CYAN = 87;

// Positions arrive in pixels and the division by 8 drops the remainder, so a label snaps to the
// cell at or before it: x = 100 gives column 12, which starts at pixel 96.
void label(int x, int y, const std::string &text, int ink, int paper = COLOUR_BACKGROUND) {
    ui_text(x / 8, y / 8, text, ink, paper);
}

// ---- the sound editor's shapes, each in a frame ----

void frame(int top, const char *title) {
    // The title takes the 8 pixels above the frame, so a frame needs that strip free; the three
    // frames are 80 apart and 64 high, which leaves 16.
    label(SHAPE_X, top - 8, title, COLOUR_DIM);
    ui_box(SHAPE_X, top, SHAPE_WIDTH, SHAPE_HEIGHT, BLACK);
    ui_frame(SHAPE_X, top, SHAPE_WIDTH, SHAPE_HEIGHT, COLOUR_DIM);
}

void draw_waveform(const INSTRUMENT &i) {
    frame(WAVE_TOP, "waveform");
    // One sample is asked for each column inside the border, 158 for a width of 160. Each segment
    // joins sample k - 1 to sample k, hence the loop from 1, and the last one ends at SHAPE_X +
    // 158, just inside the frame.
    std::vector<int> v = waveform_period(i, SHAPE_WIDTH - 2);
    // With a height of 64, half is 30, so a full-scale sample of 32768 lands 30 pixels from the
    // middle and leaves the border uncovered. Samples are subtracted because y grows downwards.
    int mid = WAVE_TOP + SHAPE_HEIGHT / 2, half = SHAPE_HEIGHT / 2 - 2;
    for (size_t k = 1; k < v.size(); k++)
        draw_line(SHAPE_X + int(k), mid - v[k - 1] * half / 32768, SHAPE_X + 1 + int(k),
                  mid - v[k] * half / 32768, CYAN);
}

void draw_envelope(const INSTRUMENT &i) {
    frame(ENVELOPE_TOP, "envelope");
    // A quarter of a second of sustain, the whole note fitted to the frame.
    std::vector<ENVELOPE_POINT> c = envelope_corners(i, 250);
    // At least 1 ms, so that an envelope whose corners all stand at time 0 does not divide by zero
    // in x below. The corner list must not be empty, as its last entry gives the note's length.
    double total = std::max(c.back().ms, 1.0);
    // ms = total maps to SHAPE_X + 1 + 157, the last column inside the border.
    auto x = [&](double ms) { return SHAPE_X + 1 + int(ms * (SHAPE_WIDTH - 3) / total); };
    // Level 0 lies 62 pixels below the frame's top and level 255 lies 2 below it, which keeps the
    // curve off the border for levels 0 to 255.
    auto y = [&](int level) {
        return ENVELOPE_TOP + SHAPE_HEIGHT - 2 - level * (SHAPE_HEIGHT - 4) / 255;
    };
    for (size_t k = 1; k < c.size(); k++)
        draw_line(x(c[k - 1].ms), y(c[k - 1].level), x(c[k].ms), y(c[k].level), YELLOW);
}

void draw_filter(const INSTRUMENT &i) {
    frame(FILTER_TOP, "filter");
    // 20 Hz to 20 kHz on a logarithmic scale, -36 dB to +18 dB.
    int last = -1;
    for (int k = 0; k < SHAPE_WIDTH - 2; k++) {
        // k runs from 0 to 157, so the exponent goes from 0 to 1 and the frequency from 20 Hz to
        // 20 * 1000 = 20000 Hz, with equal steps in pitch.
        double hz = 20.0 * std::pow(1000.0, double(k) / (SHAPE_WIDTH - 3));
        // A gain of 0 has no finite logarithm; the floor of 1e-6 turns it into -120 dB, which the
        // clamp then raises to -36.
        double db = 20.0 * std::log10(std::max(filter_gain(i, hz), 1e-6));
        db = std::clamp(db, -36.0, 18.0);
        // The 54 dB span covers 61 pixels: +18 dB falls on row 1 of the frame, -36 dB on row 62,
        // and 0 dB on row 1 + int(20.33) = 21, the same formula as for the dotted line.
        int y = FILTER_TOP + 1 + int((18.0 - db) * (SHAPE_HEIGHT - 3) / 54.0);
        // The first column has no predecessor, so it just records its height in last.
        if (last >= 0) draw_line(SHAPE_X + k, last, SHAPE_X + 1 + k, y, GREEN);
        last = y;
    }
    // The 0 dB line.
    int zero = FILTER_TOP + 1 + int(18.0 * (SHAPE_HEIGHT - 3) / 54.0);
    // One dot in four pixels, drawn after the curve and therefore on top of it.
    for (int x = SHAPE_X + 2; x < SHAPE_X + SHAPE_WIDTH - 2; x += 4) draw_plot(x, zero, DARK);
}

// The piano's white keys (C D E F G A B over two octaves) and the black keys between them.
constexpr int WHITE_KEYS = 14;
constexpr int WHITE_OFFSET[WHITE_KEYS] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21, 23};
// White keys 2, 6, 9 and 13 are absent because E and B have no black key after them. Entry k here
// and in BLACK_OFFSET describe the same key, so both tables must change together.
constexpr int BLACK_AFTER[10] = {0, 1, 3, 4, 5, 7, 8, 10, 11, 12}; // white key left of it
constexpr int BLACK_OFFSET[10] = {1, 3, 6, 8, 10, 13, 15, 18, 20, 22};
constexpr int BLACK_WIDTH = 20, BLACK_HEIGHT = 40;

// The black keys overlap the white ones and so must be drawn last. Their geometry is repeated in
// piano_offset_at, which has to stay in step for a press to hit what is seen.
void draw_piano(const PIANO &p) {
    label(PIANO_X, PIANO_TOP - 16,
          "piano: Z..M and Q..U, octave " + std::to_string(p.octave) + " (- and = change it)",
          COLOUR_DIM);
    for (int k = 0; k < WHITE_KEYS; k++) {
        draw_box(PIANO_X + k * PIANO_KEY, PIANO_TOP, PIANO_KEY - 1, PIANO_HEIGHT, WHITE);
        // Just the two C keys get a name. In octave 4 they are notes 12 * 5 + 0 = 60 and 12 * 5 +
        // 12 = 72.
        if (WHITE_OFFSET[k] % 12 == 0)
            label(PIANO_X + k * PIANO_KEY + 4, PIANO_TOP + PIANO_HEIGHT - 10,
                  note_name(12 * (p.octave + 1) + WHITE_OFFSET[k]), BLACK, WHITE);
    }
    for (int k = 0; k < 10; k++)
        draw_box(PIANO_X + (BLACK_AFTER[k] + 1) * PIANO_KEY - BLACK_WIDTH / 2, PIANO_TOP,
                 BLACK_WIDTH, BLACK_HEIGHT, DARK);
}

// The semitone above the piano's lowest C under (x, y), or -1.
int piano_offset_at(int x, int y) {
    // Positions left of the piano are refused before the division below, which rounds towards zero
    // and would give key 0 for x - PIANO_X = -5.
    if (y < PIANO_TOP || y >= PIANO_TOP + PIANO_HEIGHT || x < PIANO_X) return -1;
    // In the upper 40 pixels the black keys are tried first, as they lie over the white ones; a
    // press between them falls through to the white key.
    if (y < PIANO_TOP + BLACK_HEIGHT)
        for (int k = 0; k < 10; k++) {
            int left = PIANO_X + (BLACK_AFTER[k] + 1) * PIANO_KEY - BLACK_WIDTH / 2;
            if (x >= left && x < left + BLACK_WIDTH) return BLACK_OFFSET[k];
        }
    // A white key is drawn 31 pixels wide on a pitch of 32, so the gap pixel counts to the key on
    // its left.
    int k = (x - PIANO_X) / PIANO_KEY;
    return k < WHITE_KEYS ? WHITE_OFFSET[k] : -1;
}

std::string field_text(const INSTRUMENT &i, int f) {
    // For the waveform and the filter the value also indexes a table of names, so it must be
    // within that table.
    int v = instrument_field(i, f);
    if (f == FIELD_WAVEFORM) return std::to_string(v) + " " + WAVEFORM_NAMES[v];
    if (f == FIELD_FILTER) return std::to_string(v) + " " + FILTER_NAMES[v];
    return std::to_string(v);
}

// ---- the tracker ----

std::string cell_text(const MUSIC_NOTE &n) {
    // "%4d" pads short lengths so that they line up on the right: 16 becomes two blanks and "16".
    // snprintf cuts at 7 characters if a number is ever wider.
    char length[8];
    snprintf(length, sizeof length, "%4d", n.length);
    return note_name(n.note) + length;
}

std::string instrument_title(const TRACKER &t, const INSTRUMENT &i) {
    std::string name = choice_name(t, i);
    return name.empty() ? std::string("own ") + WAVEFORM_NAMES[i.waveform] : name;
}

} // namespace

void draw_sound_editor(const SOUND_EDITOR &e, const std::string &name) {
    label(AREA_X + 8, AREA_Y,
          "sound " + name +
              (e.preset >= 0 ? std::string("  from ") + INSTRUMENT_PRESETS[e.preset].name : ""),
          COLOUR_TEXT);
    for (int f = 0; f < INSTRUMENT_FIELD_COUNT; f++) {
        int y = FIELD_TOP + f * FIELD_ROW;
        bool here = f == e.field;
        label(FIELD_X, y, INSTRUMENT_FIELDS[f].name, COLOUR_TEXT,
              here ? COLOUR_SELECTED : COLOUR_BACKGROUND);
        label(FIELD_X + 88, y, field_text(e.instrument, f), COLOUR_TEXT);
        // The track is drawn first and the filled part over it, one pixel in from the top and
        // bottom. The fill is at + 1 wide, so position 0 still shows a pixel.
        ui_box(SLIDER_X, y, SLIDER_WIDTH, 6, COLOUR_PANEL);
        int at = slider_position(f, instrument_field(e.instrument, f), SLIDER_WIDTH);
        ui_box(SLIDER_X, y + 1, at + 1, 4, here ? YELLOW : BLUE);
    }
    label(PRESET_X, PRESET_TOP - 16, "presets (Page Up, Page Down)", COLOUR_DIM);
    // Presets fill rows of three: number 4 stands in column 1 of row 1. A negative e.preset
    // matches no k, so nothing is highlighted.
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++)
        label(PRESET_X + (k % 3) * PRESET_WIDTH, PRESET_TOP + (k / 3) * PRESET_ROW,
              INSTRUMENT_PRESETS[k].name, COLOUR_TEXT,
              k == e.preset ? COLOUR_SELECTED : COLOUR_PANEL);
    draw_waveform(e.instrument);
    draw_envelope(e.instrument);
    draw_filter(e.instrument);
    draw_piano(e.piano);
}

EDIT_ACTION sound_editor_press(SOUND_EDITOR *e, int x, int y) {
    for (int f = 0; f < INSTRUMENT_FIELD_COUNT; f++) {
        int top = FIELD_TOP + f * FIELD_ROW;
        // A field's band runs from 4 pixels above its row to 11 below, 16 in all like FIELD_ROW,
        // so neighbouring bands meet without a gap or an overlap.
        if (y < top - 4 || y >= top + 12) continue;
        if (x >= SLIDER_X && x < SLIDER_X + SLIDER_WIDTH)
            return sound_editor_set(e, f, slider_value(f, x - SLIDER_X, SLIDER_WIDTH));
        // A press on the name or the value selects the field and leaves its value alone. Right of
        // the slider nothing happens, and the search ends here since the bands do not overlap.
        if (x >= FIELD_X && x < SLIDER_X) e->field = f;
        return {};
    }
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++) {
        int left = PRESET_X + (k % 3) * PRESET_WIDTH, top = PRESET_TOP + (k / 3) * PRESET_ROW;
        // The target is 112 pixels of the 120-pixel column, so a press in the gap between two
        // presets applies neither.
        if (x >= left && x < left + PRESET_WIDTH - 8 && y >= top && y < top + 8)
            return sound_editor_preset(e, k);
    }
    int offset = piano_offset_at(x, y);
    if (offset < 0) return {};
    EDIT_ACTION a;
    a.kind = EDIT_PLAY_NOTE;
    // The same numbering as the labels in draw_piano: octave 4 and offset 7 give 12 * 5 + 7 = 67.
    a.note = 12 * (e->piano.octave + 1) + offset;
    a.length = 16;
    return a;
}

// Scrolls by the least amount that shows the cursor. With 49 rows shown, row 49 under top 0 gives
// top 1, and row 10 under top 20 gives top 10; a cursor already in view keeps top, raised to 0 if
// negative.
int tracker_top_row(const TRACKER &t, int top) {
    if (t.row < top) return t.row;
    if (t.row >= top + TRACKER_ROWS) return t.row - TRACKER_ROWS + 1;
    return std::max(top, 0);
}

void draw_tracker(const TRACKER &t, const std::string &name, int top, const int playing[4]) {
    label(AREA_X + 8, AREA_Y,
          "music " + name + "  octave " + std::to_string(t.piano.octave) + "  length " +
              std::to_string(t.length),
          COLOUR_TEXT);
    TRACKER_RANGE r = tracker_range(t);
    for (int v = 0; v < MUSIC_VOICES; v++) {
        int x = TRACKER_LEFT + v * TRACKER_COLUMN;
        bool used = v < t.music.voices;
        label(x, AREA_Y + 16, "voice " + std::to_string(v + 1), used ? COLOUR_TEXT : COLOUR_DIM);
        // 13 characters take 104 of the column's 112 pixels, so a long title stays clear of the
        // next voice.
        label(x, AREA_Y + 24, used ? instrument_title(t, t.music.instrument[v]).substr(0, 13) : "-",
              used ? CYAN : COLOUR_DIM);
        const std::vector<MUSIC_NOTE> &notes = t.music.notes[v];
        for (int k = 0; k < TRACKER_ROWS; k++) {
            int row = top + k, y = TRACKER_TOP + k * TRACKER_ROW;
            bool marked = t.selecting && v >= r.first_voice && v <= r.last_voice &&
                          row >= r.first_row && row <= r.last_row;
            bool cursor = v == t.voice && row == t.row;
            // The cursor's colours win over the selection's, and in the ink they win over the
            // playing row's green as well, so the cursor stays visible in both.
            int paper = cursor ? YELLOW : marked ? BLUE : COLOUR_BACKGROUND;
            int ink = cursor ? BLACK : row == playing[v] ? GREEN : COLOUR_TEXT;
            // The row just after the last note shows dots: it holds no note, but tracker_press
            // lets the cursor stand there. Rows beyond it are written as blanks.
            std::string text = row < int(notes.size())    ? cell_text(notes[size_t(row)])
                               : row == int(notes.size()) ? "...    "
                                                          : "       ";
            label(x + 8, y, text, ink, paper);
            // Row numbers are drawn once, with the first voice, and keep their last three digits:
            // row 1234 shows 234.
            if (v == 0) label(AREA_X + 8, y, std::to_string(row % 1000), COLOUR_DIM);
            if (row == playing[v]) ui_box(x + 1, y + 2, 4, 4, GREEN);
        }
    }
}

void tracker_press(TRACKER *t, int x, int y, int top) {
    // The row numbers left of the first column are no target, and a press outside the grid leaves
    // cursor and selection as they were.
    if (y < TRACKER_TOP || y >= TRACKER_TOP + TRACKER_ROWS * TRACKER_ROW || x < TRACKER_LEFT)
        return;
    int v = (x - TRACKER_LEFT) / TRACKER_COLUMN;
    if (v >= MUSIC_VOICES) return;
    t->selecting = false;
    t->voice = v;
    // top must be the value the tracker was drawn with. A press 20 pixels down with top 10 means
    // row 12; in a voice of 5 notes it is pulled back to row 5, the free place after the last
    // note.
    t->row = std::min(top + (y - TRACKER_TOP) / TRACKER_ROW, int(t->music.notes[v].size()));
}
