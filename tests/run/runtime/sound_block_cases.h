// Test helper for instrument and music blocks: instruments as the values of the explicit
// calls, written out here (independently of the runtime's decoder) as block bytes for a
// `data` declaration and as the seven calls the block stands for.
#pragma once
#include <string>

struct INSTRUMENT_CASE {
    const char *what;
    int wave, volume, pulse;
    int attack, decay, sustain, release, pause;
    int filter, cutoff, resonance;
    int sync, ring;
};

// Every waveform and every filter type, resonance on both sides, hard sync and ring
// modulation alone and together, 16-bit values with both bytes set.
inline const INSTRUMENT_CASE INSTRUMENT_CASES[] = {
    {"triangle", 1, 200, 0, 5, 40, 160, 60, 0, 0, 0, 0, 0, 0},
    {"sawtooth low-pass resonant", 2, 255, 0, 0, 300, 200, 90, 10, 1, 2600, 40, 0, 0},
    {"pulse high-pass", 3, 180, 9000, 2, 20, 220, 300, 5, 2, 1500, -30, 0, 0},
    {"noise band-pass", 4, 220, 0, 1, 0, 255, 30, 0, 3, 4000, 20, 0, 0},
    {"sine band-stop", 5, 240, 0, 20, 100, 128, 700, 0, 4, 1845, -50, 0, 0},
    {"sawtooth hard sync", 2, 200, 0, 0, 0, 255, 40, 0, 0, 0, 0, 2900, 0},
    {"triangle ring modulated", 1, 210, 0, 3, 10, 200, 50, 0, 1, 60000, 50, 0, 700},
    {"pulse sync and ring", 3, 150, 32768, 0, 500, 100, 256, 300, 2, 300, 0, 4000, 1234},
};

inline std::string block_byte(int value) {
    return std::to_string(value & 255) + " ";
}

inline std::string block_word(int value) {
    return block_byte(value) + block_byte(value >> 8);
}

// The 21 bytes of the documented layout, as the items of a data declaration.
inline std::string instrument_bytes(const INSTRUMENT_CASE &c) {
    return block_byte(c.wave) + block_byte(c.volume) + block_word(c.pulse) + block_word(c.attack) +
           block_word(c.decay) + block_byte(c.sustain) + block_word(c.release) +
           block_word(c.pause) + block_byte(c.filter) + block_word(c.cutoff) +
           block_byte(c.resonance) + block_word(c.sync) + block_word(c.ring);
}

// The calls an instrument block stands for, in their order, on voice v.
inline std::string explicit_calls(int v, const INSTRUMENT_CASE &c) {
    std::string s = std::to_string(v);
    auto n = [](int x) { return std::to_string(x); };
    return "wave(" + s + ", " + n(c.wave) + "); volume(" + s + ", " + n(c.volume) + "); pulse(" +
           s + ", " + n(c.pulse) + "); adsr(" + s + ", " + n(c.attack) + ", " + n(c.decay) + ", " +
           n(c.sustain) + ", " + n(c.release) + ", " + n(c.pause) + "); filter(" + s + ", " +
           n(c.filter) + ", " + n(c.cutoff) + ", " + n(c.resonance) + "); hard_sync(" + s + ", " +
           n(c.sync) + "); ring_mod(" + s + ", " + n(c.ring) + "); ";
}
