// The four-voice synthesizer: voice records, the sine table, the built-ins that set voices up,
// and the sound tick that the machine runs after every instruction. Samples go to audio.h.
// All of it belongs to the VM thread.
#pragma once
#include <cstdint>

#include "console/run/vm/machine.h"

constexpr int VOICE_COUNT = 4;
// One sound tick per machine instruction.
constexpr uint32_t TICKS_PER_MS = INSTRUCTIONS_PER_MS;
constexpr uint32_t TICKS_PER_SECOND = INSTRUCTIONS_PER_SECOND;
constexpr uint32_t SAMPLES_PER_SECOND = 44100;
constexpr uint32_t PHASE_PERIOD = 1u << 20;  // phase units of one oscillator period
constexpr double FILTER_CLAMP = 133171200.0; // largest unfiltered contribution
constexpr uint64_t NO_TICK = ~uint64_t(0);   // no envelope step pending
constexpr uint32_t SONG_LIMIT = 0x800000;    // song entries lie below this address

enum WAVEFORM : uint8_t {
    WAVE_SILENT = 0,
    WAVE_TRIANGLE = 1,
    WAVE_SAWTOOTH = 2,
    WAVE_PULSE = 3,
    WAVE_NOISE = 4,
    WAVE_SINE = 5,
    WAVE_SAMPLED = 6,
};

enum ENVELOPE_STAGE : uint8_t {
    STAGE_OFF = 0,
    STAGE_ATTACK = 1,
    STAGE_DECAY = 2,
    STAGE_SUSTAIN = 3,
    STAGE_RELEASE = 4,
    STAGE_PAUSE = 5,
};

enum FILTER_TYPE : uint8_t {
    FILTER_NONE = 0,
    FILTER_LOW_PASS = 1,
    FILTER_HIGH_PASS = 2,
    FILTER_BAND_PASS = 3,
    FILTER_BAND_STOP = 4,
};

// One voice. Phases and the envelope counter are brought up to date lazily: phases are exact
// at synth_ticks() after synth_catch_up, the counter at counter_tick.
struct VOICE {
    uint16_t frequency;
    uint8_t waveform;
    uint16_t pulse_width;
    uint32_t phase;
    uint32_t sync_frequency, sync_phase;
    uint32_t ring_frequency, ring_phase;
    uint16_t noise_value;
    uint32_t noise_snapshot;

    uint8_t stage;
    uint32_t counter, step, limit;
    uint32_t attack, decay;
    uint8_t sustain;
    int32_t duration; // ticks, -1 = until retriggered
    uint32_t release, pause;
    uint8_t level;
    uint8_t volume;

    uint8_t filter_type;
    uint16_t cutoff;
    int32_t resonance;
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;

    uint8_t song_playing; // song base set
    uint32_t song_position, song_limit;

    uint32_t sample_shift, sample_mask, sample_table;

    uint64_t counter_tick; // tick at which counter holds
    uint64_t step_tick;    // tick of the next envelope step, NO_TICK when none
};

// Voices 1..4 (entry 0 unused).
extern VOICE voices[VOICE_COUNT + 1];
extern int16_t sine_table[512];

// Registers built-ins 38..44 and 47..50, the music and block built-ins (45, 46, 77, 78), the
// synthesizer hooks and the shutdown flush of the recording. Call after the video unit is
// installed (it chains the machine's shutdown hook).
void install_sound();

// Loader hook: clears the voices and computes the note and sine tables.
void synth_init();
// Machine hook: one sound tick.
void sound_tick();
// Ticks the synthesizer has seen since the process started, and its sample clock (44100 added
// per tick, a sample each time it reaches 250000), which carries over from one load to the next.
uint64_t synth_ticks();
uint32_t synth_sample_clock();
// Produces every sample due up to the current tick (voices stay as they are).
void synth_catch_up();
// Catches up and hands the pending recording to the file (machine shutdown).
void synth_flush();
// Before a poke: the samples due so far are made while the memory is still as they read it
// (a sampled voice plays from the data zone).
void synth_before_poke();
// The sound tick as a countdown the instruction loop keeps (MACHINE_HOOKS::countdown_tick):
// its counter and the routine of the tick in which it reaches 0.
uint32_t *synth_countdown();
void synth_tick_event();
// Moves the synthesizer on by n ticks without the machine (the studio's player, predictions):
// the countdown as the instruction loop runs it, the tick in which it reaches 0 doing that
// tick's work, then the samples due.
void synth_advance(uint64_t n);
// What the synthesizer plays next should nothing change its voices: the count samples that
// follow those made so far, made on a copy of its state into out. The voices and clocks are
// left as they were and nothing reaches the audio output (the page plays these while its
// thread is held up).
void synth_predict(int16_t *out, uint32_t count);
// Samples as they leave the synthesizer, before the audio output (tests); null for none.
extern void (*synth_sample_tap)(const int16_t *samples, uint32_t count);

// Voice operations behind the built-ins: 0 or -5 (bad argument). They take effect at the
// current tick.
int sound_volume(int32_t v, int32_t n);
int sound_wave(int32_t v, int32_t w);
int sound_adsr(int32_t v, int32_t a, int32_t d, int32_t s, int32_t r, int32_t p);
int sound_freq(int32_t v, int32_t f);
int sound_duration(int32_t v, int32_t ms);
int sound_play(int32_t v);
int sound_note(int32_t v); // stage 0..5, or -5
int sound_pulse(int32_t v, int32_t w);
int sound_hard_sync(int32_t v, int32_t f);
int sound_ring_mod(int32_t v, int32_t f);
int sound_filter(int32_t v, int32_t type, int32_t cut, int32_t res);

// The filter's biquad coefficients b0, b1, b2, a1, a2 for a type, cutoff and resonance (what
// `filter` sets; the sound editor draws its response from them).
void filter_coefficients(int type, uint16_t cutoff, int32_t resonance, double c[5]);

// For the music unit: the voice's frequency changes at the current tick (phases caught up),
// the envelope restarts at the given tick, and the step schedule is rearmed.
void voice_set_frequency(int v, uint16_t f);
void voice_trigger(int v, uint64_t tick);
void synth_rearm();
