// The drawn shapes of an instrument. The waveforms follow the oscillator's formulas over one
// period of its 20-bit phase; the envelope takes 256 level steps per stage as the synthesizer
// does; the filter gain is the biquad's magnitude at the frequency.
#include "console/studio/sound/sound_shapes.h"
#include "console/run/runtime/sound.h"

#include <cmath>
#include <complex>

std::vector<int> waveform_period(const INSTRUMENT &i, int count) {
    std::vector<int> out(size_t(count > 0 ? count : 0));
    uint32_t noise = 0x12345678;
    for (int k = 0; k < count; k++) {
        uint32_t p = uint32_t(uint64_t(k) * PHASE_PERIOD / uint32_t(count));
        uint32_t ramp = (p >> 4) & 0xFFFF, o = 32768;
        switch (i.waveform) {
        case WAVE_TRIANGLE: {
            uint32_t r = (p >> 3) & 0xFFFF;
            o = (p & (1u << 19)) ? (65535u - r) & 0xFFFF : r;
            break;
        }
        case WAVE_SAWTOOTH:
            o = ramp;
            break;
        case WAVE_PULSE:
            o = i.pulse < ramp ? 65535u : 0u;
            break;
        case WAVE_NOISE:
            if (k % 8 == 0) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
            }
            o = noise >> 16;
            break;
        case WAVE_SINE:
            o = uint32_t(32768 + std::lround(32767 * std::sin(2 * M_PI * k / count)));
            break;
        default:
            break;
        }
        out[size_t(k)] = int(o) - 32768;
    }
    return out;
}

std::vector<ENVELOPE_POINT> envelope_corners(const INSTRUMENT &i, double sustain_ms) {
    // A stage of t ms moves the level by its steps over at least one tick each.
    auto stage = [](double ms, int steps) {
        return std::max(ms, steps * 1000.0 / TICKS_PER_SECOND);
    };
    std::vector<ENVELOPE_POINT> c;
    double t = 0;
    c.push_back({t, 0});
    t += stage(i.attack, 256);
    c.push_back({t, 255});
    t += i.sustain < 255 ? stage(i.decay, 256 - i.sustain) : 0;
    c.push_back({t, i.sustain});
    t += sustain_ms;
    c.push_back({t, i.sustain});
    t += i.sustain > 0 ? stage(i.release, i.sustain + 1) : 0;
    c.push_back({t, 0});
    t += i.pause;
    c.push_back({t, 0});
    return c;
}

double filter_gain(const INSTRUMENT &i, double hz) {
    double c[5];
    filter_coefficients(i.filter, i.cutoff, i.resonance, c);
    std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / SAMPLES_PER_SECOND);
    std::complex<double> num = c[0] + c[1] * z + c[2] * z * z;
    std::complex<double> den = 1.0 + c[3] * z + c[4] * z * z;
    return std::abs(num / den);
}
