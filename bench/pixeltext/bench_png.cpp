// PNG decoding speed of the picture reader beside libpng on one 4096 x 4096 RGBA picture; the
// ratio (libpng time / reader time, goal at least 0.5) is printed after the runs.
#include "bench/pixeltext/photo_picture.h"
#include "console/pixeltext/picture.h"
#include "tests/support/scratch.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int SIZE = 4096;

// A photograph-like picture with a little transparency.
const std::string &picture_file() {
    // Kept across calls, so both benchmarks decode the same file and main can ask for its path
    // again to delete it.
    static std::string path;
    if (!path.empty()) return path;
    std::string dir = make_scratch_folder("pictures-bench");
    if (dir.empty()) abort();
    path = dir + "/big.png";
    // With step 16, red and green climb from 0 to 255 across 4096 pixels, and noise of 0 to 3 may
    // wrap past 255; alpha stays within 249 to 255.
    if (!write_png_file(path, SIZE, SIZE, photo_pixels(SIZE, 16, 4, false).data())) abort();
    return path;
}

// Each iteration overwrites its figure, so the last one remains; 0 means that benchmark did not
// run.
double reader_seconds = 0, libpng_seconds = 0;

void BM_reader_png(benchmark::State &state) {
    const std::string &path = picture_file();
    // 67108864 bytes, allocated and zeroed before the timed loop so that neither cost is measured.
    std::vector<uint8_t> buffer(size_t(SIZE) * SIZE * 4);
    for (auto _ : state) {
        // The span covers opening, decoding and closing, as in the libpng run.
        auto start = std::chrono::steady_clock::now();
        PICTURE_STREAM *stream = nullptr;
        if (open_picture(&stream, path.c_str()) ||
            read_picture(stream, buffer.data(), buffer.size()))
            state.SkipWithError("reader failed");
        close_picture(&stream);
        reader_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(buffer.data());
    }
    // The rate counts decoded pixel bytes, not the size of the compressed file.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

void BM_libpng(benchmark::State &state) {
    const std::string &path = picture_file();
    std::vector<uint8_t> buffer(size_t(SIZE) * SIZE * 4);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
            state.SkipWithError("libpng failed");
        // Set after the header is read, because that call fills in the file's own format; a row
        // stride of 0 below means tightly packed rows.
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr))
            state.SkipWithError("libpng failed");
        png_image_free(&image);
        libpng_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

BENCHMARK(BM_reader_png)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_libpng)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Above 1 the reader is the faster: 0.2 s beside libpng's 0.3 s gives 1.50.
    if (reader_seconds > 0 && libpng_seconds > 0)
        printf("speed ratio reader/libpng: %.2f (goal >= 0.5; last run %.3f s beside %.3f s)\n",
               libpng_seconds / reader_seconds, reader_seconds, libpng_seconds);
    // If a filter skipped both benchmarks, this call first creates the picture. The file goes
    // before its folder, since rmdir needs an empty one.
    const std::string &path = picture_file();
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
    return 0;
}
