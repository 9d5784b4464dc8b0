// soundtext: turns a PCM WAV file dropped onto it into a data declaration for the synthesizer's
// sampled waveform, written to wave-conversion.txt in the current directory and shown.
#include "console/soundtext/wave.h"
#include "console/win/process.h"
#include "console/win/viewer.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstdlib>

const char *const OUTPUT_NAME = "wave-conversion.txt";

namespace {

int fail(int code, const char *path) {
    const char *title, *button;
    char text[160];
    wave_error_box(code, path, &title, text, sizeof text, &button);
    message_box(title, text, button);
    return -1;
}

} // namespace

int program_main(int argc, char **argv) {
    if (argc != 2) {
        message_box("error", "parameter expected", " ok ");
        return -1;
    }
    static WAVE_TABLE wave;
    int result = read_wave_file(argv[1], &wave);
    if (result != WAVE_OK) return fail(result, argv[1]);
    resample_wave(&wave);
    FILE *out = fopen(OUTPUT_NAME, "w");
    if (!out) return fail(WAVE_CANNOT_CREATE, argv[1]);
    // A text that could not be written in full is not reported as a conversion.
    int written = write_wave_text(out, argv[1], &wave);
    if (fclose(out) != 0 || written != 0) return fail(WAVE_CANNOT_CREATE, argv[1]);
    // Where the text went, for callers that do not see the viewer.
    char *full = realpath(OUTPUT_NAME, nullptr);
    printf("%s\n", full ? full : OUTPUT_NAME);
    fflush(stdout);
    show_text_file(full ? full : OUTPUT_NAME);
    free(full);
    return 0;
}
