// Out of memory in the wave converter: a real WAV file read and its text written through the
// converters' output with each allocation failing in turn. A failure says so (ENOMEM, which
// soundtext reports as "cannot create FILE: Cannot allocate memory") and leaves the earlier
// text file as it was.
#include "console/lib/allocation.h"
#include "console/lib/converter_command.h"
#include "console/soundtext/wave.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

WAVE_TABLE wave;

// soundtext's steps: read, resample, write the text through the converters' output. 0, or
// the errno of the failure.
int convert_wave(const std::string &wav, const std::string &text) {
    if (read_wave_file(wav.c_str(), &wave) != WAVE_OK) return -1;
    resample_wave(&wave);
    CONVERTER_OUTPUT *output = nullptr;
    FILE *out = open_converter_output(text.c_str(), &output);
    if (out == nullptr) return errno;
    int written = write_wave_text(out, "w", &wave);
    if (close_converter_output(output, out, written == 0) != 0 || written != 0) return errno;
    return 0;
}

TEST(WaveOutOfMemory, ConversionFailsCleanlyAtEveryAllocation) {
    SCRATCH scratch("wave-out-of-memory");
    std::string wav = scratch.path("in.wav");
    ASSERT_EQ(run_tool({"sox", "-D", "-r", "8000", "-n", "-b", "16", "-c", "2", wav, "synth",
                        "3000s", "sine", "300-3000"}),
              0);
    std::string text = scratch.path("wave-conversion.txt");
    ASSERT_EQ(convert_wave(wav, text), 0);
    const std::string expected = read_file(text);
    int64_t allocations = fail_each_allocation([&] {
        write_file(text, "older");
        int result = convert_wave(wav, text);
        if (result == 0) {
            EXPECT_EQ(read_file(text), expected);
        } else {
            EXPECT_GT(allocations_failed(), 0);
            EXPECT_EQ(result, ENOMEM);
            EXPECT_EQ(read_file(text), "older");
        }
        EXPECT_EQ(folder_entries(scratch.dir),
                  (std::vector<std::string>{"in.wav", "wave-conversion.txt"}));
    });
    EXPECT_GE(allocations, 1); // the output's record
}

} // namespace
