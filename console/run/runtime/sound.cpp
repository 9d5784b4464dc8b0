// The synthesizer: voice built-ins, envelope, oscillators, filter and mixing. The sound tick
// runs after every instruction, so it only counts down to the next tick where something
// happens (an envelope step or a full output buffer); the samples in between depend on
// nothing but the phases, which advance linearly, and are produced in one go at that point or
// whenever a built-in is about to change a voice.
#include "console/run/runtime/sound.h"
#include "console/run/runtime/state.h"
#include "console/lib/random.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound_blocks.h"
#include "console/run/vm/machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

VOICE voices[VOICE_COUNT + 1];
int16_t sine_table[512];
void (*synth_sample_tap)(const int16_t *samples, uint32_t count) = nullptr;

namespace {

// Ticks fully processed (phases, envelope steps and samples), and the sample clock after them.
uint64_t ticks_done = 0;
uint32_t sample_clock = 0;

// The sine waveform's value for each of the 2048 positions that bits 9 to 19 of the phase
// select: the quarter period of sine_table mirrored (bit 18) and turned over (bit 19).
uint16_t sine_period[2048];

// The sound tick counts down to next_event; ticks seen = next_event - countdown.
uint64_t next_event = 1;
uint32_t countdown = 1;

inline bool voice_ok(int32_t v) {
    return v >= 1 && v <= VOICE_COUNT;
}

// ---- envelope ----

// When the voice's next step falls due, counting from counter at tick.
void schedule_step(VOICE &v, uint64_t tick) {
    v.counter_tick = tick;
    if (v.stage == STAGE_OFF || v.step == 0) {
        v.step_tick = NO_TICK;
        return;
    }
    uint64_t n = 1;
    if (v.counter < v.limit) n = (uint64_t(v.limit - v.counter) + v.step - 1) / v.step;
    v.step_tick = tick + n;
}

void sustain_setup(VOICE &v) {
    v.stage = STAGE_SUSTAIN;
    v.counter = 0;
    if (v.duration == -1) {
        v.step = 0;
        v.limit = 1;
    } else {
        v.step = 1;
        v.limit = uint32_t(v.duration);
    }
}

void pause_setup(VOICE &v) {
    v.stage = STAGE_PAUSE;
    v.counter = 0;
    v.step = 1;
    v.limit = v.pause;
}

// The step due at tick (its counter has reached the limit).
void envelope_step(int number, uint64_t tick) {
    VOICE &v = voices[number];
    v.counter = uint32_t(v.counter + (tick - v.counter_tick) * v.step - v.limit);
    switch (v.stage) {
    case STAGE_ATTACK:
        if (v.level < 255) {
            v.level++;
            break;
        }
        v.stage = STAGE_DECAY;
        v.counter = 0;
        v.step = 255u - v.sustain;
        v.limit = v.decay;
        if (v.step == 0) sustain_setup(v);
        break;
    case STAGE_DECAY:
        if (v.level > v.sustain)
            v.level--;
        else
            sustain_setup(v);
        break;
    case STAGE_SUSTAIN:
        v.stage = STAGE_RELEASE;
        v.counter = 0;
        v.step = v.level;
        v.limit = v.release;
        if (v.level == 0) pause_setup(v);
        break;
    case STAGE_RELEASE:
        if (v.level > 0)
            v.level--;
        else
            pause_setup(v);
        break;
    case STAGE_PAUSE:
        next_song_note(number, tick); // schedules the voice itself
        return;
    default:
        break;
    }
    schedule_step(v, tick);
}

// ---- oscillators and filter ----

// The noise values: xoshiro128** (a few cycles a value) keyed from the entropy pool, and keyed
// again every 65536 values. A pool draw costs as much as a thousand values of this generator,
// and a voice at the top pitch takes a new value at almost every sample.
uint16_t random_word() {
    static uint32_t state[4];
    static uint32_t left = 0;
    if (left == 0) {
        random_bytes(reinterpret_cast<uint8_t *>(state), 16);
        if ((state[0] | state[1] | state[2] | state[3]) == 0) state[0] = 1; // never all zero
        left = 65536;
    }
    left--;
    uint32_t x = state[1] * 5;
    uint32_t result = (x << 7 | x >> 25) * 9;
    uint32_t t = state[1] << 9;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = state[3] << 11 | state[3] >> 21;
    return uint16_t(result >> 16);
}

// A voice's oscillator over count samples, each gaps[i] ticks after the one before (the first
// after the ticks already done; a gap of 0 is the sample of the current tick), at[i] ticks from
// the start in all: phases, hard sync, the waveform's value o, and the voice's share
// ((o - 32768) x volume x level) >> 4 in out.
template <int WAVE>
void oscillate(VOICE &v, const uint8_t *gaps, const uint16_t *at, uint32_t count, int32_t *out) {
    const uint32_t f = v.frequency, sync_f = v.sync_frequency, ring_f = v.ring_frequency;
    const int32_t gain = int32_t(v.volume) * int32_t(v.level);
    const uint32_t width = v.pulse_width, shift = v.sample_shift, mask = v.sample_mask;
    const uint32_t table = v.sample_table;
    auto value = [&](uint32_t p, uint32_t ring) -> int32_t {
        uint32_t o = 32768;
        if constexpr (WAVE == WAVE_TRIANGLE) {
            uint32_t q = p + (ring & (1u << 19));
            uint32_t ramp = (q >> 3) & 0xFFFF;
            o = (q & (1u << 19)) ? (65535u - ramp) & 0xFFFF : ramp;
        } else if constexpr (WAVE == WAVE_SAWTOOTH) {
            o = (p >> 4) & 0xFFFF;
        } else if constexpr (WAVE == WAVE_PULSE) {
            o = width < ((p >> 4) & 0xFFFF) ? 65535u : 0u;
        } else if constexpr (WAVE == WAVE_NOISE) {
            if (((p ^ v.noise_snapshot) & 0xF0000u) != 0) {
                v.noise_value = random_word();
                v.noise_snapshot = p;
            }
            o = v.noise_value;
        } else if constexpr (WAVE == WAVE_SINE) {
            o = sine_period[(p >> 9) & 2047];
        } else if constexpr (WAVE == WAVE_SAMPLED) {
            uint32_t a = table + 2 * ((p >> shift) & mask);
            o = uint32_t(machine.memory[a]) | uint32_t(machine.memory[a + 1]) << 8;
        }
        o = f ? o : 32768u;
        return (int32_t(o) - 32768) * gain >> 4;
    };
    if (sync_f == 0 && v.sync_phase < PHASE_PERIOD) {
        // No hard sync: every phase follows from the start, sample by sample independently.
        const uint32_t p0 = v.phase, r0 = v.ring_phase;
        for (uint32_t i = 0; i < count; i++) out[i] = value(p0 + f * at[i], r0 + ring_f * at[i]);
        v.phase = p0 + f * at[count - 1];
        v.ring_phase = r0 + ring_f * at[count - 1];
        return;
    }
    uint32_t p = v.phase, sync = v.sync_phase, ring = v.ring_phase;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t g = gaps[i];
        p += f * g;
        sync += sync_f * g;
        ring += ring_f * g;
        if (sync >= PHASE_PERIOD) {
            sync &= PHASE_PERIOD - 1;
            p = 0;
        }
        out[i] = value(p, ring);
    }
    v.phase = p;
    v.sync_phase = sync;
    v.ring_phase = ring;
}

typedef void (*OSCILLATE)(VOICE &v, const uint8_t *gaps, const uint16_t *at, uint32_t count,
                          int32_t *out);
const OSCILLATE oscillators[7] = {
    oscillate<WAVE_SILENT>,  oscillate<WAVE_TRIANGLE>, oscillate<WAVE_SAWTOOTH>,
    oscillate<WAVE_PULSE>,   oscillate<WAVE_NOISE>,    oscillate<WAVE_SINE>,
    oscillate<WAVE_SAMPLED>,
};

constexpr uint32_t SAMPLE_CHUNK = 256;

// Up to four filtered voices side by side, two voices to a register of two lanes: each lane
// computes exactly what its voice would alone, and the recursions run at the same time. Unused
// lanes have zero coefficients and input, so they add 0. Each share, clamped and truncated,
// is added to mix.
typedef double PAIR __attribute__((vector_size(2 * sizeof(double))));
typedef int32_t PAIR_INT __attribute__((vector_size(2 * sizeof(int32_t))));

struct FILTER_PAIR {
    PAIR b0, b1, b2, a1, a2, x1, x2, y1, y2;
};

inline PAIR filter_step(FILTER_PAIR &f, PAIR x) {
    const PAIR high = {FILTER_CLAMP, FILTER_CLAMP}, low = -high;
    PAIR y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = y;
    y = y < high ? y : high; // the clamp (no value here is ever a NaN)
    return y > low ? y : low;
}

void filter_voices(VOICE *const *v, int n, const int32_t *const *shares, uint32_t count,
                   int32_t *mix) {
    static const int32_t none[SAMPLE_CHUNK] = {};
    const int32_t *in[VOICE_COUNT] = {none, none, none, none};
    FILTER_PAIR pair[2] = {};
    for (int k = 0; k < n; k++) {
        FILTER_PAIR &p = pair[k / 2];
        int lane = k % 2;
        in[k] = shares[k];
        p.b0[lane] = v[k]->b0, p.b1[lane] = v[k]->b1, p.b2[lane] = v[k]->b2;
        p.a1[lane] = v[k]->a1, p.a2[lane] = v[k]->a2, p.x1[lane] = v[k]->x1;
        p.x2[lane] = v[k]->x2, p.y1[lane] = v[k]->y1, p.y2[lane] = v[k]->y2;
    }
    FILTER_PAIR first = pair[0], second = pair[1];
    for (uint32_t i = 0; i < count; i++) {
        PAIR a = filter_step(first, PAIR{double(in[0][i]), double(in[1][i])});
        PAIR b = filter_step(second, PAIR{double(in[2][i]), double(in[3][i])});
        // Truncated toward zero, two at a time.
        PAIR_INT sum = __builtin_convertvector(a, PAIR_INT) + __builtin_convertvector(b, PAIR_INT);
        mix[i] += sum[0] + sum[1];
    }
    pair[0] = first;
    pair[1] = second;
    for (int k = 0; k < n; k++) {
        const FILTER_PAIR &p = pair[k / 2];
        int lane = k % 2;
        v[k]->x1 = p.x1[lane], v[k]->x2 = p.x2[lane], v[k]->y1 = p.y1[lane];
        v[k]->y2 = p.y2[lane];
    }
}

// count output samples of the contributing voices at the given gaps.
void mix_samples(VOICE *const *active, int n_active, const uint8_t *gaps, const uint16_t *at,
                 uint32_t count, int16_t *out) {
    int32_t mix[SAMPLE_CHUNK];
    std::fill(mix, mix + count, 0);
    int32_t shares[VOICE_COUNT][SAMPLE_CHUNK];
    VOICE *filtered[VOICE_COUNT];
    const int32_t *filtered_shares[VOICE_COUNT];
    int n_filtered = 0;
    for (int k = 0; k < n_active; k++) {
        VOICE &v = *active[k];
        oscillators[v.waveform <= WAVE_SAMPLED ? v.waveform : 0](v, gaps, at, count, shares[k]);
        if (v.filter_type != FILTER_NONE) {
            filtered[n_filtered] = &v;
            filtered_shares[n_filtered++] = shares[k];
        } else {
            for (uint32_t i = 0; i < count; i++) mix[i] += shares[k][i];
        }
    }
    if (n_filtered) filter_voices(filtered, n_filtered, filtered_shares, count, mix);
    for (uint32_t i = 0; i < count; i++) out[i] = int16_t(mix[i] >> 14);
}

void compute_filter(VOICE &v) {
    double c[5];
    filter_coefficients(v.filter_type, v.cutoff, v.resonance, c);
    v.b0 = c[0];
    v.b1 = c[1];
    v.b2 = c[2];
    v.a1 = c[3];
    v.a2 = c[4];
}

// ---- sample production ----

inline void advance_phases(VOICE &v, uint64_t ticks) {
    v.phase += uint32_t(v.frequency * ticks);
    v.sync_phase += uint32_t(v.sync_frequency * ticks);
    v.ring_phase += uint32_t(v.ring_frequency * ticks);
}

inline bool contributes(const VOICE &v) {
    return v.volume != 0 && v.level != 0;
}

// The voice's sample table lies in the code, constants and data of the application image.
inline bool table_in_image(const VOICE &v) {
    return uint64_t(v.sample_table) + 2 * (uint64_t(v.sample_mask) + 1) <= machine.data_end;
}

// While synth_predict runs, the samples go to its buffer instead of the output.
struct PREDICTION {
    int16_t *out;
    uint32_t count, made;
};
PREDICTION *prediction = nullptr;

void predict_samples(const int16_t *samples, uint64_t count) {
    PREDICTION &p = *prediction;
    uint32_t n = count < p.count - p.made ? uint32_t(count) : p.count - p.made;
    if (samples)
        std::memcpy(p.out + p.made, samples, n * sizeof(int16_t));
    else
        std::memset(p.out + p.made, 0, n * sizeof(int16_t));
    p.made += n;
}

void emit(const int16_t *samples, uint32_t count) {
    if (prediction) return predict_samples(samples, count);
    if (synth_sample_tap) synth_sample_tap(samples, count);
    audio_put_samples(samples, count);
}

void emit_silence(uint64_t count) {
    if (prediction) return predict_samples(nullptr, count);
    if (synth_sample_tap) {
        static const int16_t zeros[SAMPLE_CHUNK] = {};
        for (uint64_t left = count; left > 0;) {
            uint32_t n = left < SAMPLE_CHUNK ? uint32_t(left) : SAMPLE_CHUNK;
            synth_sample_tap(zeros, n);
            left -= n;
        }
    }
    audio_put_silence(count);
}

// The sample clock right after a sample is a multiple of 100 below 44100; from there on the
// ticks between samples repeat every 441 samples (2500 ticks). The cycle, twice over, so that
// any 256 samples of it lie side by side: the clock state at each position, the ticks to the
// next sample, and the ticks from the start of the cycle.
constexpr int CYCLE = 441;
struct SAMPLE_CYCLE {
    uint16_t state[2 * CYCLE];
    uint8_t gap[2 * CYCLE];
    uint16_t at[2 * CYCLE + 1];
    uint16_t position[CYCLE]; // of each state
};

SAMPLE_CYCLE make_sample_cycle() {
    SAMPLE_CYCLE c;
    uint32_t acc = 0;
    c.at[0] = 0;
    for (int i = 0; i < 2 * CYCLE; i++) {
        uint32_t gap = acc < TICKS_PER_SECOND - 5 * SAMPLES_PER_SECOND ? 6 : 5;
        c.state[i] = uint16_t(acc / 100);
        if (i < CYCLE) c.position[acc / 100] = uint16_t(i);
        c.gap[i] = uint8_t(gap);
        c.at[i + 1] = uint16_t(c.at[i] + gap);
        acc = acc + gap * SAMPLES_PER_SECOND - TICKS_PER_SECOND;
    }
    return c;
}

const SAMPLE_CYCLE sample_cycle = make_sample_cycle();

// Ticks from one sample to the next (gaps) and from the start (at) for count samples (at most
// SAMPLE_CHUNK), starting from the sample clock *clock (updated); gives the ticks they take.
uint64_t sample_gaps(uint32_t *clock, uint8_t *gaps, uint16_t *at, uint32_t count) {
    const SAMPLE_CYCLE &c = sample_cycle;
    uint32_t first = (TICKS_PER_SECOND - *clock + SAMPLES_PER_SECOND - 1) / SAMPLES_PER_SECOND;
    uint32_t pos = c.position[(*clock + first * SAMPLES_PER_SECOND - TICKS_PER_SECOND) / 100];
    gaps[0] = uint8_t(first);
    at[0] = uint16_t(first);
    std::memcpy(gaps + 1, c.gap + pos, count - 1);
    const uint32_t base = first - c.at[pos];
    for (uint32_t i = 1; i < count; i++) at[i] = uint16_t(base + c.at[pos + i]);
    *clock = uint32_t(c.state[pos + count - 1]) * 100;
    return at[count - 1];
}

// Processes n ticks in which no envelope step falls due.
void run_ticks(uint64_t n) {
    if (n == 0) return;
    uint64_t total = sample_clock + n * SAMPLES_PER_SECOND;
    uint64_t count = total / TICKS_PER_SECOND;
    VOICE *active[VOICE_COUNT];
    int n_active = 0;
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (contributes(voices[i])) active[n_active++] = &voices[i];
    if (n_active == 0 || count == 0) {
        for (int i = 1; i <= VOICE_COUNT; i++) advance_phases(voices[i], n);
        if (count) emit_silence(count);
        sample_clock = uint32_t(total % TICKS_PER_SECOND);
        ticks_done += n;
        return;
    }
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (!contributes(voices[i])) advance_phases(voices[i], n);
    int16_t out[SAMPLE_CHUNK];
    uint8_t gaps[SAMPLE_CHUNK];
    uint16_t at[SAMPLE_CHUNK];
    uint32_t clock = sample_clock;
    uint64_t used = 0;
    while (count > 0) {
        uint32_t chunk = count < SAMPLE_CHUNK ? uint32_t(count) : SAMPLE_CHUNK;
        used += sample_gaps(&clock, gaps, at, chunk);
        mix_samples(active, n_active, gaps, at, chunk, out);
        emit(out, chunk);
        count -= chunk;
    }
    uint64_t rest = n - used;
    for (int k = 0; k < n_active; k++) advance_phases(*active[k], rest);
    sample_clock = uint32_t(clock + rest * SAMPLES_PER_SECOND);
    ticks_done += n;
}

void catch_up_to(uint64_t tick) {
    if (tick > ticks_done) run_ticks(tick - ticks_done);
}

// Tick at which the output buffer in filling would be complete.
uint64_t buffer_due() {
    uint64_t samples = audio_samples_to_buffer();
    uint64_t need = samples * TICKS_PER_SECOND - sample_clock;
    return ticks_done + (need + SAMPLES_PER_SECOND - 1) / SAMPLES_PER_SECOND;
}

// The tick in which countdown reached 0: phases, the envelope steps due, then the sample.
void process_event() {
    uint64_t tick = next_event;
    catch_up_to(tick - 1);
    for (int i = 1; i <= VOICE_COUNT; i++) advance_phases(voices[i], 1);
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (voices[i].stage != STAGE_OFF && voices[i].step_tick == tick) envelope_step(i, tick);
    sample_clock += SAMPLES_PER_SECOND;
    if (sample_clock >= TICKS_PER_SECOND) {
        sample_clock -= TICKS_PER_SECOND;
        VOICE *active[VOICE_COUNT];
        int n_active = 0;
        for (int i = 1; i <= VOICE_COUNT; i++)
            if (contributes(voices[i])) active[n_active++] = &voices[i];
        const uint8_t now = 0; // the phases already include this tick
        const uint16_t from_now = 0;
        int16_t s;
        mix_samples(active, n_active, &now, &from_now, 1, &s);
        emit(&s, 1);
    }
    ticks_done = tick;
    synth_rearm();
}

// ---- built-ins ----

int builtin_volume() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_volume(a[0], a[1]);
}

int builtin_wave() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_wave(a[0], a[1]);
}

int builtin_adsr() {
    int32_t a[6];
    int r = take_arguments(6, a);
    return r ? r : sound_adsr(a[0], a[1], a[2], a[3], a[4], a[5]);
}

int builtin_freq() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_freq(a[0], a[1]);
}

int builtin_duration() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_duration(a[0], a[1]);
}

int builtin_play() {
    int32_t a[1];
    int r = take_arguments(1, a);
    return r ? r : sound_play(a[0]);
}

int builtin_note() {
    int r = stack_needs(1);
    if (r) return r;
    int stage = sound_note(stack_int(0));
    if (stage < 0) return stage;
    leave_result(1, uint32_t(stage), 0);
    return 0;
}

int builtin_pulse() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_pulse(a[0], a[1]);
}

int builtin_hard_sync() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_hard_sync(a[0], a[1]);
}

int builtin_ring_mod() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : sound_ring_mod(a[0], a[1]);
}

int builtin_filter() {
    int32_t a[4];
    int r = take_counted_arguments(3, 4, a);
    return r ? r : sound_filter(a[0], a[1], a[2], a[3]);
}

} // namespace

// ---- operations ----

void filter_coefficients(int type, uint16_t cutoff, int32_t resonance, double c[5]) {
    double fc = cutoff * 250000.0 / 1048576.0;
    double k = std::pow(2.0, -resonance / 6.0);
    if (type == FILTER_BAND_PASS) k = 1.0 / k;
    double w = std::tan(M_PI * fc / 44100.0);
    double w2 = w * w;
    double d = w2 + k * w + 1.0;
    double a1 = 2.0 * (w2 - 1.0) / d, a2 = (w2 - k * w + 1.0) / d;
    double b0 = 1, b1 = 0, b2 = 0;
    switch (type) {
    case FILTER_LOW_PASS:
        b0 = w2 / d;
        b1 = 2.0 * w2 / d;
        b2 = w2 / d;
        break;
    case FILTER_HIGH_PASS:
        b0 = 1.0 / d;
        b1 = -2.0 / d;
        b2 = 1.0 / d;
        break;
    case FILTER_BAND_PASS:
        b0 = k * w / d;
        b1 = 0;
        b2 = -k * w / d;
        break;
    case FILTER_BAND_STOP:
        b0 = (w2 + 1.0) / d;
        b1 = 2.0 * (w2 - 1.0) / d;
        b2 = (w2 + 1.0) / d;
        break;
    default:
        a1 = a2 = 0;
        break;
    }
    c[0] = b0;
    c[1] = b1;
    c[2] = b2;
    c[3] = a1;
    c[4] = a2;
}

uint64_t synth_ticks() {
    return next_event - countdown;
}

uint32_t synth_sample_clock() {
    synth_catch_up();
    return sample_clock;
}

void synth_catch_up() {
    catch_up_to(synth_ticks());
}

void synth_flush() {
    synth_catch_up();
    audio_flush();
}

void synth_rearm() {
    uint64_t event = buffer_due();
    // A sampled wave reads machine memory. Below the data end only `poke` writes, and it
    // brings the samples up to date first; a table elsewhere may change at any instruction,
    // so such a voice's samples are made at their own ticks.
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (voices[i].waveform == WAVE_SAMPLED && contributes(voices[i]) &&
            !table_in_image(voices[i])) {
            uint64_t next =
                ticks_done +
                (TICKS_PER_SECOND - sample_clock + SAMPLES_PER_SECOND - 1) / SAMPLES_PER_SECOND;
            if (next < event) event = next;
            break;
        }
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (voices[i].stage != STAGE_OFF && voices[i].step_tick < event)
            event = voices[i].step_tick;
    next_event = event;
    countdown = uint32_t(event - ticks_done);
}

void sound_tick() {
    if (--countdown == 0) process_event();
}

void synth_init() {
    std::memset(voices, 0, sizeof voices);
    for (VOICE &v : voices) {
        v.b0 = 1;
        v.step_tick = NO_TICK;
    }
    for (int i = 0; i < 512; i++)
        sine_table[i] = int16_t(std::trunc(std::sin(i * M_PI / 1022.0) * 32767.0));
    for (uint32_t j = 0; j < 2048; j++) {
        uint32_t p = j << 9, i = j & 511;
        if (p & (1u << 18)) i = 511 - i;
        int32_t t = sine_table[i];
        sine_period[j] = uint16_t((p & (1u << 19)) ? 32768 - t : 32768 + t);
    }
    music_init_tables();
    // Ticks left over from an application that ended without a flush are silence now.
    synth_catch_up();
    synth_rearm();
}

void voice_set_frequency(int v, uint16_t f) {
    voices[v].frequency = f;
}

void voice_trigger(int number, uint64_t tick) {
    VOICE &v = voices[number];
    v.stage = STAGE_ATTACK;
    v.counter = 0;
    v.step = 255;
    v.limit = v.attack;
    if (v.frequency == 0) {
        v.phase = 0;
        v.sync_phase = 0;
        v.ring_phase = 0;
    }
    schedule_step(v, tick);
}

int sound_volume(int32_t v, int32_t n) {
    if (!voice_ok(v) || n < 0 || n > 255) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voices[v].volume = uint8_t(n);
    synth_rearm();
    return 0;
}

int sound_wave(int32_t v, int32_t w) {
    if (!voice_ok(v) || w < 0) return RUN_BAD_ARGUMENT;
    if (w <= WAVE_SINE) {
        synth_catch_up();
        voices[v].waveform = uint8_t(w);
        synth_rearm();
        return 0;
    }
    uint32_t at = uint32_t(w);
    if (!machine.memory || !memory_range_ok(at, 4)) return RUN_BAD_ARGUMENT;
    uint32_t periods = machine.memory[at], bits = machine.memory[at + 1];
    if (periods == 0 || (periods & (periods - 1)) != 0) return RUN_BAD_ARGUMENT;
    if (bits < 2 || bits > 16) return RUN_BAD_ARGUMENT;
    if (!memory_range_ok(at, 2 + 2 * (1u << bits))) return RUN_BAD_ARGUMENT;
    uint32_t k = 0;
    while ((1u << k) < periods) k++;
    if (k >= bits) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    VOICE &voice = voices[v];
    voice.sample_shift = k - bits + 20;
    voice.sample_mask = (1u << bits) - 1;
    voice.sample_table = at + 2;
    voice.waveform = WAVE_SAMPLED;
    synth_rearm();
    return 0;
}

int sound_adsr(int32_t v, int32_t a, int32_t d, int32_t s, int32_t r, int32_t p) {
    if (!voice_ok(v)) return RUN_BAD_ARGUMENT;
    const int32_t times[4] = {a, d, r, p};
    for (int32_t t : times)
        if (t < 0 || t > 65535) return RUN_BAD_ARGUMENT;
    if (s < 0 || s > 255) return RUN_BAD_ARGUMENT;
    VOICE &voice = voices[v];
    voice.attack = uint32_t(a) * TICKS_PER_MS;
    voice.decay = uint32_t(d) * TICKS_PER_MS;
    voice.sustain = uint8_t(s);
    voice.release = uint32_t(r) * TICKS_PER_MS;
    voice.pause = uint32_t(p) * TICKS_PER_MS;
    return 0;
}

int sound_freq(int32_t v, int32_t f) {
    if (!voice_ok(v) || f < 0 || f > 65535) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voice_set_frequency(v, uint16_t(f));
    return 0;
}

int sound_duration(int32_t v, int32_t ms) {
    if (!voice_ok(v) || ms < -1 || ms > 65535) return RUN_BAD_ARGUMENT;
    voices[v].duration = ms == -1 ? -1 : ms * int32_t(TICKS_PER_MS);
    return 0;
}

int sound_play(int32_t v) {
    if (!voice_ok(v)) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voices[v].song_playing = 0;
    voice_trigger(v, ticks_done);
    synth_rearm();
    return 0;
}

int sound_note(int32_t v) {
    if (!voice_ok(v)) return RUN_BAD_ARGUMENT;
    return voices[v].stage;
}

int sound_pulse(int32_t v, int32_t w) {
    if (!voice_ok(v) || w < 0 || w > 65535) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voices[v].pulse_width = uint16_t(w);
    return 0;
}

int sound_hard_sync(int32_t v, int32_t f) {
    if (!voice_ok(v) || f < 0 || f > 65535) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voices[v].sync_frequency = uint32_t(f);
    voices[v].sync_phase = 0;
    return 0;
}

int sound_ring_mod(int32_t v, int32_t f) {
    if (!voice_ok(v) || f < 0 || f > 65535) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voices[v].ring_frequency = uint32_t(f);
    voices[v].ring_phase = 0;
    return 0;
}

int sound_filter(int32_t v, int32_t type, int32_t cut, int32_t res) {
    if (!voice_ok(v) || type < 0 || type > FILTER_BAND_STOP || cut < 0 || cut > 65535 ||
        res < -50 || res > 50)
        return RUN_BAD_ARGUMENT;
    synth_catch_up();
    VOICE &voice = voices[v];
    voice.filter_type = uint8_t(type);
    voice.cutoff = uint16_t(cut);
    voice.resonance = res;
    compute_filter(voice);
    return 0;
}

void install_sound() {
    add_state_record("voices", voices, sizeof voices);
    add_state_record("sound ticks", &ticks_done, sizeof ticks_done);
    add_state_record("sample clock", &sample_clock, sizeof sample_clock);
    add_state_record("sound event", &next_event, sizeof next_event);
    add_state_record("sound countdown", &countdown, sizeof countdown);
    set_builtin(BUILTIN_VOLUME, builtin_volume);
    set_builtin(BUILTIN_WAVE, builtin_wave);
    set_builtin(BUILTIN_ADSR, builtin_adsr);
    set_builtin(BUILTIN_FREQ, builtin_freq);
    set_builtin(BUILTIN_DURATION, builtin_duration);
    set_builtin(BUILTIN_PLAY, builtin_play);
    set_builtin(BUILTIN_NOTE, builtin_note);
    set_builtin(BUILTIN_PULSE, builtin_pulse);
    set_builtin(BUILTIN_HARD_SYNC, builtin_hard_sync);
    set_builtin(BUILTIN_RING_MOD, builtin_ring_mod);
    set_builtin(BUILTIN_FILTER, builtin_filter);
    install_music();
    install_sound_blocks();
}

void synth_before_poke() {
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (voices[i].waveform == WAVE_SAMPLED && contributes(voices[i])) {
            synth_catch_up();
            break;
        }
}

uint32_t *synth_countdown() {
    return &countdown;
}

void synth_advance(uint64_t n) {
    while (n > 0) {
        if (countdown > n) {
            countdown -= uint32_t(n);
            break;
        }
        n -= countdown;
        countdown = 0;
        process_event();
    }
    synth_catch_up();
}

void synth_predict(int16_t *out, uint32_t count) {
    synth_catch_up();
    // The whole state the ticks change, kept aside and put back afterwards.
    VOICE kept_voices[VOICE_COUNT + 1];
    std::memcpy(kept_voices, voices, sizeof voices);
    const uint64_t kept_ticks = ticks_done, kept_event = next_event;
    const uint32_t kept_clock = sample_clock, kept_countdown = countdown;
    PREDICTION p = {out, count, 0};
    prediction = &p;
    while (p.made < p.count) {
        uint64_t missing = uint64_t(p.count - p.made) * TICKS_PER_SECOND;
        synth_advance((missing - sample_clock + SAMPLES_PER_SECOND - 1) / SAMPLES_PER_SECOND);
    }
    prediction = nullptr;
    std::memcpy(voices, kept_voices, sizeof voices);
    ticks_done = kept_ticks;
    next_event = kept_event;
    sample_clock = kept_clock;
    countdown = kept_countdown;
}

void synth_tick_event() {
    process_event();
}
