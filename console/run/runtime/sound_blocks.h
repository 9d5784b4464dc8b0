// Instrument and music blocks: their layouts in bytes, the checks of their values, and the
// built-ins 77 `instrument` and 78 `music` that apply them to the voices. The layouts are
// shared with the sound editor and the tracker, which read and write the same bytes.
// Decoding and encoding run anywhere; applying belongs to the VM thread, like the synthesizer.
#pragma once
#include <cstdint>

constexpr uint32_t INSTRUMENT_BYTES = 21;
constexpr int MUSIC_VOICES = 4;
constexpr uint8_t SONG_END_NOTE = 131; // a note of 131 or more, or a length of 0, ends a list

// One instrument: the values of the calls wave, volume, pulse, adsr, filter, hard_sync and
// ring_mod, each field as wide as the block stores it.
struct INSTRUMENT {
    uint8_t waveform; // 0..5
    uint8_t volume;   // 0..255
    uint16_t pulse;   // pulse width
    uint16_t attack;  // ms
    uint16_t decay;   // ms
    uint8_t sustain;  // level 0..255
    uint16_t release; // ms
    uint16_t pause;   // ms
    uint8_t filter;   // type 0..4
    uint16_t cutoff;  // frequency units
    int8_t resonance; // -50..50
    uint16_t sync;    // hard-sync frequency
    uint16_t ring;    // ring-modulation frequency
};

// The 21 bytes at block, 16-bit fields little-endian, in the order of the record.
INSTRUMENT instrument_decode(const uint8_t *block);
void instrument_encode(const INSTRUMENT &i, uint8_t *block);
// 0, or RUN_BAD_ARGUMENT when a value lies outside what its call accepts (waveform above 5,
// filter type above 4, resonance outside -50..50).
int instrument_check(const INSTRUMENT &i);

// Where the parts of a music block lie, as offsets from its first byte.
struct MUSIC_LAYOUT {
    int voices;                        // 1..4
    uint32_t instrument[MUSIC_VOICES]; // offset of each voice's instrument block
    uint32_t song[MUSIC_VOICES];       // offset of its first (note, length) pair
    uint32_t pairs[MUSIC_VOICES];      // pairs before its end pair
    uint32_t size;                     // bytes up to and including the last voice's end pair
};

// Reads the layout of the music block in bytes[0..size): 0, RUN_BAD_ARGUMENT for a voice
// count outside 1..4 or a bad instrument value, RUN_INDEX_OUT_OF_RANGE when the block (each
// voice's instrument and its list up to the end pair) runs past size.
int music_layout(const uint8_t *bytes, uint32_t size, MUSIC_LAYOUT *layout);

// Sets voice v (1..4) from a checked instrument: the calls wave, volume, pulse, adsr, filter,
// hard_sync and ring_mod with its values, in that order (VM thread, or whoever owns the
// synthesizer while no application runs).
void instrument_apply(int v, const INSTRUMENT &i);

// Built-in bodies (VM thread): 0, RUN_BAD_ARGUMENT or RUN_INDEX_OUT_OF_RANGE; nothing changes
// on an error.
int sound_instrument(int32_t v, int32_t address);
int sound_music(int32_t address);

// Registers built-ins 77 and 78.
void install_sound_blocks();
