// The computer keyboard as a piano of two octaves, by key position (console key codes, so
// the same keys on every layout): the bottom letter row Z to M plays the lower octave with the
// black keys on the row above it (S D, G H J), the top letter row Q to U the upper octave with
// its black keys on the digits (2 3, 5 6 7). Minus and equals move both octaves down and up.
#pragma once

constexpr int PIANO_KEYS = 24;
constexpr int PIANO_LOWEST_OCTAVE = 0, PIANO_HIGHEST_OCTAVE = 7; // all 24 notes within 12..119
constexpr int PIANO_OCTAVE_DOWN_KEY = '-', PIANO_OCTAVE_UP_KEY = '=';

struct PIANO {
    int octave = 4; // of the lower row: its C is note 12 x (octave + 1), 60 for octave 4
};

// Semitones above the lower row's C (0..23) of the key, or -1 when it plays no note.
int piano_key_offset(int key_code);
// The note the key plays (12..119), or -1.
int piano_note(const PIANO &piano, int key_code);
// Octave down or up for the octave keys (within the range): true when the key was one.
bool piano_octave_key(PIANO *piano, int key_code);
