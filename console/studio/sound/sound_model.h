// What the sound editor and the tracker edit: an instrument's fields as a table (name, range,
// where each lies in the block) with presets of a few classic sounds, a music block as four
// lists of notes, and both printed back as readable `data` declarations. Plain data, any
// thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "console/run/runtime/sound_blocks.h"

// ---- instruments ----

enum INSTRUMENT_FIELD : int {
    FIELD_WAVEFORM,
    FIELD_VOLUME,
    FIELD_PULSE,
    FIELD_ATTACK,
    FIELD_DECAY,
    FIELD_SUSTAIN,
    FIELD_RELEASE,
    FIELD_PAUSE,
    FIELD_FILTER,
    FIELD_CUTOFF,
    FIELD_RESONANCE,
    FIELD_SYNC,
    FIELD_RING,
    INSTRUMENT_FIELD_COUNT
};

struct INSTRUMENT_FIELD_INFO {
    const char *name; // as the editor labels it
    int minimum, maximum;
    int offset, size; // in the block
};
extern const INSTRUMENT_FIELD_INFO INSTRUMENT_FIELDS[INSTRUMENT_FIELD_COUNT];

int instrument_field(const INSTRUMENT &i, int field);
// Sets the field, the value brought into its range.
void set_instrument_field(INSTRUMENT *i, int field, int value);

// The comment naming the fields above each instrument's bytes in the declarations written.
extern const char INSTRUMENT_LEGEND[];

extern const char *const WAVEFORM_NAMES[6]; // "silent", "triangle", ...
extern const char *const FILTER_NAMES[5];   // "none", "low-pass", ...

struct INSTRUMENT_PRESET {
    const char *name;
    INSTRUMENT instrument;
};
extern const INSTRUMENT_PRESET INSTRUMENT_PRESETS[];
extern const int INSTRUMENT_PRESET_COUNT;

// `data NAME { ... }` holding the instrument's 21 bytes, the fields apart and named in a
// comment line.
std::string instrument_declaration(const std::string &name, const INSTRUMENT &i);

// ---- music ----

struct MUSIC_NOTE {
    uint8_t note;   // 0 rest, 1..130
    uint8_t length; // 64ths of a second, 1..255
};

struct MUSIC {
    int voices; // 1..4
    INSTRUMENT instrument[MUSIC_VOICES];
    std::vector<MUSIC_NOTE> notes[MUSIC_VOICES];
};

// From a music block's bytes: 0, or the built-in's error for them (RUN_BAD_ARGUMENT,
// RUN_INDEX_OUT_OF_RANGE). Bytes after the block are ignored.
int music_from_bytes(const uint8_t *bytes, uint32_t size, MUSIC *music);
// The block: every list ended by the pair 255 0.
std::vector<uint8_t> music_to_bytes(const MUSIC &music);
// `data NAME { ... }` holding music_to_bytes: the voice count, then for each voice a comment,
// its instrument on one line and its notes eight pairs a line, with their names in a comment.
std::string music_declaration(const std::string &name, const MUSIC &music);

// "C-4", "F#5", "---" for a rest: note 60 is C-4, 69 (440 Hz) A-4.
std::string note_name(int note);
