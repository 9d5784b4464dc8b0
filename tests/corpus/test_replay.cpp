// Replays the regression corpora: every input that a fuzz target kept or that once made one
// fail goes through the same entry point again, under whatever sanitizer this build uses. A
// crash, hang or sanitizer report fails the program; a failed oracle check fails the case.
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"

namespace {

// A surface is an entry point, or (entry null) the picture reader with one decoder; also_folder
// names another target's corpus that the entry point is fed as well.
struct SURFACE {
    const char *folder;
    int (*entry)(const uint8_t *data, size_t size);
    int decoder;
    const char *also_folder = nullptr;
};

// Test names and failure messages show the folder.
void PrintTo(const SURFACE &surface, std::ostream *out) {
    *out << surface.folder;
}

const SURFACE SURFACES[] = {
    {"inflate", fuzz_inflate, 0},
    {"loader", fuzz_loader, 0},
    {"disassembler", fuzz_disassembler, 0, "loader"},
    {"machine", fuzz_machine, 0},
    {"compiler", fuzz_compiler, 0},
    {"input_script", fuzz_input_script, 0},
#ifdef FUZZ_HAVE_PICTURE
    {"picture_tiff", nullptr, FUZZ_TIFF},
    {"picture_gif", nullptr, FUZZ_GIF},
    {"picture_bmp", nullptr, FUZZ_BMP},
    {"picture_jpeg", nullptr, FUZZ_JPEG},
    {"picture_png", nullptr, FUZZ_PNG},
    {"picture_pcx", nullptr, FUZZ_PCX},
    {"picture", nullptr, FUZZ_ANY},
    {"gif_record", fuzz_gif_record, 0},
#endif
#ifdef FUZZ_HAVE_WAVE
    {"wave", fuzz_wave, 0},
#endif
};

int feed(const SURFACE &surface, const uint8_t *data, size_t size) {
#ifdef FUZZ_HAVE_PICTURE
    if (!surface.entry) return fuzz_picture(surface.decoder, data, size);
#endif
    return surface.entry(data, size);
}

std::vector<std::string> files_of(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool read_file(const std::string &path, std::vector<uint8_t> *bytes) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

class Replay : public ::testing::TestWithParam<SURFACE> {};

TEST_P(Replay, EveryInputPasses) {
    // A few inputs keep the machine busy until the run's time bound: a short one keeps the
    // replay quick also under ThreadSanitizer; every regression input fails within it.
    fuzz_set_run_time_limit(250);
    std::string folder = std::string(CONSOLE_SOURCE_DIR) + "/tests/corpus/" + GetParam().folder;
    std::vector<std::string> files = files_of(folder);
    ASSERT_FALSE(files.empty()) << "no inputs in " << folder;
    if (GetParam().also_folder) {
        std::vector<std::string> more =
            files_of(std::string(CONSOLE_SOURCE_DIR) + "/tests/corpus/" + GetParam().also_folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    for (const std::string &path : files) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file(path, &bytes)) << path;
        // An empty vector has no data pointer; the fuzz targets get a valid one.
        static const uint8_t none = 0;
        EXPECT_EQ(0, feed(GetParam(), bytes.empty() ? &none : bytes.data(), bytes.size())) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpora, Replay, ::testing::ValuesIn(SURFACES),
                         [](const ::testing::TestParamInfo<SURFACE> &info) {
                             return std::string(info.param.folder);
                         });

} // namespace
