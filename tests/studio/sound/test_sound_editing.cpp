// The editors' keys on their models: the sound editor's fields, values, presets, piano, undo
// and redo, and its sliders; the tracker's note entry from the piano, cursor and ranges,
// lengths, transposing, copy, cut and paste, the voices that come into use, playing, and undo
// and redo through all of it.
#include "console/studio/sound/sound_editing.h"
#include "console/win/keys.h"

#include <gtest/gtest.h>

namespace {

struct KEY {
    int code;
    bool shift = false, control = false;
};

std::vector<EDIT_ACTION> press(TRACKER *t, const std::vector<KEY> &keys) {
    std::vector<EDIT_ACTION> a;
    for (const KEY &k : keys) a.push_back(tracker_key(t, k.code, k.shift, k.control));
    return a;
}

std::vector<int> notes_of(const TRACKER &t, int v) {
    std::vector<int> n;
    for (const MUSIC_NOTE &x : t.music.notes[v]) n.push_back(x.note);
    return n;
}

std::vector<int> lengths_of(const TRACKER &t, int v) {
    std::vector<int> n;
    for (const MUSIC_NOTE &x : t.music.notes[v]) n.push_back(x.length);
    return n;
}

MUSIC one_voice() {
    MUSIC m{};
    m.voices = 1;
    m.instrument[0] = INSTRUMENT_PRESETS[0].instrument;
    return m;
}

TEST(Tracker, NotesFromThePiano) {
    TRACKER t;
    tracker_load(&t, one_voice());
    std::vector<EDIT_ACTION> a = press(&t, {{'Z'}, {'X'}, {'1'}, {'C'}, {'='}, {'Z'}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{60, 62, 0, 64, 72}));
    EXPECT_EQ(lengths_of(t, 0), (std::vector<int>{8, 8, 8, 8, 8}));
    EXPECT_EQ(t.row, 5);
    ASSERT_EQ(a[1].kind, EDIT_PLAY_NOTE);
    EXPECT_EQ(a[1].note, 62);
    EXPECT_EQ(a[1].voice, 0);
    EXPECT_TRUE(a[1].changed);
    EXPECT_EQ(a[2].kind, EDIT_NONE); // a rest is entered silently
    EXPECT_FALSE(a[4].changed);      // the octave key
    // Over an existing note, then a voice that comes into use with a preset of its own.
    press(&t, {{KEY_HOME}, {KEY_DOWN}, {'-'}, {'V'}, {KEY_RIGHT}, {KEY_RIGHT}, {'Q'}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{60, 65, 0, 64, 72}));
    EXPECT_EQ(notes_of(t, 2), (std::vector<int>{72}));
    EXPECT_EQ(t.music.voices, 3);
    EXPECT_GT(t.music.instrument[1].volume, 0);
    EXPECT_EQ(instrument_check(t.music.instrument[2]), 0);
    // The cursor stays within the columns and at most one past a voice's notes.
    press(&t, {{KEY_RIGHT}, {KEY_RIGHT}, {KEY_RIGHT}, {KEY_DOWN}, {KEY_DOWN}});
    EXPECT_EQ(t.voice, 3);
    EXPECT_EQ(t.row, 0);
}

TEST(Tracker, RangesLengthsAndTransposing) {
    TRACKER t;
    tracker_load(&t, one_voice());
    press(&t, {{'Z'}, {'X'}, {'C'}, {'V'}, {KEY_RIGHT}, {'Q'}, {'W'}});
    // Rows 1..2 of both voices.
    press(&t, {{KEY_LEFT}, {KEY_HOME}, {KEY_DOWN}, {KEY_DOWN, true}, {KEY_RIGHT, true}});
    TRACKER_RANGE r = tracker_range(t);
    EXPECT_EQ(r.first_voice, 0);
    EXPECT_EQ(r.last_voice, 1);
    EXPECT_EQ(r.first_row, 1);
    EXPECT_EQ(r.last_row, 2);
    press(&t, {{KEY_UP, false, true}, {KEY_UP, true, true}, {'.'}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{60, 75, 77, 65}));
    EXPECT_EQ(notes_of(t, 1), (std::vector<int>{72, 87}));
    EXPECT_EQ(lengths_of(t, 0), (std::vector<int>{8, 16, 16, 8}));
    EXPECT_EQ(t.length, 16);
    // Copy, then paste in front of the cursor's note; cut.
    press(&t, {{'C', false, true}, {KEY_LEFT}, {KEY_HOME}, {'V', false, true}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{75, 77, 60, 75, 77, 65}));
    EXPECT_EQ(notes_of(t, 1), (std::vector<int>{87, 72, 87}));
    press(&t, {{KEY_DOWN, true}, {'X', false, true}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{60, 75, 77, 65}));
    EXPECT_EQ(t.clipboard.size(), 1u);
    // Transposing stops at the ends of the note range and leaves rests alone.
    press(&t, {{KEY_INSERT}, {KEY_END, true}});
    for (int k = 0; k < 7; k++) tracker_key(&t, KEY_UP, true, true);
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{0, 130, 130, 130, 130}));
    // Delete and Backspace.
    press(&t, {{KEY_HOME}, {KEY_DELETE}, {KEY_END}, {KEY_BACKSPACE}});
    EXPECT_EQ(notes_of(t, 0), (std::vector<int>{130, 130, 130}));
}

TEST(Tracker, UndoAndRedoStepThroughEveryChange) {
    TRACKER t;
    tracker_load(&t, one_voice());
    std::vector<std::vector<uint8_t>> states{music_to_bytes(t.music)};
    const std::vector<KEY> changes = {
        {'Z'},
        {'X'},
        {KEY_UP, true},
        {KEY_UP, false, true},
        {'.'},
        {KEY_RIGHT, false, true},
        {'C', false, true},
        {'V', false, true},
        {KEY_DELETE},
        {KEY_INSERT},
    };
    for (const KEY &k : changes) {
        EDIT_ACTION a = tracker_key(&t, k.code, k.shift, k.control);
        if (a.changed) states.push_back(music_to_bytes(t.music));
    }
    ASSERT_EQ(states.size(), 9u); // the selection and the copy change nothing
    for (size_t k = states.size() - 1; k > 0; k--) {
        EXPECT_TRUE(tracker_key(&t, 'Z', false, true).changed);
        EXPECT_EQ(music_to_bytes(t.music), states[k - 1]) << k;
    }
    EXPECT_FALSE(tracker_key(&t, 'Z', false, true).changed);
    for (size_t k = 1; k < states.size(); k++) {
        EXPECT_TRUE(tracker_key(&t, 'Y', false, true).changed);
        EXPECT_EQ(music_to_bytes(t.music), states[k]) << k;
    }
    // A new change after an undo drops what could have been redone.
    tracker_key(&t, 'Z', false, true);
    tracker_key(&t, 'M', false, false);
    EXPECT_FALSE(tracker_key(&t, 'Y', false, true).changed);
}

TEST(Tracker, InstrumentsFromTheChoices) {
    TRACKER t;
    tracker_load(&t, one_voice()); // voice 1 has preset 0
    // Without choices, the presets in turn.
    EXPECT_TRUE(tracker_key(&t, KEY_RIGHT, false, true).changed);
    EXPECT_EQ(choice_name(t, t.music.instrument[0]), INSTRUMENT_PRESETS[1].name);
    // With the source's instruments first.
    INSTRUMENT own{};
    own.waveform = 2;
    own.volume = 99;
    t.choices = {{"jump", own}, {"bell", INSTRUMENT_PRESETS[3].instrument}};
    tracker_key(&t, KEY_RIGHT, false, true); // not a choice yet: the first
    EXPECT_EQ(choice_name(t, t.music.instrument[0]), "jump");
    tracker_key(&t, KEY_RIGHT, false, true);
    EXPECT_EQ(choice_name(t, t.music.instrument[0]), "bell");
    tracker_key(&t, KEY_RIGHT, false, true); // round to the first
    EXPECT_EQ(t.music.instrument[0].volume, 99);
    tracker_key(&t, KEY_LEFT, false, true);
    EXPECT_EQ(choice_name(t, t.music.instrument[0]), "bell");
    EXPECT_TRUE(tracker_key(&t, 'Z', false, true).changed);
    EXPECT_EQ(choice_name(t, t.music.instrument[0]), "jump");
}

TEST(Tracker, Playing) {
    TRACKER t;
    tracker_load(&t, one_voice());
    press(&t, {{'Z'}, {'X'}, {'C'}, {KEY_UP}});
    EDIT_ACTION a = tracker_key(&t, KEY_ENTER, false, false);
    EXPECT_EQ(a.kind, EDIT_PLAY_ROWS);
    EXPECT_EQ(a.first_row, 2);
    EXPECT_FALSE(a.loop);
    a = tracker_key(&t, KEY_ENTER, true, false);
    EXPECT_EQ(a.first_row, 0);
    EXPECT_GE(a.last_row, 2);
    press(&t, {{KEY_UP, true}});
    a = tracker_key(&t, 'L', false, false);
    EXPECT_EQ(a.kind, EDIT_PLAY_ROWS);
    EXPECT_EQ(a.first_row, 1);
    EXPECT_EQ(a.last_row, 2);
    EXPECT_TRUE(a.loop);
    EXPECT_EQ(tracker_key(&t, KEY_SPACE, false, false).kind, EDIT_STOP);
    EXPECT_FALSE(a.changed);
}

TEST(SoundEditor, FieldsPresetsAndUndo) {
    SOUND_EDITOR e;
    EXPECT_EQ(e.field, FIELD_WAVEFORM);
    EXPECT_TRUE(sound_editor_key(&e, KEY_RIGHT, false, false).changed);
    EXPECT_EQ(e.instrument.waveform, 1);
    EXPECT_TRUE(sound_editor_key(&e, KEY_END, false, false).changed);
    EXPECT_EQ(e.instrument.waveform, 5);
    EXPECT_FALSE(sound_editor_key(&e, KEY_RIGHT, false, false).changed); // already the greatest
    sound_editor_key(&e, KEY_UP, false, false);
    EXPECT_EQ(e.field, FIELD_RING); // the field list wraps round
    sound_editor_key(&e, KEY_UP, false, false);
    sound_editor_key(&e, KEY_UP, false, false);
    EXPECT_EQ(e.field, FIELD_RESONANCE);
    sound_editor_key(&e, KEY_LEFT, true, false);
    EXPECT_EQ(e.instrument.resonance, -16);
    sound_editor_key(&e, KEY_LEFT, false, true);
    EXPECT_EQ(e.instrument.resonance, -50);
    EXPECT_TRUE(sound_editor_key(&e, KEY_PAGE_DOWN, false, false).changed);
    EXPECT_EQ(e.preset, 0);
    uint8_t a[INSTRUMENT_BYTES], b[INSTRUMENT_BYTES];
    instrument_encode(e.instrument, a);
    instrument_encode(INSTRUMENT_PRESETS[0].instrument, b);
    EXPECT_TRUE(std::equal(a, a + INSTRUMENT_BYTES, b));
    EXPECT_TRUE(sound_editor_key(&e, 'Z', false, true).changed);
    EXPECT_EQ(e.instrument.resonance, -50);
    for (int k = 0; k < 4; k++) sound_editor_key(&e, 'Z', false, true);
    EXPECT_EQ(e.instrument.waveform, 0);
    EXPECT_FALSE(sound_editor_key(&e, 'Z', false, true).changed);
    EXPECT_TRUE(sound_editor_key(&e, 'Y', false, true).changed);
    EXPECT_EQ(e.instrument.waveform, 1);
    // The piano plays the instrument being edited.
    EDIT_ACTION n = sound_editor_key(&e, 'E', false, false);
    EXPECT_EQ(n.kind, EDIT_PLAY_NOTE);
    EXPECT_EQ(n.note, 64 + 12);
    EXPECT_FALSE(n.changed);
}

TEST(SoundEditor, Sliders) {
    for (int f = 0; f < INSTRUMENT_FIELD_COUNT; f++) {
        const INSTRUMENT_FIELD_INFO &info = INSTRUMENT_FIELDS[f];
        SCOPED_TRACE(info.name);
        EXPECT_EQ(slider_value(f, 0, 200), info.minimum);
        EXPECT_EQ(slider_value(f, 199, 200), info.maximum);
        EXPECT_EQ(slider_value(f, 500, 200), info.maximum);
        // Every value of a short range has a place; a long one takes the value at each place.
        if (info.maximum - info.minimum < 200) {
            for (int v = info.minimum; v <= info.maximum; v++)
                EXPECT_EQ(slider_value(f, slider_position(f, v, 200), 200), v);
        } else {
            for (int x = 0; x < 200; x += 7)
                EXPECT_EQ(slider_position(f, slider_value(f, x, 200), 200), x);
        }
    }
    SOUND_EDITOR e;
    // Times and frequencies on a square scale: the middle of the slider is a quarter of the range.
    EXPECT_TRUE(sound_editor_set(&e, FIELD_CUTOFF, slider_value(FIELD_CUTOFF, 100, 201)).changed);
    EXPECT_EQ(e.instrument.cutoff, 16384);
    EXPECT_EQ(e.field, FIELD_CUTOFF);
    EXPECT_EQ(slider_value(FIELD_VOLUME, 100, 201), 128); // linear
    // A drag is one step of the history, however many values it passes.
    e.dragging = false;
    sound_editor_set(&e, FIELD_ATTACK, 10);
    e.dragging = true;
    for (int v = 20; v < 100; v += 10) sound_editor_set(&e, FIELD_ATTACK, v);
    e.dragging = false;
    EXPECT_TRUE(sound_editor_key(&e, 'Z', false, true).changed);
    EXPECT_EQ(e.instrument.attack, 0);
    EXPECT_EQ(e.instrument.cutoff, 16384);
}

} // namespace
