// Randomly damaged fixtures of every format: the reader must refuse them or deliver pixels, but
// never crash, read out of bounds or hang (run this under the sanitizers as well).
#include "console/lib/crc.h"
#include "tests/pixeltext/picture_support.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::vector<std::string> seed_files() {
    std::vector<std::string> paths;
    std::string dir = fixture_path("");
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name[0] != '.' && name.find(".pam") == std::string::npos)
                paths.push_back(dir + name);
        }
        closedir(d);
    }
    std::string suite = std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/pngsuite/";
    for (const char *name :
         {"basn0g01.png", "basi0g04.png", "basn2c16.png", "basi3p02.png", "basn3p08.png",
          "basi4a16.png", "basn6a08.png", "tbrn2c08.png", "tbbn3p08.png", "s01i3p01.png",
          "s35i3p04.png", "z09n2c08.png", "f04n2c08.png", "bgwn6a08.png"})
        paths.push_back(suite + name);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Reads every picture (at most 8) in pieces, at most a million pixels each; gives the code.
int read_bounded(const std::string &path) {
    PICTURE_STREAM *stream = nullptr;
    int result = open_picture(&stream, path.c_str());
    if (result) return result;
    static uint8_t buffer[4096 * 4];
    PICTURE_INFO info;
    get_picture_info(stream, &info);
    for (int n = 0; n < 8 && !result; n++) {
        int width, height;
        get_picture_size(stream, &width, &height);
        size_t total = size_t(width) * size_t(height);
        if (total > 1000000) total = 1000000;
        for (size_t done = 0; done < total && !result;) {
            size_t step = std::min<size_t>(total - done, 1 + (done * 7 + 13) % 4096);
            result = read_picture(stream, buffer, step * 4);
            done += step;
        }
        if (!result && next_picture(stream) != 0) break;
    }
    EXPECT_EQ(close_picture(&stream), 0);
    return result;
}

std::vector<uint8_t> mutate(const std::vector<uint8_t> &original, std::mt19937 &random) {
    std::vector<uint8_t> b = original;
    if (b.empty()) return b;
    int kind = int(random() % 6);
    size_t head = std::min<size_t>(b.size(), 160); // headers are where the lengths and counts are
    switch (kind) {
    case 0: // a few bytes anywhere
        for (int i = 0, n = 1 + int(random() % 8); i < n; i++)
            b[random() % b.size()] = uint8_t(random());
        break;
    case 1: // a few bytes of the header
        for (int i = 0, n = 1 + int(random() % 4); i < n; i++)
            b[random() % head] = uint8_t(random());
        break;
    case 2: // extreme values in the header
        for (int i = 0, n = 1 + int(random() % 3); i < n; i++)
            b[random() % head] = random() % 2 ? 0xFF : 0;
        break;
    case 3: // cut short
        b.resize(random() % b.size());
        break;
    case 4: { // a block repeated
        size_t at = random() % b.size(), n = std::min<size_t>(b.size() - at, 1 + random() % 64);
        std::vector<uint8_t> block(b.begin() + long(at), b.begin() + long(at + n));
        b.insert(b.begin() + long(random() % b.size()), block.begin(), block.end());
        break;
    }
    default: // bits flipped in the data
        for (int i = 0, n = 1 + int(random() % 16); i < n; i++)
            b[random() % b.size()] ^= uint8_t(1 << (random() % 8));
        break;
    }
    return b;
}

// Rewrites every chunk CRC of a PNG, so that damage reaches the header fields, the compressed
// data and the filters instead of stopping at the CRC test.
void fix_png_crcs(std::vector<uint8_t> *png) {
    std::vector<uint8_t> &b = *png;
    if (b.size() < 8 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return;
    for (size_t at = 8; at + 12 <= b.size();) {
        uint32_t length = uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
        if (length > b.size() - at - 12) break;
        uint32_t crc = crc_update(0, &b[at + 4], int(length + 4));
        for (int i = 0; i < 4; i++) b[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

TEST(Mutations, DamagedFilesNeverCrashOrHang) {
    SCRATCH scratch;
    // PICTURE_MUTATION_ROUNDS and PICTURE_MUTATION_SEED run a longer search by hand.
    const char *rounds_text = getenv("PICTURE_MUTATION_ROUNDS"),
               *seed_text = getenv("PICTURE_MUTATION_SEED");
    int rounds = rounds_text ? atoi(rounds_text) : 150;
    std::mt19937 random(seed_text ? unsigned(atol(seed_text)) : 20261222u);
    std::vector<std::string> seeds = seed_files();
    ASSERT_GT(seeds.size(), 40u);
    int refused = 0, delivered = 0;
    for (const std::string &seed : seeds) {
        std::vector<uint8_t> original = read_bytes(seed);
        for (int round = 0; round < rounds; round++) {
            std::vector<uint8_t> damaged = mutate(original, random);
            if (round % 2) fix_png_crcs(&damaged);
            std::string path = scratch.file("mutated", damaged);
            int result = read_bounded(path);
            EXPECT_LE(result, 0) << seed << " round " << round;
            (result ? refused : delivered)++;
        }
    }
    // Both outcomes occur: the mutations reach the decoders beyond their signature tests.
    EXPECT_GT(refused, 100);
    EXPECT_GT(delivered, 100);
}

} // namespace
