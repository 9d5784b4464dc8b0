// The keyboard piano's key table: two rows of keys per octave, white keys below and black
// keys above, as on a piano's keyboard seen from the player.
#include "console/studio/sound/piano.h"

namespace {

// Key codes of the 24 notes, from the lower row's C up (letters and digits are their upper-case
// characters).
const int PIANO_KEY_CODES[PIANO_KEYS] = {
    'Z', 'S', 'X', 'D', 'C', 'V', 'G', 'B', 'H', 'N', 'J', 'M', // C-4 .. B-4 at octave 4
    'Q', '2', 'W', '3', 'E', 'R', '5', 'T', '6', 'Y', '7', 'U', // C-5 .. B-5
};

} // namespace

int piano_key_offset(int key_code) {
    for (int k = 0; k < PIANO_KEYS; k++)
        if (PIANO_KEY_CODES[k] == key_code) return k;
    return -1;
}

int piano_note(const PIANO &piano, int key_code) {
    int k = piano_key_offset(key_code);
    return k < 0 ? -1 : 12 * (piano.octave + 1) + k;
}

bool piano_octave_key(PIANO *piano, int key_code) {
    if (key_code == PIANO_OCTAVE_DOWN_KEY) {
        if (piano->octave > PIANO_LOWEST_OCTAVE) piano->octave--;
        return true;
    }
    if (key_code == PIANO_OCTAVE_UP_KEY) {
        if (piano->octave < PIANO_HIGHEST_OCTAVE) piano->octave++;
        return true;
    }
    return false;
}
