// Compile speed of a large generated source (about 2 MB): many routines with loops, arrays,
// strings and built-in calls, and image and data declarations as the converters write them.
#include "console/run/compiler/compiler.h"
#include "tests/support/scratch.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Each round adds one image, one wave and eight func/proc pairs, all named after routine, so no
// name repeats. The size is tested only between rounds, so the result runs past target by up to
// one round plus main. A target no longer than the opening var line would skip the loop and leave
// main calling undefined routines.
std::string generated_source(size_t target) {
    std::string text = "var total, table[255], names$[15];\n";
    char line[512];
    int routine = 0;
    // A fixed seed gives the same text on every run, so timings compare like with like.
    unsigned seed = 1;
    while (text.size() < target) {
        // An image of 32 x 32 pixels of 256 colours, rows as the image converter writes them.
        snprintf(line, sizeof line, "\nimage picture%d (32 * 32, 256 colors)\n{\n", routine);
        text += line;
        for (int y = 0; y < 32; y++) {
            text += "  \"";
            for (int x = 0; x < 32; x++) {
                // Unsigned arithmetic wraps by definition. The first step gives 1103527590;
                // shifted right by 16 that is 16838, and 16838 % 207 + 1 = 72, written as 48.
                // Pixels thus run from 01 to CF, never 00.
                seed = seed * 1103515245 + 12345;
                snprintf(line, sizeof line, "%02X", (seed >> 16) % 0xCF + 1);
                text += line;
            }
            text += "\"\n";
        }
        text += "}\n\n\n";
        // A waveform of 256 samples as the wave converter writes it.
        snprintf(line, sizeof line, "\ndata wave%d \n{\n", routine);
        text += line;
        text += "       1 //   1 wavelengths\n       8 // 256 samples (= 2^8)\n";
        for (int i = 0; i < 256; i++) {
            seed = seed * 1103515245 + 12345;
            int v = (int)((seed >> 8) & 0xffff);
            // Low byte first, then high byte, then the sample centred on zero: v = 40000 gives 64,
            // 156 and 7232.
            snprintf(line, sizeof line, " %3d %3d // %6d\n", v % 256, v / 256, v - 32768);
            text += line;
        }
        text += "}\n";
        // Routines that use them.
        for (int r = 0; r < 8; r++) {
            // The arguments must follow the placeholders in order. One pair comes to about 460
            // characters; snprintf would silently cut anything past 511 and leave broken source.
            snprintf(line, sizeof line,
                     "func step%d_%d(a, b) {\n"
                     "  var i, sum;\n"
                     "  for (i = 0; i < 16; i++) {\n"
                     "    sum += table[(a + i) %% 256] * b - i / 3;\n"
                     "    if (sum > 100000 && b != 0) { sum = sum %% 977; } else { sum -= 1; }\n"
                     "  }\n"
                     "  while (sum < 0) { sum += 17; if (sum == 5) break; }\n"
                     "  return sum + peek(picture%d + i) + wave%d;\n"
                     "}\n"
                     "proc show%d_%d(t$) {\n"
                     "  names$[%d] = left$(t$, 4) + \"item %d\" + str$(total);\n"
                     "  at(1, 2); ink(%d); print(names$[%d]); nl();\n"
                     "  sprite_image(%d, picture%d); wave(1, wave%d);\n"
                     "}\n",
                     routine, r, routine, routine, routine, r, r, routine * 8 + r, r + 1, r, r,
                     routine, routine);
            text += line;
        }
        routine++;
    }
    text += "proc main() {\n  total = step0_0(1, 2);\n  show0_0(\"start\");\n}\n";
    return text;
}

struct SOURCE_FILE {
    std::string folder;
    std::string path;
    size_t size = 0;
    SOURCE_FILE() {
        folder = make_scratch_folder("bench-compile");
        // Without a folder the path would become /big.txt in the root directory.
        if (folder.empty()) abort();
        path = folder + "/big.txt";
        std::string text = generated_source(2 << 20);
        size = text.size();
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ~SOURCE_FILE() {
        // The file goes first, because rmdir removes only an empty folder.
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

void BM_CompileLargeSource(benchmark::State &state) {
    // Static, so the file is written once, before timing starts, and shared by repeated calls of
    // this function.
    static SOURCE_FILE source;
    for (auto _ : state) {
        uint8_t *image = nullptr;
        int image_size = 0;
        if (compile_to_image(source.path.c_str(), &image, &image_size) != 0) {
            state.SkipWithError(compile_error.message);
            break;
        }
        benchmark::DoNotOptimize(image);
        free(image);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)source.size);
}

BENCHMARK(BM_CompileLargeSource)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
