// `instrument` end to end: `run --headless --fast -wav=` of a program that sets a voice from an
// instrument block and of one that makes the seven calls it stands for write the same WAV
// bytes, for every waveform and filter; bad blocks stop the run with the documented errors.
#include "tests/run/runtime/sound_block_cases.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

class SoundBlocks : public ::testing::Test {
  protected:
    std::string dir;
    int serial = 0;

    void SetUp() override {
        ASSERT_EQ(access(RUN.c_str(), X_OK), 0) << RUN << " is not built";
        dir = make_scratch_folder("sound-blocks");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(remove_folder(dir)); }

    // Runs source headless and fast, with a fixed random sequence for the noise; gives the
    // run's result and the recording in *wav (empty when nothing was heard).
    PROGRAM_RESULT record(const std::string &source, std::string *wav) {
        std::string name = dir + "/app" + std::to_string(serial++);
        write_file(name + ".txt", source);
        PROGRAM_RESULT r = run_program(
            {RUN, "--headless", "--fast", "--seed=7", name + ".txt", "-wav=" + name + ".wav"});
        *wav = read_file(name + ".wav");
        return r;
    }
};

// Both programs take the same instructions up to the note: one sets voice 1 by the block and
// makes the calls on voice 4, the other the other way round, and voice 4 never plays. The
// note starts from frequency 0, which sets the phases to 0 whenever the settings were made.
std::string instrument_program(const INSTRUMENT_CASE &c, bool by_block) {
    std::string setup = by_block ? "instrument(1, sound); " + explicit_calls(4, c)
                                 : explicit_calls(1, c) + "instrument(4, sound); ";
    return "data sound { " + instrument_bytes(c) + "}\nproc main() { duration(1, 150); " + setup +
           "play(1); freq(1, 1845); sleep(450); midi(1, 64, 12); sleep(400); midi(1, 40, 4); "
           "sleep(300); }\n";
}

TEST_F(SoundBlocks, InstrumentRecordsAsItsCalls) {
    for (const INSTRUMENT_CASE &c : INSTRUMENT_CASES) {
        SCOPED_TRACE(c.what);
        std::string by_block, by_calls;
        PROGRAM_RESULT a = record(instrument_program(c, true), &by_block);
        PROGRAM_RESULT b = record(instrument_program(c, false), &by_calls);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_GT(by_block.size(), 44u + 2 * 44100); // more than a second was heard
        EXPECT_TRUE(by_block == by_calls);
    }
}

// The noise differs from one seed to the next, so the equality above means something for it.
TEST_F(SoundBlocks, NoiseFollowsTheSeed) {
    std::string source = instrument_program(INSTRUMENT_CASES[3], true), first, second;
    ASSERT_EQ(record(source, &first).status, 0);
    write_file(dir + "/noise.txt", source);
    PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", "--seed=8", dir + "/noise.txt",
                                    "-wav=" + dir + "/noise.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    second = read_file(dir + "/noise.wav");
    EXPECT_EQ(first.size(), second.size());
    EXPECT_FALSE(first == second);
}

TEST_F(SoundBlocks, BadBlocksStopWithTheirErrors) {
    struct CASE {
        std::string data, call, error;
    };
    INSTRUMENT_CASE wave = INSTRUMENT_CASES[0], filter = wave, resonance = wave;
    wave.wave = 6;
    filter.filter = 5;
    resonance.resonance = -51;
    const std::string song = "60 4 255 0 ";
    const CASE cases[] = {
        {instrument_bytes(wave), "instrument(1, b)", "(bad argument) code -5"},
        {instrument_bytes(filter), "instrument(2, b)", "(bad argument) code -5"},
        {instrument_bytes(resonance), "instrument(3, b)", "(bad argument) code -5"},
        {instrument_bytes(INSTRUMENT_CASES[0]), "instrument(0, b)", "(bad argument) code -5"},
        {instrument_bytes(INSTRUMENT_CASES[0]), "instrument(1, -21)",
         "(array index out of range) code -1"},
        {"5 " + instrument_bytes(INSTRUMENT_CASES[0]) + song, "music(b)", "(bad argument) code -5"},
        {"2 " + instrument_bytes(INSTRUMENT_CASES[0]) + song + instrument_bytes(resonance) + song,
         "music(b)", "(bad argument) code -5"},
        {"1", "music(-1)", "(array index out of range) code -1"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.call);
        std::string wav;
        PROGRAM_RESULT r =
            record("data b { " + c.data + "}\nproc main() { " + c.call + "; }\n", &wav);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

} // namespace
