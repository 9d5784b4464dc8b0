// The editors' key handling on their models. Every change keeps the block as it was on the
// undo list first, so that undo and redo step through whole blocks; a new change clears redo.
#include "console/studio/sound/sound_editing.h"
#include "console/win/keys.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns keys and slider values into changes of an instrument or a piece of music, and reports back
// in an EDIT_ACTION whether the model changed and what should be played. The sound editor's keys
// step through the fields and presets; the tracker's go through cursor movement, then playback,
// then editing, with the piano's note keys tried last. Both models share the undo and redo lists'
// helpers: the state before a change is pushed first, and stepping back moves states between the
// two lists. Nothing here makes sound itself; the caller acts on the returned action.
template <typename T> void remember(std::vector<T> *undo, std::vector<T> *redo, const T &now) {
    undo->push_back(now);
    // Beyond EDIT_HISTORY states the oldest is dropped, so the memory used stays bounded.
    if (undo->size() > size_t(EDIT_HISTORY)) undo->erase(undo->begin());
    redo->clear();
}

// Undo (or redo, with the lists swapped): the state goes to the other list.
template <typename T> bool step_back(std::vector<T> *from, std::vector<T> *to, T *now) {
    // An empty list leaves the model alone, and the caller reports no change.
    if (from->empty()) return false;
    // The present state has to be saved before it is overwritten, or the opposite step could not
    // return to it.
    to->push_back(*now);
    *now = from->back();
    from->pop_back();
    return true;
}

// Compares the encoded bytes, so two instruments are the same when they would be stored the same.
bool same_instrument(const INSTRUMENT &a, const INSTRUMENT &b) {
    uint8_t x[INSTRUMENT_BYTES], y[INSTRUMENT_BYTES];
    instrument_encode(a, x);
    instrument_encode(b, y);
    return std::equal(x, x + INSTRUMENT_BYTES, y);
}

EDIT_ACTION changed() {
    EDIT_ACTION a;
    a.changed = true;
    return a;
}

// Only asks for the sound; a caller that also entered the note sets changed itself.
EDIT_ACTION play_note(int voice, int note, int length) {
    EDIT_ACTION a;
    a.kind = EDIT_PLAY_NOTE;
    a.voice = voice;
    a.note = note;
    a.length = length;
    return a;
}

// ---- the tracker's range operations ----

std::vector<MUSIC_NOTE> &column(TRACKER *t, int v) {
    // The voice is not checked here, so callers must keep it within 0 to MUSIC_VOICES - 1.
    return t->music.notes[v];
}

// The voice count covers every column with notes; a voice that comes into use gets a preset,
// as an all-zero instrument would be silent.
void cover_voice(TRACKER *t, int v) {
    // Fills in the voices between as well: with one voice in use, covering voice 3 gives voices 1,
    // 2 and 3 a preset each.
    while (t->music.voices < v + 1) {
        int n = t->music.voices++;
        t->music.instrument[n] = INSTRUMENT_PRESETS[n % INSTRUMENT_PRESET_COUNT].instrument;
    }
}

void clamp_cursor(TRACKER *t) {
    // The voice comes first because the row's limit depends on it. The row may equal the column's
    // size, the place after the last note where a new one is added.
    t->voice = std::clamp(t->voice, 0, MUSIC_VOICES - 1);
    t->row = std::clamp(t->row, 0, int(column(t, t->voice).size()));
}

// The tracker's cursor keys: a step of the voice or the row, or the row put at the voice's
// first note (Home) or past its last (End).
enum ROW_TO { ROW_STEP, ROW_FIRST, ROW_PAST_LAST };
const struct {
    int key;
    int voices, rows;
    ROW_TO row_to;
} CURSOR_KEYS[] = {{KEY_UP, 0, -1, ROW_STEP},   {KEY_DOWN, 0, 1, ROW_STEP},
                   {KEY_LEFT, -1, 0, ROW_STEP}, {KEY_RIGHT, 1, 0, ROW_STEP},
                   {KEY_HOME, 0, 0, ROW_FIRST}, {KEY_END, 0, 0, ROW_PAST_LAST}};

// Applies f to every note of the range that exists.
template <typename F> void each_note(TRACKER *t, const TRACKER_RANGE &r, F f) {
    // Columns differ in length, so the range may reach past the end of some; the size test skips
    // rows that have no note.
    for (int v = r.first_voice; v <= r.last_voice; v++)
        for (int k = r.first_row; k <= r.last_row && k < int(column(t, v).size()); k++)
            f(column(t, v)[size_t(k)]);
}

bool range_has_notes(TRACKER *t, const TRACKER_RANGE &r) {
    // The first row is enough to test: if it is past the end of a column, so are the rows after
    // it.
    for (int v = r.first_voice; v <= r.last_voice; v++)
        if (r.first_row < int(column(t, v).size())) return true;
    return false;
}

void copy_range(TRACKER *t, const TRACKER_RANGE &r) {
    t->clipboard.clear();
    // One entry per voice, empty ones included, so that a paste puts each column back at the same
    // distance from the first.
    for (int v = r.first_voice; v <= r.last_voice; v++) {
        const std::vector<MUSIC_NOTE> &c = column(t, v);
        // Both ends are cut to the column's size: rows 3 to 8 of a column of 5 notes give first 3
        // and last 5, so two notes are copied.
        int first = std::min(r.first_row, int(c.size()));
        int last = std::min(r.last_row + 1, int(c.size()));
        t->clipboard.emplace_back(c.begin() + first, c.begin() + std::max(first, last));
    }
}

void delete_range(TRACKER *t, const TRACKER_RANGE &r) {
    for (int v = r.first_voice; v <= r.last_voice; v++) {
        std::vector<MUSIC_NOTE> &c = column(t, v);
        int first = std::min(r.first_row, int(c.size()));
        int last = std::min(r.last_row + 1, int(c.size()));
        // Later notes of the voice move up to close the gap; other voices are not shifted.
        c.erase(c.begin() + first, c.begin() + std::max(first, last));
    }
}

// Cut and Delete: the range's notes go and the cursor goes to where the range began.
EDIT_ACTION remove_range(TRACKER *t, const TRACKER_RANGE &r) {
    delete_range(t, r);
    t->selecting = false;
    // The cursor is clamped after the deletion, since the column may now end before the row where
    // the range began.
    t->row = r.first_row;
    t->voice = r.first_voice;
    clamp_cursor(t);
    return changed();
}

// The note entered at the cursor: over the note there, or after the last; the cursor moves on.
void enter_note(TRACKER *t, int note) {
    // The voice must be in use before it gets a note, otherwise the voice count would not cover
    // it.
    cover_voice(t, t->voice);
    std::vector<MUSIC_NOTE> &c = column(t, t->voice);
    MUSIC_NOTE n{uint8_t(note), uint8_t(t->length)};
    if (t->row < int(c.size()))
        c[size_t(t->row)] = n;
    else
        c.push_back(n);
    t->row++;
}

EDIT_ACTION tracker_edit_key(TRACKER *t, int key, bool shift, bool control) {
    // Without a selection this is the single cell at the cursor, so the range commands also work
    // on one note.
    const TRACKER_RANGE r = tracker_range(*t);
    // Every case in this block returns, so the plain keys further down are reached only without
    // Control.
    if (control) {
        switch (key) {
        case KEY_UP:
        case KEY_DOWN: {
            if (!range_has_notes(t, r)) return {};
            // Up and Down move by a semitone, with Shift by an octave of 12.
            int by = (key == KEY_UP ? 1 : -1) * (shift ? 12 : 1);
            remember(&t->undo, &t->redo, t->music);
            each_note(t, r, [by](MUSIC_NOTE &n) {
                // Note 0 stays as it is, and the lower limit of 1 keeps other notes from turning
                // into it. At the top, 125 raised by 12 stops at 130.
                if (n.note != 0) n.note = uint8_t(std::clamp(n.note + by, 1, 130));
            });
            return changed();
        }
        case 'C':
            copy_range(t, r);
            return {};
        case 'X':
            if (!range_has_notes(t, r)) return {};
            remember(&t->undo, &t->redo, t->music);
            // Copied before remove_range erases the notes; afterwards there would be nothing to
            // copy.
            copy_range(t, r);
            return remove_range(t, r);
        case 'V': {
            if (t->clipboard.empty()) return {};
            remember(&t->undo, &t->redo, t->music);
            // Columns go to the cursor's voice and those right of it. With the cursor on the last
            // voice only the first copied column fits, and the others are left out.
            for (size_t k = 0; k < t->clipboard.size() && t->voice + int(k) < MUSIC_VOICES; k++) {
                int v = t->voice + int(k);
                const std::vector<MUSIC_NOTE> &paste = t->clipboard[k];
                // An empty column must not bring an unused voice into use.
                if (paste.empty()) continue;
                cover_voice(t, v);
                std::vector<MUSIC_NOTE> &c = column(t, v);
                // The row belongs to the cursor's voice, and another column may be shorter: at row
                // 10, a column of 4 notes gets the paste at its end, 4.
                int at = std::min(t->row, int(c.size()));
                c.insert(c.begin() + at, paste.begin(), paste.end());
            }
            return changed();
        }
        case KEY_LEFT:
        case KEY_RIGHT: {
            // The choice after (or before) the one the voice has.
            cover_voice(t, t->voice);
            std::vector<INSTRUMENT_CHOICE> list = tracker_choices(*t);
            int n = int(list.size()), now = -1;
            for (int k = 0; k < n; k++)
                if (same_instrument(list[size_t(k)].instrument, t->music.instrument[t->voice]))
                    now = k;
            // With 4 choices, Left from choice 0 gives (0 + 3) % 4 = 3. When the voice's
            // instrument is not in the list, now is -1: Right gives 0 and Left (-1 + 3 + 1) % 4 =
            // 3, the last.
            int next = (now + (key == KEY_RIGHT ? 1 : n - 1 + (now < 0))) % n;
            return tracker_set_instrument(t, t->voice, list[size_t(next)].instrument);
        }
        case 'Z':
            if (!step_back(&t->undo, &t->redo, &t->music)) return {};
            // The restored music may have shorter columns than the one the cursor was in.
            clamp_cursor(t);
            return changed();
        case 'Y':
            if (!step_back(&t->redo, &t->undo, &t->music)) return {};
            clamp_cursor(t);
            return changed();
        default:
            return {};
        }
    }
    switch (key) {
    case '1':
        remember(&t->undo, &t->redo, t->music);
        enter_note(t, 0);
        return changed();
    case KEY_INSERT:
        remember(&t->undo, &t->redo, t->music);
        cover_voice(t, t->voice);
        // Inserts note 0 and leaves the cursor on it. The row must not exceed the column's size,
        // which clamp_cursor sees to; at the size itself this appends.
        column(t, t->voice)
            .insert(column(t, t->voice).begin() + t->row, MUSIC_NOTE{0, uint8_t(t->length)});
        return changed();
    case KEY_DELETE:
        if (!range_has_notes(t, r)) return {};
        remember(&t->undo, &t->redo, t->music);
        return remove_range(t, r);
    case KEY_BACKSPACE:
        // Takes away the note before the cursor, so row 0 has none to remove; past the last note
        // it removes the last.
        if (t->row == 0 || t->row > int(column(t, t->voice).size())) return {};
        remember(&t->undo, &t->redo, t->music);
        t->row--;
        column(t, t->voice).erase(column(t, t->voice).begin() + t->row);
        return changed();
    case ',':
    case '.': {
        auto scaled = [key](int length) {
            // Kept within a byte and above 0: 200 doubled stops at 255, and 1 halved stays 1.
            return std::clamp(key == '.' ? length * 2 : length / 2, 1, 255);
        };
        // The length for new notes changes even when the range is empty. It is not part of the
        // music, so undo does not bring it back.
        t->length = scaled(t->length);
        if (!range_has_notes(t, r)) return {};
        remember(&t->undo, &t->redo, t->music);
        // Each note is scaled from its own length, so the rhythm within the range is kept except
        // at the limits.
        each_note(t, r, [&](MUSIC_NOTE &n) { n.length = uint8_t(scaled(n.length)); });
        return changed();
    }
    default:
        break;
    }
    int note = piano_note(t->piano, key);
    if (note < 0) return {};
    remember(&t->undo, &t->redo, t->music);
    int voice = t->voice;
    enter_note(t, note);
    EDIT_ACTION a = play_note(voice, note, t->length);
    // A typed note both alters the music and is to be heard, so the one action carries both.
    a.changed = true;
    return a;
}

} // namespace

// ---- the sound editor ----

// Times and frequencies run on a square scale, so that the short times and low frequencies
// used most take most of the slider; the other fields are linear.
static bool square_scale(int field) {
    return field == FIELD_ATTACK || field == FIELD_DECAY || field == FIELD_RELEASE ||
           field == FIELD_PAUSE || field == FIELD_CUTOFF || field == FIELD_SYNC ||
           field == FIELD_RING;
}

int slider_value(int field, int position, int width) {
    const INSTRUMENT_FIELD_INFO &f = INSTRUMENT_FIELDS[field];
    // Also keeps the division by width - 1 below from dividing by 0.
    if (width <= 1) return f.minimum;
    double t = double(std::clamp(position, 0, width - 1)) / (width - 1);
    // On a slider 101 wide, position 50 gives t = 0.5, squared 0.25: a field from 0 to 1000 is set
    // to 250.
    if (square_scale(field)) t *= t;
    return f.minimum + int(std::lround(t * (double(f.maximum) - f.minimum)));
}

int slider_position(int field, int value, int width) {
    const INSTRUMENT_FIELD_INFO &f = INSTRUMENT_FIELDS[field];
    double span = double(f.maximum) - f.minimum;
    if (width <= 1 || span == 0) return 0;
    double t = (std::clamp(value, f.minimum, f.maximum) - f.minimum) / span;
    // The inverse of slider_value's square: 250 of 0 to 1000 is 0.25, its root 0.5, so position 50
    // at width 101. Both functions must use the same scale for a field.
    if (square_scale(field)) t = std::sqrt(t);
    return int(std::lround(t * (width - 1)));
}

EDIT_ACTION sound_editor_set(SOUND_EDITOR *e, int field, int value) {
    if (field < 0 || field >= INSTRUMENT_FIELD_COUNT) return {};
    INSTRUMENT next = e->instrument;
    set_instrument_field(&next, field, value);
    // Compares the fields as read back from the two instruments, so a value that ends up the same
    // adds no undo step.
    if (instrument_field(next, field) == instrument_field(e->instrument, field)) return {};
    // While dragging, the many small changes add no undo steps of their own.
    if (!e->dragging) remember(&e->undo, &e->redo, e->instrument);
    e->instrument = next;
    e->field = field;
    return changed();
}

EDIT_ACTION sound_editor_preset(SOUND_EDITOR *e, int preset) {
    if (preset < 0 || preset >= INSTRUMENT_PRESET_COUNT) return {};
    // The preset replaces every field, so the whole instrument is saved as one step.
    remember(&e->undo, &e->redo, e->instrument);
    e->instrument = INSTRUMENT_PRESETS[preset].instrument;
    e->preset = preset;
    return changed();
}

EDIT_ACTION sound_editor_key(SOUND_EDITOR *e, int key, bool shift, bool control) {
    const INSTRUMENT_FIELD_INFO &f = INSTRUMENT_FIELDS[e->field];
    if (control) {
        // With nothing to undo the key falls through, but the Control test near the end keeps it
        // from playing a note.
        if (key == 'Z' && step_back(&e->undo, &e->redo, &e->instrument)) return changed();
        if (key == 'Y' && step_back(&e->redo, &e->undo, &e->instrument)) return changed();
    }
    int value = instrument_field(e->instrument, e->field);
    // Control wins over Shift when both are held.
    int step = control ? 256 : shift ? 16 : 1;
    switch (key) {
    case KEY_UP:
        // Adding the count before taking the remainder keeps the result from going negative at
        // field 0.
        e->field = (e->field + INSTRUMENT_FIELD_COUNT - 1) % INSTRUMENT_FIELD_COUNT;
        return {};
    case KEY_DOWN:
        e->field = (e->field + 1) % INSTRUMENT_FIELD_COUNT;
        return {};
    case KEY_LEFT:
        return sound_editor_set(e, e->field, value - step);
    case KEY_RIGHT:
        return sound_editor_set(e, e->field, value + step);
    case KEY_HOME:
        return sound_editor_set(e, e->field, f.minimum);
    case KEY_END:
        return sound_editor_set(e, e->field, f.maximum);
    case KEY_PAGE_UP:
        // A negative preset means none chosen yet: with 8 presets, Page Up gives (-1 + 7 + 1) % 8
        // = 7, the last, and Page Down gives 0.
        return sound_editor_preset(e, (e->preset + INSTRUMENT_PRESET_COUNT - 1 + (e->preset < 0)) %
                                          INSTRUMENT_PRESET_COUNT);
    case KEY_PAGE_DOWN:
        return sound_editor_preset(e, (e->preset + 1) % INSTRUMENT_PRESET_COUNT);
    default:
        break;
    }
    // Control is tested first, so with it held an octave key leaves the octave unchanged.
    if (control || piano_octave_key(&e->piano, key)) return {};
    int note = piano_note(e->piano, key);
    return note < 0 ? EDIT_ACTION{} : play_note(0, note, 16);
}

// ---- the tracker ----

void tracker_load(TRACKER *t, const MUSIC &music) {
    t->music = music;
    t->voice = t->row = 0;
    t->selecting = false;
    // The old states belong to the previous music and would bring it back. The clipboard is left,
    // so notes can be copied from one piece to another.
    t->undo.clear();
    t->redo.clear();
}

std::vector<INSTRUMENT_CHOICE> tracker_choices(const TRACKER &t) {
    // The tracker's own list replaces the presets entirely when it has entries.
    if (!t.choices.empty()) return t.choices;
    std::vector<INSTRUMENT_CHOICE> presets;
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++)
        presets.push_back({INSTRUMENT_PRESETS[k].name, INSTRUMENT_PRESETS[k].instrument});
    return presets;
}

std::string choice_name(const TRACKER &t, const INSTRUMENT &i) {
    for (const INSTRUMENT_CHOICE &c : tracker_choices(t))
        if (same_instrument(c.instrument, i)) return c.name;
    // An instrument that matches no choice has an empty name.
    return "";
}

TRACKER_RANGE tracker_range(const TRACKER &t) {
    // Both ends are inclusive. The cursor may be on either side of the anchor: anchor at voice 2,
    // row 5 and cursor at voice 0, row 9 give voices 0 to 2, rows 5 to 9.
    if (!t.selecting) return {t.voice, t.voice, t.row, t.row};
    return {std::min(t.voice, t.anchor_voice), std::max(t.voice, t.anchor_voice),
            std::min(t.row, t.anchor_row), std::max(t.row, t.anchor_row)};
}

EDIT_ACTION tracker_set_instrument(TRACKER *t, int voice, const INSTRUMENT &instrument) {
    // An instrument that fails its check is refused before anything is put on the undo list.
    if (voice < 0 || voice >= MUSIC_VOICES || instrument_check(instrument) != 0) return {};
    remember(&t->undo, &t->redo, t->music);
    // Covering the voice may give it a preset, so the wanted instrument is written afterwards.
    cover_voice(t, voice);
    t->music.instrument[voice] = instrument;
    return changed();
}

EDIT_ACTION tracker_key(TRACKER *t, int key, bool shift, bool control) {
    for (const auto &c : CURSOR_KEYS) {
        // With Control the arrows transpose or change the instrument, which tracker_edit_key
        // handles.
        if (control || key != c.key) continue;
        // The anchor is the position before the move, so this has to come before the cursor is
        // changed. Further Shift moves keep the same anchor, and a move without Shift ends the
        // selection.
        if (shift && !t->selecting) {
            t->selecting = true;
            t->anchor_voice = t->voice;
            t->anchor_row = t->row;
        } else if (!shift) {
            t->selecting = false;
        }
        t->voice += c.voices;
        t->row += c.rows;
        if (c.row_to == ROW_FIRST) t->row = 0;
        if (c.row_to == ROW_PAST_LAST) t->row = int(column(t, std::clamp(t->voice, 0, 3)).size());
        // Brings the cursor back inside after a step over an edge, or onto a voice with fewer
        // rows.
        clamp_cursor(t);
        return {};
    }
    if (!control) {
        EDIT_ACTION a;
        switch (key) {
        case KEY_ENTER:
            a.kind = EDIT_PLAY_ROWS;
            // Plays from the cursor, or from the start with Shift; the last row is set to 1048576
            // rather than to a column's end.
            a.first_row = shift ? 0 : t->row;
            a.last_row = 1 << 20;
            return a;
        case 'L': {
            TRACKER_RANGE r = tracker_range(*t);
            a.kind = EDIT_PLAY_ROWS;
            // Without a selection the range is one row, so only the cursor's row is looped.
            a.first_row = r.first_row;
            a.last_row = r.last_row;
            a.loop = true;
            return a;
        }
        case KEY_SPACE:
            a.kind = EDIT_STOP;
            return a;
        default:
            // The octave is no part of the music, so the action returned reports no change.
            if (piano_octave_key(&t->piano, key)) return a;
            break;
        }
    }
    return tracker_edit_key(t, key, shift, control);
}
