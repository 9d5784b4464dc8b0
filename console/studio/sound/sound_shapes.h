// What the sound editor draws of an instrument, computed from the synthesizer's own rules: one
// period of the waveform, the envelope as a line of (time, level) corners, and the filter's
// gain at a frequency from the coefficients the synthesizer filters with.
#pragma once
#include <cstdint>
#include <vector>

#include "console/run/runtime/sound_blocks.h"

// count values of one period of the waveform, -32768..32767 (noise: a fixed random run;
// silent: zeros).
std::vector<int> waveform_period(const INSTRUMENT &i, int count);

struct ENVELOPE_POINT {
    double ms;
    int level; // 0..255
};
// The corners of a note's envelope with a sustain of sustain_ms: start, attack top, decay end,
// sustain end, release end, pause end.
std::vector<ENVELOPE_POINT> envelope_corners(const INSTRUMENT &i, double sustain_ms);

// The filter's gain (1 = unchanged) at hz.
double filter_gain(const INSTRUMENT &i, double hz);
