// The import of a large photograph-like picture at --fit=64x64 --dither (goal: under 50 ms for
// 2000 x 2000): the picture converted whole as a JPEG (a photograph's usual file) and as a PNG
// (decoding, scaling, dithering, text), and the part after the decoding alone (scaling,
// dithering and text from pixels in memory).
#include "bench/pixeltext/photo_picture.h"
#include "console/pixeltext/convert.h"
#include "console/pixeltext/fit.h"
#include "tests/support/jpeg_file.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int SIZE = 2000;

// Opaque, as a photograph's pixels are.
const std::vector<uint8_t> &picture_pixels() {
    static const std::vector<uint8_t> rgba = photo_pixels(SIZE, 8, 8, true);
    return rgba;
}

// The pictures and the text, in a scratch folder removed at the end.
struct FILES {
    std::string dir, picture, jpeg, text;
    ~FILES() {
        if (dir.empty()) return;
        for (const std::string *path : {&picture, &jpeg, &text}) unlink(path->c_str());
        rmdir(dir.c_str());
    }
};

const FILES &files() {
    static FILES f;
    if (!f.dir.empty()) return f;
    f.dir = make_scratch_folder("fit-bench");
    if (f.dir.empty()) abort();
    f.picture = f.dir + "/photo.png";
    f.jpeg = f.dir + "/photo.jpg";
    f.text = f.dir + "/photo.txt";
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < picture_pixels().size(); i += 4)
        rgb.insert(rgb.end(), picture_pixels().begin() + long(i), picture_pixels().begin() + long(i) + 3);
    if (!write_jpeg_file(f.jpeg, SIZE, SIZE, 3, JCS_RGB, 90, rgb.data())) abort();
    if (!write_png_file(f.picture, SIZE, SIZE, picture_pixels().data())) abort();
    return f;
}

void import(benchmark::State &state, const std::string &picture) {
    CONVERT_OPTIONS options = {64, 64, true};
    for (auto _ : state)
        if (convert_picture(picture.c_str(), files().text.c_str(), "photo", &options) !=
            CONVERT_OK)
            state.SkipWithError("conversion failed");
}

void BM_import_jpeg_fit_dither(benchmark::State &state) {
    import(state, files().jpeg);
}

void BM_import_png_fit_dither(benchmark::State &state) {
    import(state, files().picture);
}

void BM_fit_dither_text(benchmark::State &state) {
    // The decoded pixels as the reader delivers them: transparency 0 for opaque.
    std::vector<uint8_t> pixels = picture_pixels();
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    std::vector<uint8_t> fitted(64 * 64 * 4);
    FILE *out = fopen("/dev/null", "w");
    for (auto _ : state) {
        if (fit_pixels(pixels.data(), SIZE, SIZE, 64, 64, fitted.data()) != 0 ||
            write_image_text(out, "photo", 64, 64, fitted.data(), true) != 0)
            state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(fitted.data());
    }
    fclose(out);
}

BENCHMARK(BM_import_jpeg_fit_dither)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_import_png_fit_dither)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_fit_dither_text)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
