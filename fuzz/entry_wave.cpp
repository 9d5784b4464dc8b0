// The wave converter's reading, resampling and text writing on fuzzer bytes, with the checks
// that hold for every accepted file: power-of-two output, stretched to the full range.
#include "fuzz/fuzz_entries.h"

#include <cstdio>
#include <cstdlib>

#include "console/soundtext/wave.h"

int fuzz_wave(const uint8_t *data, size_t size) {
    const char *path = fuzz_scratch_file("in.wav", data, size);
    if (!path) return 0;
    static WAVE_TABLE wave;
    int r = read_wave_file(path, &wave);
    if (r != WAVE_OK) return (r < WAVE_CANNOT_CREATE || r > 0) ? 1 : 0;
    if (wave.frames < 0 || wave.frames > WAVE_MAX_FRAMES) return 2;
    resample_wave(&wave);
    if (wave.exponent < 0 || wave.exponent > 15 || wave.samples != 1 << wave.exponent) return 3;
    if (wave.frames > 2 && (wave.samples >= wave.frames || 2 * wave.samples < wave.frames))
        return 4;
    int low = 65536, high = -1;
    for (int k = 0; k < wave.samples; k++) {
        if (wave.output[k] < low) low = wave.output[k];
        if (wave.output[k] > high) high = wave.output[k];
    }
    if (!(low == 0 && high == 65535) && !(low == 32768 && high == 32768)) return 6;
    static FILE *sink = fopen("/dev/null", "w");
    if (!sink || write_wave_text(sink, path, &wave) != 0) return 5;
    return 0;
}
