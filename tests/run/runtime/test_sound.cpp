// The synthesizer: sample-for-sample agreement with a plain tick-by-tick model written from
// the definition (random voice settings, envelopes, songs, filters, sync, ring modulation and
// sampled waves), the built-ins' argument ranges, sampled-wave block checks, the envelope's
// stage timing and the state after a load.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "console/run/runtime/music.h"
#include "tests/run/runtime/sound_fixture.h"

namespace {

// ---- the model: every tick as defined, nothing deferred ----

struct MODEL_VOICE {
    // The frequency is what tick adds to the phase each tick, 2^20 of phase being one period: 1845
    // gives 1845 * 250000 / 2^20, about 439.9 Hz.
    uint32_t frequency, waveform, pulse_width;
    // The phases run on past 2^20 and wrap as 32-bit numbers. The built-in shapes look only at
    // bits 0 to 19, while a sampled wave of several periods also uses bits above them.
    uint32_t phase, sync_frequency, sync_phase, ring_frequency, ring_phase;
    // Stages are 0 off, 1 attack, 2 decay, 3 sustain, 4 release, 5 pause. Counter grows by step
    // each tick and an envelope step is due when it reaches limit. Step and limit are fixed on
    // entering a stage, so a later change of the settings below leaves the running stage's rate
    // alone.
    uint32_t stage, counter, step, limit;
    // Times are in ticks, 250 to the millisecond; sustain is a level from 0 to 255.
    uint32_t attack, decay, sustain, release, pause;
    // Ticks of sustain, or -1 to hold the note without end.
    int32_t duration;
    uint32_t level, volume, filter_type;
    // Coefficients and the last two inputs and outputs of the filter. They are used only while
    // filter_type is not 0.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool song;
    uint32_t song_position;
    // A sampled wave's entry number is (phase >> shift) & mask, counted in 16-bit entries from
    // address table.
    uint32_t shift, mask, table;
    // Phase at the last noise draw; a new draw is due once bits 16 to 19 differ from it.
    uint32_t noise_snapshot;
};

// Drive it beside the synthesizer: give both the same settings, then call tick once for each
// sound_tick. Setters only write fields, and the samples pile up in out for comparison. Voices are
// numbered 1 to 4 as in the built-ins, so v[0] stays unused.
struct MODEL {
    MODEL_VOICE v[5] = {};
    // Gains 44100 per tick and yields a sample each time it reaches 250000, so samples come 5 or 6
    // ticks apart.
    uint32_t clock = 0;
    // A quarter wave: entry 0 is 0 and entry 511, at a right angle, is 32767. The oscillator
    // mirrors it for the other three quarters.
    int16_t sine[512];
    uint16_t notes[131];
    std::vector<int16_t> out;
    std::vector<bool> noise_drawn; // per sample of a noise voice: a new value was drawn
    // The machine's live memory and not a copy, so songs and sampled waves are read as they stand
    // at the model's own tick.
    const uint8_t *memory;

    // Starting from the synthesizer's own sample clock makes both produce their samples on the
    // same ticks; any other start would shift the whole comparison.
    explicit MODEL(uint32_t start_clock) : clock(start_clock), memory(machine.memory) {
        for (int i = 0; i < 512; i++)
            sine[i] = int16_t(std::trunc(std::sin(i * M_PI / 1022) * 32767));
        notes[0] = 0;
        // 1845.49376 is 440 Hz in frequency units, 440 * 2^20 / 250000. Note 69 is cut to 1845,
        // and note 60 to 1097.
        for (int i = 1; i < 131; i++)
            notes[i] = uint16_t(std::trunc(std::pow(2.0, (i - 69) / 12.0) * 1845.49376));
    }

    // Starts the attack from whatever level the voice has, so a retriggered note does not drop to
    // silence first. Callers set the frequency beforehand, because a frequency of 0 is what resets
    // the three phases here.
    void trigger(MODEL_VOICE &x) {
        x.stage = 1;
        x.counter = 0;
        // 255 level steps are spread over the attack time: with 1250 ticks a step falls due about
        // every 4.9 ticks.
        x.step = 255;
        x.limit = x.attack;
        if (x.frequency == 0) x.phase = x.sync_phase = x.ring_phase = 0;
    }
    // With duration -1 the step is 0 against a limit of 1, so the counter never gets there and the
    // note holds. A duration of 0 has limit 0 and ends on the next tick.
    void sustain_setup(MODEL_VOICE &x) {
        x.stage = 3;
        x.counter = 0;
        x.step = x.duration == -1 ? 0 : 1;
        x.limit = x.duration == -1 ? 1 : uint32_t(x.duration);
    }
    // A pause of 0 still takes one tick, since the stage is only left when the next tick finds the
    // counter at its limit.
    void pause_setup(MODEL_VOICE &x) {
        x.stage = 5;
        x.counter = 0;
        x.step = 1;
        x.limit = x.pause;
    }
    // Reads one pair of note and length bytes and starts it, or ends the song. Used both when a
    // song is started and when a pause runs out; a voice without a song simply goes off here.
    void next_note(MODEL_VOICE &x) {
        // The sum is made in 64 bits so that a position such as 0xFFFFFFFF does not wrap to a
        // small address. The last position accepted is 0x7FFFFD.
        if (x.song && uint64_t(x.song_position) + 2 < 0x800000) {
            uint32_t n = memory[x.song_position], l = memory[x.song_position + 1];
            // A note above 130 or a length of 0 marks the end. Note 0 is a rest: it has frequency
            // 0 but runs through its stages like any other note.
            if (n < 131 && l != 0) {
                x.frequency = notes[n];
                // Lengths are in 64ths of a second, rounded down to ticks: 1 gives 3906.
                x.duration = int32_t(l * 250000 / 64);
                trigger(x);
                x.song_position += 2;
                return;
            }
        }
        x.song = false;
        // The level is left as it is; tick decides by level and volume, not by stage, whether a
        // voice is heard.
        x.stage = 0;
    }
    // Performs the one envelope step that has fallen due. Attack, decay and release each need one
    // more step than they have levels to cross, the extra one making the change of stage; an
    // attack from 0 thus takes 256 steps.
    void envelope(MODEL_VOICE &x) {
        switch (x.stage) {
        case 1:
            if (x.level < 255) {
                x.level++;
            } else {
                x.stage = 2;
                x.counter = 0;
                x.step = 255 - x.sustain;
                x.limit = x.decay;
                // With a sustain level of 255 there is nothing to decay. A step of 0 would never
                // bring the counter to a nonzero limit, so the stage is skipped.
                if (x.step == 0) sustain_setup(x);
            }
            break;
        case 2:
            // Compares with the present sustain setting, which may have changed since the decay
            // began.
            if (x.level > x.sustain)
                x.level--;
            else
                sustain_setup(x);
            break;
        case 3:
            x.stage = 4;
            x.counter = 0;
            // The release is spread over the level actually reached, which can differ from the
            // sustain setting if that was changed during the note.
            x.step = x.level;
            x.limit = x.release;
            // From level 0 the step would be 0 and the release might never end, so the pause
            // begins at once.
            if (x.level == 0) pause_setup(x);
            break;
        case 4:
            if (x.level > 0)
                x.level--;
            else
                pause_setup(x);
            break;
        case 5:
            next_note(x);
            break;
        }
    }
    // Gives the wave's value at the present phase, 0 to 65535 with 32768 as the middle. It also
    // carries out a pending sync and notes noise draws, so it must be called just once per sample
    // of a sounding voice.
    uint32_t oscillator(MODEL_VOICE &x) {
        // A full period of the sync phase restarts the wave. This is looked at when a sample is
        // made, not at each tick, and the mask keeps the part beyond the period.
        if (x.sync_phase >= (1u << 20)) {
            x.sync_phase &= (1u << 20) - 1;
            x.phase = 0;
        }
        uint32_t p = x.phase, o = 32768;
        if (x.waveform == 1) {
            // Ring modulation adds the top bit of the ring phase, which swaps the rising and
            // falling halves of the triangle while that bit is set.
            uint32_t q = p + (x.ring_phase & (1u << 19));
            o = (q & (1u << 19)) == 0 ? (q >> 3) % 65536 : (65535 - (q >> 3) % 65536) % 65536;
        } else if (x.waveform == 2) {
            o = (p >> 4) % 65536;
        } else if (x.waveform == 3) {
            // High only where the upper 16 of the 20 phase bits exceed the width, so a width of
            // 65535 is low throughout.
            o = x.pulse_width < (p >> 4) % 65536 ? 65535 : 0;
        } else if (x.waveform == 4) {
            // The value is random: only when it is drawn is known.
            bool drawn = ((p ^ x.noise_snapshot) & 0xF0000u) != 0;
            if (drawn) x.noise_snapshot = p;
            noise_drawn.push_back(drawn);
        } else if (x.waveform == 5) {
            // Bits 9 to 17 pick the table entry, bit 18 runs the table backwards and bit 19 turns
            // the wave below the middle.
            uint32_t i = (p >> 9) % 512;
            if (p & (1u << 18)) i = 511 - i;
            o = (p & (1u << 19)) ? 32768 - sine[i] : 32768 + sine[i];
        } else if (x.waveform == 6) {
            // Entries are two bytes each, low byte first.
            uint32_t at = x.table + 2 * ((p >> x.shift) & x.mask);
            o = memory[at] | memory[at + 1] << 8;
        }
        // Frequency 0 gives the middle value, which is silence. It is applied last so that the
        // sync and noise steps above still take place.
        return x.frequency == 0 ? 32768 : o;
    }
    // One tick: phases first, then the envelope, then a sample if one is due, so a sample already
    // shows this tick's phase and level.
    void tick() {
        for (int i = 1; i <= 4; i++) {
            MODEL_VOICE &x = v[i];
            x.phase += x.frequency;
            x.sync_phase += x.sync_frequency;
            x.ring_phase += x.ring_frequency;
            if (x.stage != 0) {
                x.counter += x.step;
                // At most one envelope step per tick, even when the limit is 0 or smaller than the
                // step. The shortest attack from silence is therefore 256 ticks, about 1 ms.
                if (x.counter >= x.limit) {
                    // The remainder is carried over so that uneven steps average out to the right
                    // time. It must be subtracted before the envelope step, which may set a new
                    // counter and limit.
                    x.counter -= x.limit;
                    envelope(x);
                }
            }
        }
        clock += 44100;
        if (clock < 250000) return;
        clock -= 250000;
        int32_t sum = 0;
        for (int i = 1; i <= 4; i++) {
            MODEL_VOICE &x = v[i];
            // A silent voice is passed over entirely: its filter history, noise snapshot and
            // pending sync stay as they are until it sounds again.
            if (x.volume == 0 || x.level == 0) continue;
            // The largest product, 32768 * 255 * 255 = 2130739200, just fits 32 bits. After the
            // shift a voice reaches at most 133171200 either way.
            int32_t s =
                (int32_t(oscillator(x)) - 32768) * int32_t(x.volume) * int32_t(x.level) >> 4;
            if (x.filter_type != 0) {
                double y = x.b0 * s + x.b1 * x.x1 + x.b2 * x.x2 - x.a1 * x.y1 - x.a2 * x.y2;
                x.x2 = x.x1;
                x.x1 = s;
                x.y2 = x.y1;
                x.y1 = y;
                // The output is held to the largest swing of an unfiltered voice, but only after
                // the history has stored the unlimited value. Limiting first would change the
                // samples that follow.
                y = y > 133171200.0 ? 133171200.0 : y < -133171200.0 ? -133171200.0 : y;
                s = int32_t(y);
            }
            sum += s;
        }
        // Four voices at their largest sum to 532684800, and the shift brings that to 32512,
        // inside 16 bits.
        out.push_back(int16_t(sum >> 14));
    }
    // Works out the coefficients for types 1 low-pass, 2 high-pass, 3 band-pass and 4 notch; type
    // 0 only switches the filter off. The history is kept across a change. Samples are compared
    // exactly, so regrouping these floating-point expressions can alter a rounding and fail the
    // tests.
    void filter(MODEL_VOICE &x, int type, int cut, int res) {
        x.filter_type = uint32_t(type);
        // The cut-off has the same unit as the voice frequencies. Its maximum 65535 is about 15625
        // Hz, below half the sample rate, so the tangent below stays finite and positive.
        double fc = cut * 250000.0 / 1048576.0;
        // Six units of resonance halve the damping: 6 gives 0.5 and -6 gives 2. The band-pass uses
        // the inverse.
        double k = std::pow(2.0, -res / 6.0);
        if (type == 3) k = 1 / k;
        double w = std::tan(M_PI * fc / 44100.0);
        double d = w * w + k * w + 1;
        double a1 = 2 * (w * w - 1) / d, a2 = (w * w - k * w + 1) / d;
        double c[5][5] = {{1, 0, 0, 0, 0},
                          {w * w / d, 2 * (w * w) / d, w * w / d, a1, a2},
                          {1 / d, -2 / d, 1 / d, a1, a2},
                          {k * w / d, 0, -k * w / d, a1, a2},
                          {(w * w + 1) / d, 2 * (w * w - 1) / d, (w * w + 1) / d, a1, a2}};
        x.b0 = c[type][0];
        x.b1 = c[type][1];
        x.b2 = c[type][2];
        x.a1 = c[type][3];
        x.a2 = c[type][4];
    }
};

constexpr uint32_t BLOCK_AREA = 0x700000; // sampled waves, in the unused string space
// Each voice has its own 0x100 bytes here. The wave blocks end at 0x708002 at the furthest, so
// they do not reach the songs.
constexpr uint32_t SONG_AREA = 0x710000;

using Synth = SoundFixture;

// One random change, applied to both the synthesizer and the model.
void random_change(std::mt19937 &rng, MODEL &m) {
    // Both bounds are included.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int v = pick(1, 4);
    MODEL_VOICE &x = m.v[v];
    // Mixes zero, very slow, middling and very high frequencies; zero has its own share because it
    // resets phases on a trigger and silences the wave.
    auto some_frequency = [&] {
        switch (pick(0, 4)) {
        case 0:
            return 0;
        case 1:
            return pick(1, 40);
        case 2:
            return 1845;
        case 3:
            return pick(100, 9000);
        default:
            return pick(9000, 65535);
        }
    };
    switch (pick(0, 13)) {
    case 0: {
        int f = some_frequency();
        ASSERT_EQ(sound_freq(v, f), 0);
        x.frequency = uint32_t(f);
        break;
    }
    case 1: {
        // Noise, number 4, is left out because its values are random and cannot be compared sample
        // for sample.
        static const int shapes[5] = {0, 1, 2, 3, 5};
        int w = shapes[pick(0, 4)];
        ASSERT_EQ(sound_wave(v, w), 0);
        x.waveform = uint32_t(w);
        break;
    }
    case 2: {
        // The block holds 2^k periods in 2^bits entries, with k below bits so that each period has
        // at least two entries.
        int bits = pick(2, 12), k = pick(0, std::min(bits - 1, 7)); // n fits its byte
        uint32_t at = BLOCK_AREA + uint32_t(pick(0, 3)) * 0x2000;
        machine.memory[at] = uint8_t(1u << k);
        machine.memory[at + 1] = uint8_t(bits);
        for (uint32_t i = 0; i < (2u << bits); i++) machine.memory[at + 2 + i] = uint8_t(rng());
        ASSERT_EQ(sound_wave(v, int32_t(at)), 0);
        x.waveform = 6;
        // One period is 2^20 of phase and must cover 2^(bits - k) entries. With 8 bits and k = 1
        // the shift is 13, and a period moves through 128 of the 256 entries.
        x.shift = uint32_t(k - bits + 20);
        x.mask = (1u << bits) - 1;
        x.table = at + 2;
        break;
    }
    case 3: {
        int w = pick(0, 3) == 0 ? 32768 : pick(0, 65535);
        ASSERT_EQ(sound_pulse(v, w), 0);
        x.pulse_width = uint32_t(w);
        break;
    }
    case 4: {
        int f = pick(0, 2) == 0 ? 0 : some_frequency();
        ASSERT_EQ(sound_hard_sync(v, f), 0);
        x.sync_frequency = uint32_t(f);
        // Setting the sync frequency restarts its phase even if the value is the same as before;
        // ring modulation does likewise.
        x.sync_phase = 0;
        break;
    }
    case 5: {
        int f = pick(0, 2) == 0 ? 0 : some_frequency();
        ASSERT_EQ(sound_ring_mod(v, f), 0);
        x.ring_frequency = uint32_t(f);
        x.ring_phase = 0;
        break;
    }
    case 6: {
        // Times of at most 12 ms let whole notes pass within a few gaps of up to 4000 ticks, or 16
        // ms. Sustain levels 255 and 0 are drawn more often, since they take the shortcuts past
        // decay and release.
        int a = pick(0, 12), d = pick(0, 12), s = pick(0, 3) == 0 ? 255 : pick(0, 255),
            r = pick(0, 12), p = pick(0, 8);
        if (pick(0, 5) == 0) s = 0;
        ASSERT_EQ(sound_adsr(v, a, d, s, r, p), 0);
        x.attack = uint32_t(a) * 250;
        x.decay = uint32_t(d) * 250;
        x.sustain = uint32_t(s);
        x.release = uint32_t(r) * 250;
        x.pause = uint32_t(p) * 250;
        break;
    }
    case 7: {
        int ms = pick(0, 4) == 0 ? -1 : pick(0, 30);
        ASSERT_EQ(sound_duration(v, ms), 0);
        x.duration = ms == -1 ? -1 : ms * 250;
        break;
    }
    case 8: {
        int n = pick(0, 3) == 0 ? 0 : pick(1, 255);
        ASSERT_EQ(sound_volume(v, n), 0);
        x.volume = uint32_t(n);
        break;
    }
    // Two of the fourteen choices trigger a note, to keep the voices sounding.
    case 9:
    case 10:
        ASSERT_EQ(sound_play(v), 0);
        x.song = false;
        m.trigger(x);
        break;
    case 11: {
        int type = pick(0, 4), cut = pick(0, 65535), res = pick(-50, 50);
        ASSERT_EQ(sound_filter(v, type, cut, res), 0);
        m.filter(x, type, cut, res);
        break;
    }
    case 12: {
        // Unlike play, midi leaves the song flag alone, so a song goes on after this note.
        int n = pick(0, 130), length = pick(0, 3);
        ASSERT_EQ(music_midi(v, n, length), 0);
        x.frequency = m.notes[n];
        x.duration = int32_t(uint32_t(length) * 250000 / 64);
        m.trigger(x);
        break;
    }
    default: {
        uint32_t at = SONG_AREA + uint32_t(v) * 0x100;
        int notes = pick(0, 5);
        for (int i = 0; i < notes; i++) {
            machine.memory[at + 2 * i] = uint8_t(pick(0, 130));
            machine.memory[at + 2 * i + 1] = uint8_t(pick(1, 2));
        }
        // Closes the list with either of the two end marks: a note out of range, or a valid note
        // of length 0.
        machine.memory[at + 2 * notes] = uint8_t(pick(0, 1) ? 131 : 60);
        machine.memory[at + 2 * notes + 1] = 0;
        ASSERT_EQ(music_song(v, int32_t(at)), 0);
        x.song = true;
        x.song_position = at;
        // The first pair is read at once, so an empty list leaves the voice off without waiting
        // for a tick.
        m.next_note(x);
        break;
    }
    }
}

// The parameter is the seed, so a failing run can be repeated exactly.
class SynthModel : public Synth, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SynthModel, EverySampleAndStageAsDefined) {
    std::mt19937 rng(GetParam());
    MODEL m(synth_sample_clock());
    for (int change = 0; change < 400; change++) {
        random_change(rng, m);
        // An ASSERT inside random_change only leaves that function, so the failure has to be
        // looked for here.
        if (HasFatalFailure()) return;
        // About a quarter of the gaps are empty, which puts several changes on the same tick.
        int gap = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                      ? 0
                      : std::uniform_int_distribution<int>(1, 4000)(rng);
        for (int t = 0; t < gap; t++) {
            sound_tick();
            m.tick();
        }
        for (int v = 1; v <= 4; v++)
            ASSERT_EQ(sound_note(v), int(m.v[v].stage)) << "voice " << v << " change " << change;
    }
    // Samples may still be owed at this point; they must be made before the two outputs are
    // compared.
    synth_catch_up();
    const std::vector<int16_t> &got = tapped_samples();
    ASSERT_EQ(got.size(), m.out.size());
    size_t differ = 0;
    while (differ < got.size() && got[differ] == m.out[differ]) differ++;
    EXPECT_EQ(differ, got.size()) << "first different sample " << differ;
    int loud = 0;
    for (int16_t s : got) loud += s != 0;
    // Guards against a run that agrees only because both sides were silent.
    EXPECT_GT(loud, int(got.size() / 10)); // the scenario did make sound
}

// A prediction is what the synthesizer plays next until a voice changes, and taking one
// changes nothing: the output stays the model's, sample for sample.
TEST_P(SynthModel, PredictionIsWhatPlaysUntilTheNextChange) {
    std::mt19937 rng(GetParam());
    MODEL m(synth_sample_clock());
    struct TAKEN {
        size_t at; // samples made when it was taken
        std::vector<int16_t> samples;
    };
    std::vector<TAKEN> taken;
    size_t compared = 0;
    // Compares each prediction with what has really been played since it was taken, as far as both
    // reach, then forgets it. It has to run before the next change, after which the old
    // predictions no longer hold.
    auto check = [&](int change) {
        synth_catch_up();
        const std::vector<int16_t> &got = tapped_samples();
        for (const TAKEN &t : taken) {
            size_t n = std::min(t.samples.size(), got.size() - t.at);
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(t.samples[i], got[t.at + i])
                    << "sample " << i << " of the prediction before change " << change;
            compared += n;
        }
        taken.clear();
    };
    for (int change = 0; change < 400; change++) {
        check(change);
        if (HasFatalFailure()) return;
        random_change(rng, m);
        if (HasFatalFailure()) return;
        int gap = std::uniform_int_distribution<int>(0, 4000)(rng);
        for (int t = 0; t < gap; t++) {
            sound_tick();
            m.tick();
            // One prediction every 1500 ticks on average, so a gap can hold several or none.
            if (rng() % 1500 == 0) {
                TAKEN t;
                t.samples.resize(std::uniform_int_distribution<size_t>(1, 12000)(rng));
                synth_predict(t.samples.data(), uint32_t(t.samples.size()));
                // Read after the call, so that samples reaching the tap during it count as made
                // before the prediction.
                t.at = tapped_samples().size();
                taken.push_back(std::move(t));
            }
        }
    }
    // The gap after the last change has not been checked inside the loop.
    check(400);
    if (HasFatalFailure()) return;
    // Shows that the checks compared a fair number of samples and did not pass on empty ranges.
    EXPECT_GT(compared, 50000u);
    const std::vector<int16_t> &got = tapped_samples();
    ASSERT_EQ(got.size(), m.out.size());
    size_t differ = 0;
    while (differ < got.size() && got[differ] == m.out[differ]) differ++;
    EXPECT_EQ(differ, got.size()) << "first different sample " << differ;
}

// The same with the machine running an application between predictions, as the page does.
TEST_F(Synth, PredictionOfARunningApplication) {
    ASSERT_TRUE(load_sound_source("proc main() {\n volume(1, 255);\n wave(1, 2);\n"
                                  " freq(1, 4000);\n adsr(1, 0, 0, 255, 0, 0);\n"
                                  " duration(1, -1);\n play(1);\n while (1) { sync(); }\n}\n"));
    // A quarter of a second, far more than the roughly 735 samples each turn of 4167 instructions
    // plays.
    std::vector<int16_t> ahead(11025);
    size_t at = 0;
    for (int turn = 0; turn < 40; turn++) {
        ASSERT_EQ(run_sound_for(4167), 0);
        const std::vector<int16_t> &got = tapped_samples();
        // The first turn has no prediction to compare with.
        for (size_t i = at; i < got.size() && turn > 0; i++)
            ASSERT_EQ(got[i], ahead[i - at]) << "turn " << turn << " sample " << i - at;
        synth_predict(ahead.data(), uint32_t(ahead.size()));
        at = tapped_samples().size();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SynthModel, ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u));

// Long steady notes: the samples between envelope steps come in large batches.
TEST_F(Synth, SteadyVoicesMatchTheModelOverSeconds) {
    MODEL m(synth_sample_clock());
    const int shapes[4] = {1, 2, 3, 5};
    // Every voice gets a different shape, frequency and filter type, the resonance going from -18
    // to 18.
    for (int v = 1; v <= 4; v++) {
        ASSERT_EQ(sound_freq(v, 1000 + 977 * v), 0);
        ASSERT_EQ(sound_wave(v, shapes[v - 1]), 0);
        ASSERT_EQ(sound_volume(v, 200), 0);
        ASSERT_EQ(sound_adsr(v, 5, 5, 200, 5, 0), 0);
        ASSERT_EQ(sound_duration(v, -1), 0);
        ASSERT_EQ(sound_filter(v, v, 3000 + 1000 * v, 12 * v - 30), 0);
        ASSERT_EQ(sound_play(v), 0);
        MODEL_VOICE &x = m.v[v];
        x.frequency = uint32_t(1000 + 977 * v);
        x.waveform = uint32_t(shapes[v - 1]);
        x.volume = 200;
        x.attack = x.decay = x.release = 1250;
        x.sustain = 200;
        x.duration = -1;
        m.filter(x, v, 3000 + 1000 * v, 12 * v - 30);
        m.trigger(x);
    }
    ASSERT_EQ(sound_hard_sync(2, 700), 0);
    // Only the frequency needs setting: the model's sync and ring phases are still 0, as no tick
    // has run.
    m.v[2].sync_frequency = 700;
    ASSERT_EQ(sound_ring_mod(1, 333), 0);
    m.v[1].ring_frequency = 333;
    // Three seconds, which make 132300 samples.
    for (int t = 0; t < 750000; t++) {
        sound_tick();
        m.tick();
    }
    synth_catch_up();
    ASSERT_EQ(tapped_samples().size(), m.out.size());
    EXPECT_TRUE(tapped_samples() == m.out);
    EXPECT_NEAR(double(m.out.size()), 3 * 44100.0, 1.0);
}

// Noise takes a new value exactly at the samples where bits 16 to 19 of the phase have moved
// away from those at the last draw, and holds it in between.
TEST_F(Synth, NoiseChangesWhereThePhaseSaysSo) {
    for (int f : {20, 1845, 9000, 65535}) {
        release_machine();
        ASSERT_TRUE(load_sound_source("proc main() { }\n"));
        // A new model for each frequency, made after the load so that it takes the sample clock
        // from there.
        MODEL m(synth_sample_clock());
        ASSERT_EQ(sound_freq(1, f), 0);
        ASSERT_EQ(sound_wave(1, 4), 0);
        ASSERT_EQ(sound_volume(1, 255), 0);
        ASSERT_EQ(sound_adsr(1, 0, 0, 255, 0, 0), 0);
        ASSERT_EQ(sound_duration(1, -1), 0);
        ASSERT_EQ(sound_play(1), 0);
        MODEL_VOICE &x = m.v[1];
        x.frequency = uint32_t(f);
        x.waveform = 4;
        x.volume = 255;
        x.sustain = 255;
        x.duration = -1;
        m.trigger(x);
        for (int t = 0; t < 200000; t++) {
            sound_tick();
            m.tick();
        }
        synth_catch_up();
        const std::vector<int16_t> &got = tapped_samples();
        // The sizes agree because only this voice sounds and an attack of 0 ms lifts it to level 1
        // on the first tick, so every sample goes through the oscillator and leaves one entry.
        ASSERT_EQ(got.size(), m.noise_drawn.size());
        // Once the attack is over (256 ticks), a value changes only with a draw, and a draw
        // changes the value but for the odd chance of the same two bytes.
        size_t draws = 0, unchanged = 0;
        // 256 ticks are about 45 samples; 60 leaves some room.
        for (size_t i = 60; i < got.size(); i++) {
            if (!m.noise_drawn[i]) {
                ASSERT_EQ(got[i], got[i - 1]) << "f " << f << " sample " << i;
            } else {
                draws++;
                unchanged += got[i] == got[i - 1];
            }
        }
        EXPECT_GT(draws, 0u) << f;
        // Even if all 35280 samples were draws, only 37 could repeat the value before.
        EXPECT_LE(unchanged, 2 + draws / 1000) << f;
    }
}

// A sampled wave in a data block is changed by poke alone, at the poke's instruction, though
// the samples around it are made later in one go.
TEST_F(Synth, PokeChangesASampledWaveAtItsInstruction) {
    std::string bytes;
    // 512 bytes for the 2^8 two-byte entries that the header 2 8 announces, holding two periods.
    for (int i = 0; i < 512; i++) {
        bytes += ' ';
        bytes += std::to_string((i * 37) % 256);
    }
    ASSERT_TRUE(
        load_sound_source("var a;\ndata blk { 2 8" + bytes + " }\nproc main() { a = blk; }\n"));
    // The program runs to its end only to learn the address of the block through its global.
    ASSERT_EQ(run_sound_for(1000), 1);
    const uint32_t at = uint32_t(sound_global(0));
    ASSERT_GE(at, machine.string_constant_end);
    MODEL m(synth_sample_clock());
    ASSERT_EQ(sound_freq(1, 1845), 0);
    ASSERT_EQ(sound_wave(1, int32_t(at)), 0);
    ASSERT_EQ(sound_volume(1, 255), 0);
    ASSERT_EQ(sound_adsr(1, 0, 0, 255, 0, 0), 0);
    ASSERT_EQ(sound_duration(1, -1), 0);
    ASSERT_EQ(sound_filter(1, 1, 20000, 10), 0);
    ASSERT_EQ(sound_play(1), 0);
    MODEL_VOICE &x = m.v[1];
    x.frequency = 1845;
    x.waveform = 6;
    // Two periods make k = 1, and the table has 8 bits: the shift is 13.
    x.shift = 1 - 8 + 20;
    x.mask = 255;
    x.table = at + 2;
    x.volume = 255;
    x.sustain = 255;
    x.duration = -1;
    m.filter(x, 1, 20000, 10);
    m.trigger(x);
    std::mt19937 rng(7);
    // Drops what the program's own run produced, so that both outputs begin with the first tick
    // below.
    tapped_samples().clear();
    for (int change = 0; change < 300; change++) {
        int gap = std::uniform_int_distribution<int>(1, 3000)(rng);
        for (int t = 0; t < gap; t++) {
            sound_tick();
            m.tick();
        }
        // poke(a, v) as the application calls it; the model sees memory at its own samples.
        ASSERT_EQ(stack_push(at + 2 + uint32_t(rng() % 512), 0), 0);
        ASSERT_EQ(stack_push(rng() % 256, 0), 0);
        // Going through the built-in matters: samples before this instruction must come from the
        // old byte and later ones from the new, however late they are made.
        ASSERT_EQ(get_builtin(BUILTIN_POKE)(), 0);
    }
    synth_catch_up();
    ASSERT_EQ(tapped_samples().size(), m.out.size());
    EXPECT_TRUE(tapped_samples() == m.out);
}

// ---- the built-ins in applications ----

struct CALL_CASE {
    const char *call;
    int result; // of the run: 1 normal end, else the run-time error
};

TEST_F(Synth, BuiltinArgumentRanges) {
    // Limits are tried at the last value allowed and just past it, as with volume 255 and 256. A
    // song at address -1 is no error: it ends at once.
    const CALL_CASE cases[] = {
        {"volume(1, 255)", 1},
        {"volume(0, 1)", -5},
        {"volume(5, 1)", -5},
        {"volume(1, 256)", -5},
        {"volume(1, -1)", -5},
        {"wave(1, 5)", 1},
        {"wave(1, -1)", -5},
        {"wave(0, 1)", -5},
        {"adsr(4, 65535, 0, 255, 0, 65535)", 1},
        {"adsr(1, 65536, 0, 0, 0, 0)", -5},
        {"adsr(1, 0, -1, 0, 0, 0)", -5},
        {"adsr(1, 0, 0, 256, 0, 0)", -5},
        {"adsr(1, 0, 0, 0, 0, 65536)", -5},
        {"freq(1, 65535)", 1},
        {"freq(1, 65536)", -5},
        {"freq(1, -1)", -5},
        {"duration(1, -1)", 1},
        {"duration(1, 65535)", 1},
        {"duration(1, -2)", -5},
        {"duration(1, 65536)", -5},
        {"play(4)", 1},
        {"play(0)", -5},
        {"x = note(5)", -5},
        {"x = note(1)", 1},
        {"pulse(1, 65535)", 1},
        {"pulse(1, 65536)", -5},
        {"hard_sync(1, -1)", -5},
        {"hard_sync(2, 65535)", 1},
        {"ring_mod(1, 65536)", -5},
        {"ring_mod(3, 0)", 1},
        {"filter(1, 4, 65535, -50)", 1},
        {"filter(1, 5, 100)", -5},
        {"filter(1, 1, 100, 51)", -5},
        {"filter(1, 1, -1)", -5},
        {"filter(0, 1, 100)", -5},
        {"midi(1, 130, 255)", 1},
        {"midi(1, 131, 10)", -5},
        {"midi(1, 60, 256)", -5},
        {"midi(1, -1, 10)", -5},
        {"midi(5, 60, 10)", -5},
        {"song(0, 0)", -5},
        {"song(1, -1)", 1},
    };
    for (const CALL_CASE &c : cases) {
        // The variable x is there for the calls that assign a result.
        std::string source = std::string("var x;\nproc main() { ") + c.call + "; }\n";
        ASSERT_TRUE(load_sound_source(source)) << c.call;
        EXPECT_EQ(run_sound_for(100000), c.result) << c.call;
        release_machine();
    }
}

TEST_F(Synth, OptionalResonanceIsZero) {
    double coefficients[2][5];
    const char *calls[2] = {"filter(2, 1, 100)", "filter(2, 1, 100, 0)"};
    for (int i = 0; i < 2; i++) {
        // The first call sets a resonance of 30, so that leaving the argument out must really set
        // 0 and not keep the old value.
        ASSERT_TRUE(load_sound_source(std::string("proc main() { filter(2, 1, 100, 30); ") +
                                      calls[i] + "; }\n"));
        ASSERT_EQ(run_sound_for(1000), 1);
        const VOICE &v = voices[2];
        EXPECT_EQ(v.resonance, 0);
        double c[5] = {v.b0, v.b1, v.b2, v.a1, v.a2};
        std::memcpy(coefficients[i], c, sizeof c);
        release_machine();
    }
    EXPECT_EQ(std::memcmp(coefficients[0], coefficients[1], sizeof coefficients[0]), 0);
    // A low-pass at 100 units (about 24 Hz) passes DC: the taps add up to one.
    double dc = (coefficients[0][0] + coefficients[0][1] + coefficients[0][2]) /
                (1 + coefficients[0][3] + coefficients[0][4]);
    EXPECT_NEAR(dc, 1.0, 1e-9);
}

TEST_F(Synth, EveryVoiceIsSilentAfterALoad) {
    ASSERT_TRUE(load_sound_source("proc main() { freq(1, 1845); wave(1, 3); volume(1, 200);"
                                  " adsr(1, 0, 0, 255, 0, 0); duration(1, -1); play(1);"
                                  " filter(1, 1, 5000); while (1) { } }\n"));
    ASSERT_EQ(run_sound_for(50000), 0);
    // Makes sure a voice was sounding when the machine was released, or the checks below would
    // prove nothing.
    ASSERT_EQ(voices[1].stage, STAGE_SUSTAIN);
    release_machine();
    ASSERT_TRUE(load_sound_source("proc main() { while (1) { } }\n"));
    for (int v = 1; v <= 4; v++) {
        EXPECT_EQ(voices[v].volume, 0);
        EXPECT_EQ(voices[v].waveform, WAVE_SILENT);
        EXPECT_EQ(voices[v].stage, STAGE_OFF);
        EXPECT_EQ(voices[v].level, 0);
        EXPECT_EQ(voices[v].frequency, 0);
        EXPECT_EQ(voices[v].filter_type, FILTER_NONE);
    }
    ASSERT_EQ(run_sound_for(20000), 0);
    for (int16_t s : tapped_samples()) ASSERT_EQ(s, 0);
    // 20000 ticks make about 3528 samples, so the silence was really produced.
    EXPECT_GT(tapped_samples().size(), 3000u);
}

// ---- sampled-wave blocks ----

struct BLOCK_CASE {
    uint32_t at;
    uint8_t periods, bits;
    int result;
};

TEST_F(Synth, WaveBlockChecks) {
    const uint32_t END = 0x800000;
    // Accepted blocks have a power of two of periods, 2 to 16 bits, at least two entries per
    // period, and end within memory. With 8 bits a block takes 2 + 512 bytes: at END - 514 it just
    // fits, one byte further it does not.
    const BLOCK_CASE cases[] = {
        {0x600000, 1, 8, 0},    {0x600000, 3, 8, -5}, {0x600000, 0, 8, -5},   {0x600000, 128, 8, 0},
        {0x600000, 128, 7, -5}, {0x600000, 64, 8, 0}, {0x600000, 1, 1, -5},   {0x600000, 1, 17, -5},
        {0x600000, 1, 16, 0},   {0x600000, 2, 2, 0},  {0x600000, 4, 2, -5},   {END - 514, 1, 8, 0},
        {END - 513, 1, 8, -5},  {END - 4, 1, 1, -5},  {END - 10, 1, 2, 0},    {END - 9, 1, 2, -5},
        {END - 3, 1, 2, -5},    {END, 1, 2, -5},      {0x7FFFFFFF, 1, 2, -5},
    };
    for (const BLOCK_CASE &c : cases) {
        // Addresses at or past the end have no header to write.
        if (c.at <= END - 2) {
            machine.memory[c.at] = c.periods;
            machine.memory[c.at + 1] = c.bits;
        }
        // Set before each call so that a refused block can be seen to leave the voice's wave
        // unchanged.
        voices[1].waveform = WAVE_SAWTOOTH;
        EXPECT_EQ(sound_wave(1, int32_t(c.at)), c.result)
            << c.at << " " << int(c.periods) << " " << int(c.bits);
        if (c.result == 0) {
            // k is the base-2 logarithm of the periods: 128 periods of 8 bits give k = 7 and a
            // shift of 19.
            int k = 0;
            while ((1 << k) < c.periods) k++;
            EXPECT_EQ(voices[1].waveform, WAVE_SAMPLED);
            EXPECT_EQ(voices[1].sample_shift, uint32_t(k - c.bits + 20));
            EXPECT_EQ(voices[1].sample_mask, (1u << c.bits) - 1);
            EXPECT_EQ(voices[1].sample_table, c.at + 2);
        } else {
            EXPECT_EQ(voices[1].waveform, WAVE_SAWTOOTH);
        }
    }
    machine.memory[6] = 2;
    machine.memory[7] = 4;
    EXPECT_EQ(sound_wave(1, 6), 0); // the address 6 is a block like any other
}

// ---- envelope timing ----

TEST_F(Synth, EnvelopeStagesTakeTheirTimes) {
    ASSERT_EQ(sound_adsr(1, 100, 100, 128, 100, 0), 0);
    ASSERT_EQ(sound_duration(1, 200), 0);
    ASSERT_EQ(sound_freq(1, 1845), 0);
    ASSERT_EQ(sound_wave(1, 2), 0);
    ASSERT_EQ(sound_volume(1, 255), 0);
    ASSERT_EQ(sound_play(1), 0);
    std::vector<std::pair<int, uint64_t>> changes{{sound_note(1), 0}};
    // Records each stage with the tick it began, up to the voice going off or 600 ms, whichever
    // comes first.
    for (uint64_t t = 1; t <= 150000 && changes.back().first != 0; t++) {
        sound_tick();
        if (sound_note(1) != changes.back().first) changes.push_back({sound_note(1), t});
    }
    ASSERT_EQ(changes.size(), 6u);
    // When each stage begins. A pause of 0 lasts a single tick, so the last two are equal. The
    // extra step at the end of attack, decay and release adds about 2 ms in all, which the
    // tolerance of 3 allows for.
    const double expected_ms[6] = {0, 100, 200, 400, 500, 500};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(changes[i].first, i < 5 ? i + 1 : 0);
        EXPECT_NEAR(changes[i].second / 250.0, expected_ms[i], 3.0) << "stage " << i + 1;
    }
    EXPECT_EQ(voices[1].level, 0);
    // 255 steps up in 100 ms, then down to the sustain level 128 and held there.
    std::vector<int16_t> &s = tapped_samples();
    ASSERT_GT(s.size(), 22000u);
    auto peak = [&](double from_ms, double to_ms) {
        int p = 0;
        for (size_t i = size_t(from_ms * 44.1); i < size_t(to_ms * 44.1); i++)
            p = std::max(p, std::abs(int(s[i])));
        return p;
    };
    // One voice at full volume and level swings by 32768 * 255 * 255 / 2^18 = 8128.
    auto swing = [](int level) { return 32768 * 255 * level >> 18; };
    EXPECT_LT(peak(0, 20), swing(55));
    EXPECT_GE(peak(95, 105), swing(250));
    EXPECT_NEAR(peak(250, 350), swing(128), 40);
    EXPECT_LT(peak(480, 499), swing(30));
}

TEST_F(Synth, RetriggerRisesFromTheCurrentLevel) {
    // A sustain level of 255 skips the decay, and the release of 1000 ms is 250000 ticks, so 75000
    // of them are 30%.
    ASSERT_EQ(sound_adsr(1, 100, 0, 255, 1000, 0), 0);
    ASSERT_EQ(sound_duration(1, 0), 0);
    ASSERT_EQ(sound_play(1), 0);
    for (int t = 0; t < 25000 + 500; t++) sound_tick(); // attack done, sustain of 0 done
    for (int t = 0; t < 250 * 300; t++) sound_tick();   // 30% into the release
    uint8_t level = voices[1].level;
    EXPECT_NEAR(level, 255 * 0.7, 3);
    ASSERT_EQ(sound_play(1), 0);
    // Triggering must not touch the level; the attack climbs on from about 178 instead of from 0.
    EXPECT_EQ(voices[1].level, level);
    EXPECT_EQ(sound_note(1), STAGE_ATTACK);
}

} // namespace
