// End-to-end conversion speed: a 248 x 248 PNG of many colours through pixeltext's reader,
// palette matching and text, and a 65536-frame stereo WAV file through soundtext's; palette
// matching alone over a 2000 x 2000 true-colour picture, exhaustive beside the matcher.
#include "console/pixeltext/convert.h"
#include "console/pixeltext/picture.h"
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

// The decoded pixels of a 2000 x 2000 plasma picture (smooth gradients and noise, millions of
// colours, as in a photograph); empty when it cannot be made.
const std::vector<uint8_t> &plasma_2000() {
    static std::vector<uint8_t> pixels;
    if (!pixels.empty()) return pixels;
    std::string png = scratch.path("plasma2000.png");
    PICTURE_STREAM *stream = nullptr;
    if ((file_exists(png) || run_tool({"convert", "-size", "2000x2000", "-seed", "4",
                                       "plasma:", "PNG24:" + png}) == 0) &&
        open_picture(&stream, png.c_str()) == 0) {
        pixels.resize(size_t(2000) * 2000 * 4);
        if (read_picture(stream, pixels.data(), pixels.size()) != 0) pixels.clear();
        close_picture(&stream);
    }
    return pixels;
}

// Argument 0: the exhaustive search; 1: a fresh matcher each round (finding the cubes' entries
// counts).
void BM_match_2000(benchmark::State &state) {
    const std::vector<uint8_t> &pixels = plasma_2000();
    if (pixels.empty()) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state) {
        PALETTE_MATCHER *matcher = state.range(0) ? new_palette_matcher() : nullptr;
        unsigned sum = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            sum += unsigned(
                matcher ? matched_palette_index(matcher, pixels[i], pixels[i + 1], pixels[i + 2])
                        : nearest_palette_index(pixels[i], pixels[i + 1], pixels[i + 2]));
        benchmark::DoNotOptimize(sum);
        free_palette_matcher(matcher);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2000 * 2000);
}
BENCHMARK(BM_match_2000)->ArgName("matcher")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
