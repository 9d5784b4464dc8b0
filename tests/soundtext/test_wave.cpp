// The wave converter's reader and text on WAV files made by sox: frame counts, the kept channel,
// the picked and stretched samples (checked against sox's own decoding), the header rules and
// the exact declaration text.
#include "console/soundtext/wave.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint32_t little32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> 8 * i);
}

class Wave : public ::testing::Test {
  protected:
    SCRATCH scratch;
    const std::string &dir = scratch.dir;
    static WAVE_TABLE wave;

    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string path(const std::string &name) const { return scratch.path(name); }

    // A WAV file made by sox from `frames` frames of seeded noise, each channel its own.
    std::string make_wav(const std::string &name, int bits, int channels, int frames,
                         unsigned seed = 1) {
        std::mt19937 random(seed);
        std::vector<uint8_t> raw(size_t(frames) * channels * (bits / 8));
        for (uint8_t &b : raw) b = uint8_t(random());
        EXPECT_TRUE(write_bytes(path(name + ".raw"), raw));
        std::string out = path(name);
        int status =
            run_tool({"sox", "-t", "raw", "-r", "8000", "-e",
                      bits == 8 ? "unsigned-integer" : "signed-integer", "-b", std::to_string(bits),
                      "-c", std::to_string(channels), path(name + ".raw"), out});
        EXPECT_EQ(status, 0) << "sox could not write " << out;
        return out;
    }

    // The last channel of the file as sox decodes it, as signed 16-bit values.
    std::vector<int> sox_samples(const std::string &wav, int channels) {
        std::string raw = wav + ".s16";
        int status = run_tool({"sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", raw,
                               "remix", std::to_string(channels)});
        EXPECT_EQ(status, 0);
        std::vector<uint8_t> bytes = read_bytes(raw);
        std::vector<int> samples;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            samples.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
        return samples;
    }

    // What the waveform must be for these decoded samples: picked, then stretched so that the
    // smallest becomes 0 and the largest 65535 (a constant one is the zero line).
    static std::vector<int> expected_output(const std::vector<int> &samples) {
        int64_t n = int64_t(samples.size()), m = 1;
        while (m * 2 < n) m *= 2;
        std::vector<int64_t> picked;
        for (int64_t k = 0; k < m; k++) picked.push_back(n ? samples[size_t(k * n / m)] : 0);
        int64_t low = picked[0], high = picked[0];
        for (int64_t v : picked) low = std::min(low, v), high = std::max(high, v);
        std::vector<int> out;
        for (int64_t v : picked)
            out.push_back(high == low ? 32768 : int((v - low) * 65535 / (high - low)));
        return out;
    }

    std::string text_of(const char *name) {
        std::string file = path("out.txt");
        FILE *out = fopen(file.c_str(), "w");
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(write_wave_text(out, name, &wave), 0);
        fclose(out);
        std::vector<uint8_t> bytes = read_bytes(file);
        return std::string(bytes.begin(), bytes.end());
    }
};

WAVE_TABLE Wave::wave;

struct SHAPE {
    int bits, channels, frames, exponent;
};

// Frame counts around the powers of two, both depths, mono and stereo: the frame count read,
// the output size, and every output sample against sox's decoding of the kept channel.
TEST_F(Wave, SamplesMatchSoxDecodingOfTheLastChannel) {
    const SHAPE shapes[] = {
        {8, 1, 1000, 9},  {16, 1, 1000, 9},  {8, 2, 1000, 9},    {16, 2, 1000, 9},
        {16, 1, 1024, 9}, {16, 1, 1025, 10}, {16, 2, 65536, 15}, {8, 1, 65536, 15},
        {16, 1, 3, 1},    {8, 1, 4, 1},      {16, 1, 5, 2},      {16, 1, 2, 0},
    };
    unsigned seed = 7;
    for (const SHAPE &s : shapes) {
        SCOPED_TRACE(std::to_string(s.bits) + " bits, " + std::to_string(s.channels) +
                     " channels, " + std::to_string(s.frames) + " frames");
        std::string wav = make_wav("in.wav", s.bits, s.channels, s.frames, seed++);
        ASSERT_EQ(read_bytes(wav).size(), 44 + size_t(s.frames) * s.channels * s.bits / 8)
            << "sox wrote more than the canonical header";
        ASSERT_EQ(read_wave_file(wav.c_str(), &wave), WAVE_OK);
        EXPECT_EQ(wave.frames, s.frames);
        resample_wave(&wave);
        EXPECT_EQ(wave.exponent, s.exponent);
        ASSERT_EQ(wave.samples, 1 << s.exponent);
        std::vector<int> want = expected_output(sox_samples(wav, s.channels));
        ASSERT_EQ(int(want.size()), wave.samples);
        int wrong = 0;
        for (int k = 0; k < wave.samples; k++) wrong += wave.output[k] != want[size_t(k)];
        EXPECT_EQ(wrong, 0);
    }
}

// The whole text of a small file, byte for byte: line ends, columns, the single-byte accents.
TEST_F(Wave, DeclarationTextByteForByte) {
    const int16_t values[] = {-32768, 0, 32767, 100, -100};
    std::vector<uint8_t> raw;
    for (int16_t v : values) raw.push_back(uint8_t(v)), raw.push_back(uint8_t(uint16_t(v) >> 8));
    ASSERT_TRUE(write_bytes(path("five.raw"), raw));
    ASSERT_EQ(run_tool({"sox", "-t", "raw", "-r", "11025", "-e", "signed-integer", "-b", "16", "-c",
                        "1", path("five.raw"), path("five.wav")}),
              0);
    ASSERT_EQ(read_wave_file(path("five.wav").c_str(), &wave), WAVE_OK);
    resample_wave(&wave);
    EXPECT_EQ(text_of("c:\\sounds\\five.wav"),
              "\ndata c:\\sounds\\five.wav \n{\n"
              "       1 //   1 wavelengths (number of wave periods - change it if needed)\n"
              "       2 // 4 samples (= 2^2)\n"
              "   0   0 // -32768\n"
              "   0 128 //      0\n"
              " 255 255 //  32767\n"
              " 100 128 //    100\n"
              "}\n");
}

// A quiet recording is stretched to the full range just like a loud one, and a constant or
// empty one becomes the zero line.
TEST_F(Wave, StretchAndTheZeroLine) {
    std::string loud = path("loud.wav"), quiet = path("quiet.wav");
    ASSERT_EQ(run_tool({"sox", "-D", "-r", "8000", "-n", "-b", "16", "-c", "1", loud, "synth",
                        "1000s", "sine", "440"}),
              0);
    ASSERT_EQ(run_tool({"sox", loud, quiet, "vol", "0.01"}), 0);
    ASSERT_EQ(read_wave_file(quiet.c_str(), &wave), WAVE_OK);
    resample_wave(&wave);
    int low = 65535, high = 0;
    for (int k = 0; k < wave.samples; k++)
        low = std::min(low, int(wave.output[k])), high = std::max(high, int(wave.output[k]));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 65535);

    ASSERT_EQ(run_tool({"sox", "-D", "-r", "8000", "-n", "-b", "8", "-c", "1", path("flat.wav"),
                        "trim", "0", "100s"}),
              0);
    ASSERT_EQ(read_wave_file(path("flat.wav").c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 100);
    resample_wave(&wave);
    EXPECT_EQ(wave.samples, 64);
    for (int k = 0; k < wave.samples; k++) ASSERT_EQ(wave.output[k], 32768);

    std::vector<uint8_t> empty = read_bytes(path("flat.wav"));
    empty.resize(44);
    put32(empty, 4, 36);
    put32(empty, 40, 0);
    ASSERT_TRUE(write_bytes(path("empty.wav"), empty));
    ASSERT_EQ(read_wave_file(path("empty.wav").c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 0);
    resample_wave(&wave);
    EXPECT_EQ(text_of("e"), "\ndata e \n{\n"
                            "       1 //   1 wavelengths (number of wave periods - change it if "
                            "needed)\n"
                            "       0 // 1 samples (= 2^0)\n"
                            "   0 128 //      0\n"
                            "}\n");
}

// The frame count comes from the RIFF length where it fits the file: other chunks before the
// data then count as samples. Where it does not (0 or a huge value, as a program streaming
// the file writes, or a cut file), the data chunk's length counts, and where that does not
// fit either, the samples up to the end of the file.
TEST_F(Wave, FrameCountFromTheLengthThatFits) {
    std::vector<uint8_t> base = read_bytes(make_wav("base.wav", 16, 1, 1000));
    ASSERT_EQ(base.size(), 2044u);

    // A chunk "LIST" of 4 bytes inserted before the data: 12 more bytes, 6 more frames, and
    // the first frames are the bytes of the data chunk header that now lies at offset 44.
    std::vector<uint8_t> listed(base.begin(), base.begin() + 36);
    const uint8_t list[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    listed.insert(listed.end(), list, list + sizeof list);
    listed.insert(listed.end(), base.begin() + 36, base.end());
    put32(listed, 4, uint32_t(listed.size() - 8));
    ASSERT_TRUE(write_bytes(path("listed.wav"), listed));
    ASSERT_EQ(read_wave_file(path("listed.wav").c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 1006);
    EXPECT_EQ(wave.input[0], uint16_t(int16_t('b' << 8 | 'a') + 32768));
    EXPECT_EQ(wave.input[2], uint16_t(int16_t('a' << 8 | 'd') + 32768)); // "da" of "data"
    EXPECT_EQ(wave.input[6], uint16_t(int16_t(base[44] | base[45] << 8) + 32768));
    // Without a fitting RIFF length there is no data chunk at 36 to ask: up to the end.
    put32(listed, 4, 0xFFFFFFFF);
    ASSERT_TRUE(write_bytes(path("listed.wav"), listed));
    ASSERT_EQ(read_wave_file(path("listed.wav").c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 1006);

    const uint32_t AS_WRITTEN = 2000;
    struct CASE {
        uint32_t riff_length, data_length;
        size_t keep; // bytes of the file kept
        int result, frames;
    } cases[] = {
        {2036, AS_WRITTEN, 2044, WAVE_OK, 1000}, // as written
        {2035, AS_WRITTEN, 2044, WAVE_OK, 999},  // an odd length rounds down
        {137, AS_WRITTEN, 2044, WAVE_OK, 50},    // a shorter length reads less
        {36, AS_WRITTEN, 2044, WAVE_OK, 0},      // no frames
        {20, AS_WRITTEN, 2044, WAVE_OK, 1000},   // less than the header: the data length
        {0, AS_WRITTEN, 2044, WAVE_OK, 1000},    // streamed
        {0xFFFFFFFF, AS_WRITTEN, 2044, WAVE_OK, 1000},
        {0x80000000u, AS_WRITTEN, 2044, WAVE_OK, 1000},
        {2038, AS_WRITTEN, 2044, WAVE_OK, 1000},       // one frame more than the file holds
        {0xFFFFFFFF, 1000, 2044, WAVE_OK, 500},        // the data length may be shorter
        {0xFFFFFFFF, 0xFFFFFFFF, 2044, WAVE_OK, 1000}, // neither fits: up to the end
        {0, 0x7FFFF000, 1044, WAVE_OK, 500},
        {0, 0, 2044, WAVE_OK, 1000},                // 0 is as unknown as a huge length
        {2036, AS_WRITTEN, 2043, WAVE_OK, 999},     // cut inside the last sample: left out
        {2036, AS_WRITTEN, 44, WAVE_OK, 0},         // cut after the header
        {2036, AS_WRITTEN, 43, WAVE_BAD_FORMAT, 0}, // the header itself is cut
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE("RIFF length " + std::to_string(c.riff_length) + ", data length " +
                     std::to_string(c.data_length) + ", " + std::to_string(c.keep) + " bytes");
        std::vector<uint8_t> file(base.begin(), base.begin() + long(c.keep));
        if (c.keep >= 8) put32(file, 4, c.riff_length);
        if (c.keep >= 44) put32(file, 40, c.data_length);
        ASSERT_TRUE(write_bytes(path("case.wav"), file));
        EXPECT_EQ(read_wave_file(path("case.wav").c_str(), &wave), c.result);
        if (c.result == WAVE_OK) {
            EXPECT_EQ(wave.frames, c.frames);
            for (int f = 0; f < wave.frames; f++)
                ASSERT_EQ(wave.input[f],
                          uint16_t(int16_t(base[44 + 2 * f] | base[45 + 2 * f] << 8) + 32768))
                    << f;
        }
    }
}

// sox writing to a pipe cannot go back to put the lengths into the header: what it writes
// then converts whole, with the samples of the same sound written to a file.
TEST_F(Wave, FilesStreamedThroughAPipeConvertWhole) {
    const SHAPE shapes[] = {{16, 1, 1000, 9}, {8, 2, 777, 9}, {16, 2, 65536, 15}};
    for (const SHAPE &s : shapes) {
        SCOPED_TRACE(std::to_string(s.bits) + " bits, " + std::to_string(s.channels) +
                     " channels, " + std::to_string(s.frames) + " frames");
        // A synthesized sound has no length sox knows beforehand, unlike a file it converts.
        std::vector<std::string> sound = {"sox",
                                          "-D",
                                          "-r",
                                          "8000",
                                          "-n",
                                          "-b",
                                          std::to_string(s.bits),
                                          "-c",
                                          std::to_string(s.channels),
                                          "-e",
                                          s.bits == 8 ? "unsigned-integer" : "signed-integer",
                                          "-t",
                                          "wav",
                                          "OUT",
                                          "synth",
                                          std::to_string(s.frames) + "s",
                                          "sine",
                                          "300-3000"};
        std::string seekable = path("seekable.wav");
        sound[13] = seekable;
        ASSERT_EQ(run_tool(sound), 0);
        std::string fifo = path("pipe");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Both ends are open before sox starts, so that neither side waits for the other; once
        // sox has ended, closing the test's own writing end lets the reader see the end.
        int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(read_end, 0);
        int write_end = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(write_end, 0);
        ASSERT_EQ(fcntl(read_end, F_SETFL, 0), 0);
        std::vector<uint8_t> streamed;
        std::thread reader([&] {
            uint8_t buffer[65536];
            ssize_t n;
            while ((n = read(read_end, buffer, sizeof buffer)) > 0)
                streamed.insert(streamed.end(), buffer, buffer + n);
        });
        sound[13] = fifo;
        int status = run_tool(sound);
        close(write_end);
        reader.join();
        close(read_end);
        unlink(fifo.c_str());
        ASSERT_EQ(status, 0);
        ASSERT_GT(streamed.size(), 44u);
        // The fixture is what a stream holds: lengths that do not fit the file.
        ASSERT_GT(little32(streamed, 4), streamed.size() - 8);
        ASSERT_GT(little32(streamed, 40), streamed.size() - 44);
        ASSERT_TRUE(write_bytes(path("streamed.wav"), streamed));

        ASSERT_EQ(read_wave_file(seekable.c_str(), &wave), WAVE_OK);
        std::vector<uint16_t> want(wave.input, wave.input + wave.frames);
        ASSERT_EQ(read_wave_file(path("streamed.wav").c_str(), &wave), WAVE_OK);
        EXPECT_EQ(wave.frames, s.frames);
        EXPECT_EQ(std::vector<uint16_t>(wave.input, wave.input + wave.frames), want);
        resample_wave(&wave);
        EXPECT_EQ(wave.exponent, s.exponent);
    }
}

// 65536 frames are the most a file may hold; the size check comes after the sample was read.
TEST_F(Wave, SixtyFiveThousandFramesAtMost) {
    std::string most = make_wav("most.wav", 8, 2, 65536);
    ASSERT_EQ(read_wave_file(most.c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 65536);

    std::string over = make_wav("over.wav", 16, 1, 65537);
    EXPECT_EQ(read_wave_file(over.c_str(), &wave), WAVE_TOO_LONG);
    // Claiming one frame more than the file has: the data length, which fits, counts.
    std::vector<uint8_t> claimed = read_bytes(most);
    put32(claimed, 4, little32(claimed, 4) + 4);
    ASSERT_TRUE(write_bytes(path("claimed.wav"), claimed));
    EXPECT_EQ(read_wave_file(path("claimed.wav").c_str(), &wave), WAVE_OK);
    EXPECT_EQ(wave.frames, 65536);
    // One frame more than the most, and the file holds it.
    claimed.insert(claimed.end(), {1, 2, 3, 4});
    put32(claimed, 40, little32(claimed, 40) + 4);
    ASSERT_TRUE(write_bytes(path("claimed.wav"), claimed));
    EXPECT_EQ(read_wave_file(path("claimed.wav").c_str(), &wave), WAVE_TOO_LONG);

    const char *title, *button;
    char text[160];
    wave_error_box(WAVE_TOO_LONG, over.c_str(), &title, text, sizeof text, &button);
    EXPECT_STREQ(text, "wav must not exceed 65536 samples");
}

// Every header rule, in table order; sox's extended format chunks and non-PCM codes included.
TEST_F(Wave, HeaderRules) {
    struct SOX_CASE {
        std::vector<std::string> format;
    } sox_cases[] = {
        {{"-e", "floating-point", "-b", "32", "-c", "1"}}, // format chunk of 18 bytes, code 3
        {{"-e", "signed-integer", "-b", "16", "-c", "4"}}, // extensible format chunk
        {{"-e", "signed-integer", "-b", "24", "-c", "1"}}, // extensible format chunk
        {{"-e", "a-law", "-b", "8", "-c", "1"}},           // code 6
    };
    for (const SOX_CASE &c : sox_cases) {
        std::vector<std::string> args = {"sox", "-D", "-r", "8000", "-n"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.insert(args.end(), {path("x.wav"), "synth", "100s", "sine", "300"});
        ASSERT_EQ(run_tool(args), 0);
        EXPECT_EQ(read_wave_file(path("x.wav").c_str(), &wave), WAVE_BAD_FORMAT) << args[5];
    }

    std::vector<uint8_t> good = read_bytes(make_wav("good.wav", 16, 2, 100));
    struct PATCH {
        size_t at;
        std::vector<uint8_t> bytes;
        int result;
    } patches[] = {
        {0, {'R', 'I', 'F', 'X'}, WAVE_BAD_FORMAT},
        {8, {'A', 'V', 'I', ' '}, WAVE_BAD_FORMAT},
        {12, {'f', 'm', 't', '_'}, WAVE_BAD_FORMAT},
        {16, {18}, WAVE_BAD_FORMAT},
        {20, {3}, WAVE_BAD_FORMAT},
        {22, {0}, WAVE_BAD_FORMAT},
        {22, {3}, WAVE_BAD_FORMAT},
        {34, {12}, WAVE_BAD_FORMAT},
        {34, {8}, WAVE_OK},                  // 8 bits: the same bytes as twice as many samples
        {22, {1}, WAVE_OK},                  // mono
        {36, {'j', 'u', 'n', 'k'}, WAVE_OK}, // the data tag is not looked at
        {24, {0, 0, 0, 0}, WAVE_OK},         // nor the rate
    };
    for (const PATCH &p : patches) {
        std::vector<uint8_t> file = good;
        std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + long(p.at));
        ASSERT_TRUE(write_bytes(path("patched.wav"), file));
        EXPECT_EQ(read_wave_file(path("patched.wav").c_str(), &wave), p.result) << "at " << p.at;
    }
    EXPECT_EQ(read_wave_file(path("missing.wav").c_str(), &wave), WAVE_CANNOT_OPEN);
    EXPECT_EQ(read_wave_file(dir.c_str(), &wave), WAVE_BAD_FORMAT); // a folder reads nothing
}

// The messages of the reader's results: titles, texts with the path cut at 80 characters, and
// button labels.
TEST_F(Wave, Messages) {
    std::string long_path(100, 'p');
    EXPECT_EQ(read_wave_file(dir.c_str(), &wave), WAVE_BAD_FORMAT);
    EXPECT_STREQ(wave_format_problem(), "shorter than a WAV header");
    struct CASE {
        int code;
        const char *title, *text, *button;
    } cases[] = {
        {WAVE_CANNOT_OPEN, "Error", "cannot open file ", "continue"},
        {WAVE_BAD_FORMAT, "Error", " has bad WAV format", "continue"},
        {WAVE_CANNOT_SEEK, "error", "cannot seek in ", "continue"},
        {WAVE_CANNOT_READ, "Error", "cannot read from ", "continue"},
        {WAVE_CANNOT_CLOSE, "error", "cannot close ", "continue"},
        {WAVE_CANNOT_CREATE, "error", "cannot create txt file", " ok "},
    };
    for (const CASE &c : cases) {
        const char *title, *button;
        char text[160];
        wave_error_box(c.code, long_path.c_str(), &title, text, sizeof text, &button);
        EXPECT_STREQ(title, c.title);
        EXPECT_STREQ(button, c.button);
        std::string want = c.text;
        if (c.code == WAVE_BAD_FORMAT) // and what the last reading found wrong
            want = std::string(80, 'p') + want + ": " + wave_format_problem();
        else if (c.code != WAVE_CANNOT_CREATE)
            want += std::string(80, 'p');
        EXPECT_EQ(text, want);
    }
}

// A text that cannot be written in full is a failure, not a conversion.
TEST_F(Wave, WriteErrorIsReported) {
    ASSERT_EQ(read_wave_file(make_wav("w.wav", 16, 1, 4000).c_str(), &wave), WAVE_OK);
    resample_wave(&wave);
    FILE *full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    int written = write_wave_text(full, "w", &wave);
    int closed = fclose(full);
    EXPECT_TRUE(written != 0 || closed != 0);
}

} // namespace
