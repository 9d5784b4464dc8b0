// The synthesizer: voice built-ins, envelope, oscillators, filter and mixing. The sound tick
// runs after every instruction, so it only counts down to the next tick where something
// happens (an envelope step or a full output buffer); the samples in between depend on
// nothing but the phases, which advance linearly, and are produced in one go at that point or
// whenever a built-in is about to change a voice.
#include "console/run/runtime/sound.h"
#include "console/lib/random.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"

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

// The sound tick counts down to next_event; ticks seen = next_event - countdown.
uint64_t next_event = 1;
uint32_t countdown = 1;

constexpr uint32_t SAMPLE_CHUNK = 256;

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

inline uint32_t oscillator(VOICE &v) {
    if (v.sync_phase >= PHASE_PERIOD) {
        v.sync_phase &= PHASE_PERIOD - 1;
        v.phase = 0;
    }
    uint32_t p = v.phase, o;
    switch (v.waveform) {
    case WAVE_TRIANGLE: {
        uint32_t q = p + (v.ring_phase & (1u << 19));
        uint32_t ramp = (q >> 3) & 0xFFFF;
        o = (q & (1u << 19)) ? (65535u - ramp) & 0xFFFF : ramp;
        break;
    }
    case WAVE_SAWTOOTH:
        o = (p >> 4) & 0xFFFF;
        break;
    case WAVE_PULSE:
        o = v.pulse_width < ((p >> 4) & 0xFFFF) ? 65535u : 0u;
        break;
    case WAVE_NOISE:
        if (((p ^ v.noise_snapshot) & 0xF0000u) != 0) {
            uint8_t r[2];
            random_bytes(r, 2);
            v.noise_value = uint16_t(r[0] | r[1] << 8);
            v.noise_snapshot = p;
        }
        o = v.noise_value;
        break;
    case WAVE_SINE: {
        uint32_t i = (p >> 9) & 511;
        if (p & (1u << 18)) i = 511 - i;
        int32_t t = sine_table[i];
        o = (p & (1u << 19)) ? uint32_t(32768 - t) : uint32_t(32768 + t);
        break;
    }
    case WAVE_SAMPLED: {
        uint32_t at = v.sample_table + 2 * ((p >> v.sample_shift) & v.sample_mask);
        o = uint32_t(machine.memory[at]) | uint32_t(machine.memory[at + 1]) << 8;
        break;
    }
    default:
        o = 32768;
        break;
    }
    return v.frequency == 0 ? 32768u : o;
}

// The voice's share of one sample (volume and level both non-zero).
inline int32_t contribution(VOICE &v) {
    int32_t s = (int32_t(oscillator(v)) - 32768) * v.volume * v.level >> 4;
    if (v.filter_type == FILTER_NONE) return s;
    double x = s;
    double y = v.b0 * x + v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
    v.x2 = v.x1;
    v.x1 = x;
    v.y2 = v.y1;
    v.y1 = y;
    if (y > FILTER_CLAMP) y = FILTER_CLAMP;
    if (y < -FILTER_CLAMP) y = -FILTER_CLAMP;
    return int32_t(y);
}

void compute_filter(VOICE &v) {
    double fc = v.cutoff * 250000.0 / 1048576.0;
    double k = std::pow(2.0, -v.resonance / 6.0);
    if (v.filter_type == FILTER_BAND_PASS) k = 1.0 / k;
    double w = std::tan(M_PI * fc / 44100.0);
    double w2 = w * w;
    double d = w2 + k * w + 1.0;
    double a1 = 2.0 * (w2 - 1.0) / d, a2 = (w2 - k * w + 1.0) / d;
    double b0 = 1, b1 = 0, b2 = 0;
    switch (v.filter_type) {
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
    v.b0 = b0;
    v.b1 = b1;
    v.b2 = b2;
    v.a1 = a1;
    v.a2 = a2;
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

void emit(const int16_t *samples, uint32_t count) {
    if (synth_sample_tap) synth_sample_tap(samples, count);
    audio_put_samples(samples, count);
}

void emit_silence(uint64_t count) {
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

// count samples from the contributing voices; the first falls due after first_gap ticks, the
// others as the sample clock gives them. Returns the ticks they took; clock is updated.
uint64_t render(VOICE *const *active, int n_active, int16_t *out, uint32_t count, uint32_t *clock) {
    uint32_t acc = *clock;
    uint64_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t gap = (TICKS_PER_SECOND - acc + SAMPLES_PER_SECOND - 1) / SAMPLES_PER_SECOND;
        acc = acc + gap * SAMPLES_PER_SECOND - TICKS_PER_SECOND;
        used += gap;
        int32_t sum = 0;
        for (int k = 0; k < n_active; k++) {
            VOICE &v = *active[k];
            advance_phases(v, gap);
            sum += contribution(v);
        }
        out[i] = int16_t(sum >> 14);
    }
    *clock = acc;
    return used;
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
    uint32_t clock = sample_clock;
    uint64_t used = 0;
    while (count > 0) {
        uint32_t chunk = count < SAMPLE_CHUNK ? uint32_t(count) : SAMPLE_CHUNK;
        used += render(active, n_active, out, chunk, &clock);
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
        int32_t sum = 0;
        for (int i = 1; i <= VOICE_COUNT; i++)
            if (contributes(voices[i])) sum += contribution(voices[i]);
        int16_t s = int16_t(sum >> 14);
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

// ---- machine hooks around the end of an application ----

void (*next_video_shutdown)() = nullptr;
void (*next_show_error)(int code) = nullptr;

// The recording is brought up to date before the machine's memory goes away.
void sound_shutdown() {
    synth_flush();
    if (next_video_shutdown) next_video_shutdown();
}

// The error line may stay up until the process ends: the sound made so far is written first.
void sound_show_error(int code) {
    synth_flush();
    if (next_show_error) {
        next_show_error(code);
        return;
    }
    char line[160];
    format_error_line(line, sizeof line, machine.instruction_start, code);
    fprintf(stderr, "%s\n", line);
}

} // namespace

// ---- operations ----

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
    // A sampled wave reads machine memory, which the application may change at any
    // instruction: such a voice's samples are made at their own ticks.
    for (int i = 1; i <= VOICE_COUNT; i++)
        if (voices[i].waveform == WAVE_SAMPLED && contributes(voices[i])) {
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
    machine_hooks.synth_init = synth_init;
    machine_hooks.sound_tick = sound_tick;
    if (machine_hooks.video_shutdown != sound_shutdown) {
        next_video_shutdown = machine_hooks.video_shutdown;
        machine_hooks.video_shutdown = sound_shutdown;
    }
    if (machine_hooks.show_error != sound_show_error) {
        next_show_error = machine_hooks.show_error;
        machine_hooks.show_error = sound_show_error;
    }
}
