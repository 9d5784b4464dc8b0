// Note-level playing on the synthesizer voices: the note table, `midi` (one note with a
// length) and `song` (a list of notes in machine memory played one after the other).
#pragma once
#include <cstdint>

constexpr int NOTE_COUNT = 131;

// Frequency values of notes 0..130 (0 is a rest); computed by music_init_tables.
extern uint16_t note_table[NOTE_COUNT];

void music_init_tables();

// Sustain ticks of a note length in 1/64 s.
inline int32_t note_length_ticks(uint32_t length) {
    return int32_t((length * 250000u) / 64u);
}

// Built-in bodies: 0 or -5.
int music_midi(int32_t v, int32_t n, int32_t length);
int music_song(int32_t v, int32_t address);

// Silences all four voices at once and ends their songs (`music(0)`).
void music_stop_all();

// Starts the voice's next song note at tick, or ends its song (stage 0).
void next_song_note(int v, uint64_t tick);

// Registers `midi` and `song`.
void install_music();
