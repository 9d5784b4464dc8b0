// Editing instruments and music as the editors do it, apart from drawing: the keys of the sound
// editor (fields, values, presets, the piano) and of the tracker (cursor, notes from the piano,
// lengths, ranges copied and pasted, transposing, playing, undo and redo). Each key gives what
// the editor must do besides redrawing: play a note, play rows, stop. Any thread.
#pragma once
#include <string>
#include <vector>

#include "console/studio/sound/piano.h"
#include "console/studio/sound/sound_model.h"

constexpr int EDIT_HISTORY = 200; // undo steps kept

enum EDIT_ACTION_KIND : int {
    EDIT_NONE = 0,
    EDIT_PLAY_NOTE, // note on voice for length, with that voice's instrument
    EDIT_PLAY_ROWS, // rows first_row .. last_row of every voice, looped when loop
    EDIT_STOP,
};

struct EDIT_ACTION {
    int kind = EDIT_NONE;
    bool changed = false; // the block changed (a step of the history)
    int voice = 0;        // 0..3
    int note = 0, length = 0;
    int first_row = 0, last_row = 0;
    bool loop = false;
};

// ---- the sound editor ----

struct SOUND_EDITOR {
    INSTRUMENT instrument{};
    int field = 0;         // INSTRUMENT_FIELD under the cursor
    int preset = -1;       // the last preset applied
    bool dragging = false; // a slider is dragged: its changes are one step of the history
    PIANO piano;
    std::vector<INSTRUMENT> undo, redo;
};

// Up and Down choose the field; Left and Right change its value by 1 (with Shift by 16, with
// Control by 256), Home and End set its least and greatest value; Page Up and Page Down apply
// the previous and next preset; the piano keys play; Control+Z undoes, Control+Y redoes.
EDIT_ACTION sound_editor_key(SOUND_EDITOR *e, int key, bool shift, bool control);
// A field set from a slider or a typed number (one step of the history, or part of the
// drag's step while dragging).
EDIT_ACTION sound_editor_set(SOUND_EDITOR *e, int field, int value);
EDIT_ACTION sound_editor_preset(SOUND_EDITOR *e, int preset);
// The value of field at position 0..width - 1 of its slider, and back (times and frequencies
// on a square scale).
int slider_value(int field, int position, int width);
int slider_position(int field, int value, int width);

// ---- the tracker ----

struct TRACKER_RANGE {
    int first_voice, last_voice; // 0..3
    int first_row, last_row;
};

// An instrument a voice can be given: a preset, or an instrument block of the source.
struct INSTRUMENT_CHOICE {
    std::string name;
    INSTRUMENT instrument;
};

struct TRACKER {
    MUSIC music{};
    std::vector<INSTRUMENT_CHOICE> choices; // for Control+Left and Right; the presets when empty
    int voice = 0, row = 0; // the cursor; row may be one past a voice's last note (to append)
    bool selecting = false; // Shift+arrows mark from the anchor to the cursor
    int anchor_voice = 0, anchor_row = 0;
    int length = 8; // of the notes entered
    PIANO piano;
    std::vector<std::vector<MUSIC_NOTE>> clipboard; // one list per column copied
    std::vector<MUSIC> undo, redo;
};

void tracker_load(TRACKER *t, const MUSIC &music);
// The instruments a voice is given in turn: t.choices, or the presets.
std::vector<INSTRUMENT_CHOICE> tracker_choices(const TRACKER &t);
// The name of the choice that is the instrument, or empty.
std::string choice_name(const TRACKER &t, const INSTRUMENT &i);
// The marked range, or the cursor's note when nothing is marked.
TRACKER_RANGE tracker_range(const TRACKER &t);

// Arrows move the cursor (with Shift they mark a range), Home and End go to a voice's first
// note and past its last. A piano key enters its note at the cursor with the current length
// (over the note there, or after the last) and moves down; 1 enters a rest. Delete removes the
// range's notes, Backspace the note above the cursor, Insert puts a rest at the cursor. Comma
// and period halve and double the lengths of the range (and of the notes entered from now on).
// Control+Up and Control+Down transpose the range by a semitone (with Shift an octave).
// Control+C, Control+X and Control+V copy, cut and paste ranges (pasted in front of the
// cursor); Control+Left and Control+Right give the cursor's voice the previous and next choice.
// Enter plays from the cursor's row, Shift+Enter all rows, L loops the range's rows, Space
// stops. Control+Z undoes, Control+Y redoes. Minus and equals move the piano an octave.
EDIT_ACTION tracker_key(TRACKER *t, int key, bool shift, bool control);
// A voice's instrument chosen from a list (one step of the history).
EDIT_ACTION tracker_set_instrument(TRACKER *t, int voice, const INSTRUMENT &instrument);
