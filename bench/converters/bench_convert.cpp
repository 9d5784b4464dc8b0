// End-to-end conversion speed: a 248 x 248 PNG of many colours through pixeltext's reader,
// palette matching and text, and a 65536-frame stereo WAV file through soundtext's.
#include "console/pixeltext/convert.h"
#include "console/soundtext/wave.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>

namespace {

SCRATCH scratch("bench-convert");

void BM_pixeltext_248(benchmark::State &state) {
    std::string png = scratch.path("plasma.png"), text = scratch.path("image.txt");
    if (!file_exists(png) &&
        run_tool({"convert", "-size", "248x248", "-seed", "4", "plasma:", "PNG24:" + png}) != 0) {
        state.SkipWithError("ImageMagick could not make the picture");
        return;
    }
    for (auto _ : state)
        if (convert_picture(png.c_str(), text.c_str()) != CONVERT_OK) {
            state.SkipWithError("conversion failed");
            return;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * 248 * 248);
}
BENCHMARK(BM_pixeltext_248)->Unit(benchmark::kMillisecond);

void BM_soundtext_65536(benchmark::State &state) {
    std::string wav = scratch.path("long.wav"), text = scratch.path("wave.txt");
    if (!file_exists(wav) && run_tool({"sox", "-D", "-r", "44100", "-n", "-b", "16", "-c", "2", wav,
                                       "synth", "65536s", "sine", "440"}) != 0) {
        state.SkipWithError("sox could not make the sound");
        return;
    }
    static WAVE_TABLE wave;
    for (auto _ : state) {
        FILE *out = fopen(text.c_str(), "w");
        if (!out || read_wave_file(wav.c_str(), &wave) != WAVE_OK) {
            if (out) fclose(out);
            state.SkipWithError("conversion failed");
            return;
        }
        resample_wave(&wave);
        write_wave_text(out, "long.wav", &wave);
        fclose(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_soundtext_65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
