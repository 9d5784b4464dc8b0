// The sound editor's drawn shapes against the synthesizer: the filter's drawn gain against the
// level of a sine played through the real filter, the envelope's corners against the stages
// the synthesizer goes through, and the waveforms' periods.
#include "console/studio/sound/sound_shapes.h"
#include "tests/run/runtime/sound_program.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double rms_of(const std::vector<int16_t> &s, size_t from) {
    double sum = 0;
    for (size_t k = from; k < s.size(); k++) sum += double(s[k]) * s[k];
    return std::sqrt(sum / double(s.size() - from));
}

// The level of a held sine at frequency f (units) through filter (type, cutoff, resonance), at a
// volume low enough that a resonant gain stays below the synthesizer's clamp.
double played_level(int f, int type, int cutoff, int resonance) {
    std::string source = "proc main() { wave(1, 5); volume(1, 60); adsr(1, 0, 0, 255, 0, 0); "
                         "duration(1, -1); freq(1, " +
                         std::to_string(f) + "); filter(1, " + std::to_string(type) + ", " +
                         std::to_string(cutoff) + ", " + std::to_string(resonance) +
                         "); play(1); while (1) { } }\n";
    if (!load_sound_source(source)) return -1;
    run_sound_for(150000);
    double level = rms_of(tapped_samples(), tapped_samples().size() / 2);
    release_machine();
    return level;
}

TEST(SoundShapes, FilterGainIsWhatTheFilterDoes) {
    struct CASE {
        int type, cutoff, resonance, f;
    } cases[] = {
        {1, 2000, 0, 400},   {1, 2000, 0, 12000},   {1, 4000, 10, 4000},
        {2, 4000, 0, 800},   {2, 4000, -20, 16000}, {3, 3000, 10, 3000},
        {3, 3000, 0, 12000}, {4, 6000, 0, 6000},    {4, 6000, 0, 1500},
    };
    double plain = played_level(2000, 0, 0, 0);
    ASSERT_GT(plain, 300);
    for (const CASE &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.f));
        INSTRUMENT i{};
        i.filter = uint8_t(c.type);
        i.cutoff = uint16_t(c.cutoff);
        i.resonance = int8_t(c.resonance);
        double hz = c.f * 250000.0 / 1048576.0;
        double measured = played_level(c.f, c.type, c.cutoff, c.resonance) / plain;
        EXPECT_NEAR(filter_gain(i, hz), measured, 0.03 + 0.05 * measured);
    }
    INSTRUMENT none{};
    EXPECT_DOUBLE_EQ(filter_gain(none, 1234), 1.0);
}

TEST(SoundShapes, EnvelopeCornersFollowTheStages) {
    INSTRUMENT i{};
    i.attack = 100;
    i.decay = 200;
    i.sustain = 128;
    i.release = 300;
    i.pause = 50;
    std::vector<ENVELOPE_POINT> c = envelope_corners(i, 400);
    ASSERT_EQ(c.size(), 6u);
    const double ms[] = {0, 100, 300, 700, 1000, 1050};
    const int level[] = {0, 255, 128, 128, 0, 0};
    for (int k = 0; k < 6; k++) {
        EXPECT_NEAR(c[size_t(k)].ms, ms[k], 1e-9) << k;
        EXPECT_EQ(c[size_t(k)].level, level[k]) << k;
    }
    // Stages of 0 ms still take a tick per level step (256 ticks: about a millisecond).
    INSTRUMENT quick{};
    quick.sustain = 255;
    c = envelope_corners(quick, 0);
    EXPECT_NEAR(c[1].ms, 1.024, 1e-9);
    EXPECT_NEAR(c[2].ms, c[1].ms, 1e-9); // no decay to a full sustain
}

TEST(SoundShapes, WaveformPeriods) {
    INSTRUMENT i{};
    const int N = 64;
    i.waveform = 2; // sawtooth: rises through the period
    std::vector<int> saw = waveform_period(i, N);
    for (int k = 1; k < N; k++) EXPECT_GT(saw[size_t(k)], saw[size_t(k - 1)]);
    i.waveform = 3; // pulse: high for the part above the width
    i.pulse = 49152;
    std::vector<int> pulse = waveform_period(i, N);
    int high = 0;
    for (int v : pulse) high += v > 0;
    EXPECT_EQ(high, N / 4 - 1);
    i.waveform = 1; // triangle: up then down, symmetric
    std::vector<int> tri = waveform_period(i, N);
    EXPECT_LT(tri[0], -32000);
    EXPECT_GT(tri[N / 2], 32000);
    i.waveform = 5;
    std::vector<int> sine = waveform_period(i, N);
    EXPECT_NEAR(sine[N / 4], 32767, 1);
    EXPECT_NEAR(sine[3 * N / 4], -32767, 1);
    i.waveform = 0;
    for (int v : waveform_period(i, N)) EXPECT_EQ(v, 0);
}

} // namespace
