// Coverage-guided fuzzing of the wave converter's reader (clang's libFuzzer): any input is
// refused or read into a table that resamples and writes within its bounds.
#include "console/soundtext/wave.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static WAVE_TABLE wave;
    static FILE *sink = fopen("/dev/null", "w");
    static int file = memfd_create("wave", 0);
    if (file < 0 || !sink) abort();
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != ssize_t(size) ||
        lseek(file, 0, SEEK_SET) != 0)
        abort();
    if (read_wave_descriptor(file, &wave) != WAVE_OK) return 0;
    if (wave.frames < 0 || wave.frames > WAVE_MAX_FRAMES) abort();
    resample_wave(&wave);
    if (wave.samples != 1 << wave.exponent || wave.samples > WAVE_MAX_SAMPLES) abort();
    write_wave_text(sink, "fuzz", &wave);
    return 0;
}
