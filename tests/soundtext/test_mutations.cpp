// Damaged WAV files never crash or hang the wave converter's reader: seeded mutations of files
// made by sox (flipped bytes, header fields set to extremes, cuts) read from memory files.
#include "console/soundtext/wave.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A WAV file of sox's making, as bytes.
std::vector<uint8_t> sox_wav(const SCRATCH &scratch, const std::vector<std::string> &format,
                             const std::string &frames) {
    std::vector<std::string> args = {"sox", "-D", "-r", "8000", "-n"};
    args.insert(args.end(), format.begin(), format.end());
    args.insert(args.end(), {scratch.path("seed.wav"), "synth", frames, "sine", "300"});
    if (run_tool(args) != 0) return {};
    return read_bytes(scratch.path("seed.wav"));
}

void mutate(std::vector<uint8_t> &file, std::mt19937 &random) {
    int kind = int(random() % 5);
    if (kind == 0 && !file.empty()) { // flip a few bytes anywhere
        for (int i = 0, n = 1 + int(random() % 8); i < n; i++)
            file[random() % file.size()] ^= uint8_t(1 + random() % 255);
    } else if (kind == 1 && file.size() >= 44) { // a header field set to an extreme
        static const uint32_t extremes[] = {
            0, 1, 2, 8, 16, 36, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFF, 65536 * 4 + 36};
        size_t at = (random() % 11) * 4;
        uint32_t v = extremes[random() % 10];
        int width = random() % 2 ? 2 : 4;
        for (int i = 0; i < width && at + size_t(i) < 44; i++)
            file[at + size_t(i)] = uint8_t(v >> 8 * i);
    } else if (kind == 2) { // cut anywhere
        file.resize(file.empty() ? 0 : random() % file.size());
    } else if (kind == 3 && file.size() > 40) { // a large RIFF length with a valid header
        uint32_t v = uint32_t(random());
        for (int i = 0; i < 4; i++) file[4 + size_t(i)] = uint8_t(v >> 8 * i);
    } else { // trailing garbage
        for (int i = 0, n = int(random() % 64); i < n; i++) file.push_back(uint8_t(random()));
    }
}

TEST(WaveMutations, DamagedFilesAreRefusedOrRead) {
    SCRATCH scratch;
    ASSERT_FALSE(scratch.dir.empty());
    std::vector<std::vector<uint8_t>> seeds = {
        sox_wav(scratch, {"-b", "16", "-c", "1"}, "1000s"),
        sox_wav(scratch, {"-b", "8", "-c", "2"}, "300s"),
        sox_wav(scratch, {"-b", "16", "-c", "2"}, "65536s"),
        sox_wav(scratch, {"-e", "floating-point", "-b", "32", "-c", "1"}, "50s"),
    };
    for (const std::vector<uint8_t> &s : seeds) ASSERT_GT(s.size(), 44u);

    int file = memfd_create("wave", 0);
    ASSERT_GE(file, 0);
    static WAVE_TABLE wave;
    FILE *sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    std::mt19937 random(20261222);
    int accepted = 0;
    for (int round = 0; round < 1500; round++) {
        size_t which = round % 10 == 9 ? 2 : random() % 4 == 0 ? 3 : random() % 2;
        std::vector<uint8_t> bytes = seeds[which];
        for (int i = 0, n = 1 + int(random() % 3); i < n; i++) mutate(bytes, random);
        ASSERT_EQ(ftruncate(file, 0), 0);
        ASSERT_EQ(pwrite(file, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
        int result = read_wave_descriptor(file, &wave);
        ASSERT_TRUE(result == WAVE_OK || result == WAVE_BAD_FORMAT || result == WAVE_CANNOT_READ ||
                    result == WAVE_TOO_LONG)
            << "round " << round << ": " << result;
        if (result != WAVE_OK) continue;
        accepted++;
        ASSERT_GE(wave.frames, 0);
        ASSERT_LE(wave.frames, WAVE_MAX_FRAMES);
        ASSERT_LE(int64_t(wave.frames), int64_t(bytes.size()) - 44); // never more than was there
        resample_wave(&wave);
        ASSERT_GE(wave.samples, 1);
        ASSERT_LE(wave.samples, WAVE_MAX_SAMPLES);
        ASSERT_EQ(write_wave_text(sink, "m", &wave), 0);
    }
    EXPECT_GT(accepted, 100); // the mutations also reach the sample reading
    fclose(sink);
    close(file);
}

} // namespace
