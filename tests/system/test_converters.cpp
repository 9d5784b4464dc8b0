// The two converters as the user starts them: every message (on standard error when no display
// can be opened), the file each writes and prints, and their declarations compiled and run by
// `run`: the picture as a sprite in a screenshot, the wave played into a WAV recording.
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string PIXELTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/pixeltext/pixeltext";
const std::string SOUNDTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/soundtext/soundtext";
const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

class Converters : public ::testing::Test {
  protected:
    SCRATCH scratch;
    const std::string &dir = scratch.dir;

    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string path(const std::string &name) const { return scratch.path(name); }

    // Runs a converter headless in the scratch folder.
    PROGRAM_RESULT convert(const std::string &program, const std::vector<std::string> &args,
                           const std::string &input = "") {
        if (access(program.c_str(), X_OK) != 0) return {};
        std::vector<std::string> all = {program, "--headless"};
        all.insert(all.end(), args.begin(), args.end());
        PROGRAM_RUN how;
        how.directory = dir;
        how.display = false;
        how.input = input;
        return run_program(all, how);
    }

    std::string sox_wav(const std::string &name, const std::vector<std::string> &effect,
                        const std::vector<std::string> &format = {"-b", "16", "-c", "1"}) {
        std::vector<std::string> args = {"sox", "-D", "-r", "8000", "-n"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(path(name));
        args.insert(args.end(), effect.begin(), effect.end());
        EXPECT_EQ(run_tool(args), 0);
        return path(name);
    }
};

struct MESSAGE_CASE {
    std::string what;
    std::vector<std::string> args; // {} for none; "@x" is the scratch path of x
    std::string setup;             // a file the case needs (see prepare)
    std::string message;           // title: text on standard error; "@" as above
};

// Every message of soundtext, with its title, and no text file left behind where none was
// begun.
TEST_F(Converters, SoundtextMessages) {
    if (access(SOUNDTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "soundtext is not built";
    std::string good = sox_wav("good.wav", {"synth", "1000s", "sine", "300"});
    std::string wav = read_file(good);
    ASSERT_TRUE(write_file(path("cut.wav"), wav.substr(0, wav.size() - 1)));
    ASSERT_TRUE(write_file(path("text.wav"), "This is not a sound file, but it is long enough.\n"));
    sox_wav("long.wav", {"synth", "65537s", "sine", "300"});
    std::string long_name = std::string(90, 'n') + ".wav";
    std::string shown = (dir + "/" + long_name).substr(0, 80);

    struct CASE {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "error: parameter expected"},
        {{good, good}, "error: parameter expected"},
        {{path("missing.wav")}, "Error: cannot open file " + path("missing.wav")},
        {{path("text.wav")}, "Error: " + path("text.wav") + " has bad WAV format"},
        {{path("long.wav")}, "Error: wav must not exceed 65536 samples"},
        {{path(long_name)}, "Error: cannot open file " + shown},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.message);
        PROGRAM_RESULT r = convert(SOUNDTEXT, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(path("wave-conversion.txt")));
    }

    // A file cut short, or one whose header lengths a streaming program could not know
    // (written as 0xFFFFFFFF or 0), converts whole: 999 and 1000 frames keep 512 samples.
    std::string streamed = wav;
    streamed.replace(4, 4, "\xFF\xFF\xFF\xFF");
    ASSERT_TRUE(write_file(path("streamed.wav"), streamed));
    streamed.replace(4, 4, std::string(4, '\0'));
    streamed.replace(40, 4, std::string(4, '\0'));
    ASSERT_TRUE(write_file(path("zero.wav"), streamed));
    for (const char *name : {"cut.wav", "streamed.wav", "zero.wav"}) {
        PROGRAM_RESULT r = convert(SOUNDTEXT, {path(name)});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_NE(read_file(path("wave-conversion.txt")).find("       9 // 512 samples (= 2^9)\n"),
                  std::string::npos)
            << name;
        ASSERT_EQ(unlink(path("wave-conversion.txt").c_str()), 0);
    }

    // A pipe cannot be positioned: the header is read from it, the seek fails.
    PROGRAM_RESULT piped = convert(SOUNDTEXT, {"/dev/stdin"}, wav.substr(0, 100));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "error: cannot seek in /dev/stdin\n");

    // The text file cannot be made, or not written in full.
    ASSERT_EQ(mkdir(path("wave-conversion.txt").c_str(), 0755), 0);
    PROGRAM_RESULT blocked = convert(SOUNDTEXT, {good});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "error: cannot create txt file\n");
    ASSERT_EQ(rmdir(path("wave-conversion.txt").c_str()), 0);
    if (file_exists("/dev/full")) {
        ASSERT_EQ(symlink("/dev/full", path("wave-conversion.txt").c_str()), 0);
        PROGRAM_RESULT full = convert(SOUNDTEXT, {good});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "error: cannot create txt file\n");
        EXPECT_EQ(full.out, "");
        ASSERT_EQ(unlink(path("wave-conversion.txt").c_str()), 0);
    }
}

// A conversion prints the full path of the text it wrote and nothing else.
TEST_F(Converters, SoundtextWritesAndPrintsItsText) {
    if (access(SOUNDTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "soundtext is not built";
    std::string good = sox_wav("good.wav", {"synth", "1000s", "sine", "300"});
    PROGRAM_RESULT r = convert(SOUNDTEXT, {"good.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    char *real = realpath(dir.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(r.out, std::string(real) + "/wave-conversion.txt\n");
    free(real);
    std::string text = read_file(path("wave-conversion.txt"));
    EXPECT_EQ(text.substr(0, 19), "\ndata good.wav \n{\n ");
    EXPECT_NE(text.find("       9 // 512 samples (= 2^9)\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
}

// A GIF that declares a frame of 65535 x 65535 pixels with almost no data.
std::string huge_gif() {
    const uint8_t bytes[] = {'G',  'I',  'F',  '8',  '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0,
                             0,    0,    0,    0,    255, 255, 255,  0x2C, 0,    0,    0,    0,
                             0xFF, 0xFF, 0xFF, 0xFF, 0,   2,   2,    0x4C, 0x01, 0,    0x3B};
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// Every message of pixeltext; no text file where no reader accepted the file.
TEST_F(Converters, PixeltextMessages) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "pixeltext is not built";
    ASSERT_EQ(run_tool({"convert", "-size", "40x30", "xc:", "+noise", "Random", path("n.bmp")}), 0);
    std::string bmp = read_file(path("n.bmp"));
    ASSERT_TRUE(write_file(path("cut.bmp"), bmp.substr(0, bmp.size() / 2)));
    ASSERT_TRUE(write_file(path("huge.gif"), huge_gif()));
    ASSERT_TRUE(write_file(path("notes.txt"), std::string(300, 'x')));

    struct CASE {
        std::vector<std::string> args;
        std::string message;
        bool text_made;
    } cases[] = {
        {{}, "error: parameter expected", false},
        {{path("n.bmp"), path("n.bmp")}, "error: parameter expected", false},
        {{path("missing.png")}, "error: cannot open image", false},
        {{path("notes.txt")}, "error: cannot open image", false},
        {{path("huge.gif")}, "error: image is too large", true},
        {{path("cut.bmp")}, "error: cannot read file", true},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.message);
        PROGRAM_RESULT r = convert(PIXELTEXT, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_exists(path("image-conversion.txt")), c.text_made);
        unlink(path("image-conversion.txt").c_str());
    }
    ASSERT_EQ(mkdir(path("image-conversion.txt").c_str(), 0755), 0);
    PROGRAM_RESULT blocked = convert(PIXELTEXT, {path("n.bmp")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "error: cannot create txt file\n");
}

// The rows of a 16 x 13 image holding every colour index once: index 16 j + i at (i, j), the
// transparent index 0 first.
std::string all_indexes_rows() {
    std::string rows;
    for (int j = 0; j < 13; j++) {
        rows += "  \"";
        for (int i = 0; i < 16; i++) {
            char pair[3];
            snprintf(pair, sizeof pair, "%02X", 16 * j + i);
            rows += j == 0 && i == 0 ? "  " : pair;
        }
        rows += "\"\n";
    }
    return rows;
}

// Compiles and runs an application headless for a few frames; what the screen showed last.
RGB_PICTURE run_and_shoot(const SCRATCH &scratch, const std::string &source) {
    RGB_PICTURE shot;
    std::string app = scratch.path("app.txt"), png = scratch.path("shot.png");
    EXPECT_TRUE(write_file(app, source));
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT ran =
        run_program({RUN, "--headless", "--fast", "--frames=3", "--screenshot=" + png, app}, how);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(read_png(png, &shot));
    return shot;
}

const char *const SHOW_SPRITE = "proc main() {\n"
                                "  screen(320, 200);\n"
                                "  sprite_image(0, pic);\n"
                                "  sprite_pos(0, 10, 20);\n"
                                "  sprite_on(0, 1);\n"
                                "  while (1) sync();\n"
                                "}\n";

// Round trip of a picture: the colours the console shows for indexes 1..207, drawn into a PNG
// by ImageMagick, convert back to exactly those indexes; the converted text, its name replaced,
// compiles and shows the same picture as a sprite.
TEST_F(Converters, PictureRoundTripThroughRun) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pixeltext or run is not built";
    std::string rows = all_indexes_rows();
    RGB_PICTURE shown =
        run_and_shoot(scratch, "image pic (16 * 13, 256 colors)\n{\n" + rows + "}\n" + SHOW_SPRITE);
    ASSERT_GE(shown.width, 26);
    ASSERT_GE(shown.height, 33);

    std::string rgba;
    for (int j = 0; j < 13; j++)
        for (int i = 0; i < 16; i++) {
            unsigned c = shown.at(10 + i, 20 + j);
            rgba += char(c >> 16);
            rgba += char(c >> 8 & 255);
            rgba += char(c & 255);
            rgba += char(i + j ? 255 : 0);
        }
    ASSERT_TRUE(write_file(path("pic.rgba"), rgba));
    ASSERT_EQ(run_tool({"convert", "-size", "16x13", "-depth", "8", "rgba:" + path("pic.rgba"),
                        "PNG32:" + path("pic.png")}),
              0);
    PROGRAM_RESULT converted = convert(PIXELTEXT, {"pic.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string text = read_file(path("image-conversion.txt"));
    EXPECT_EQ(text, "\nimage pic.png (16 * 13, 256 colors)\n{\n" + rows + "}\n\n\n");

    size_t name = text.find("pic.png");
    ASSERT_NE(name, std::string::npos);
    text.replace(name, 7, "pic");
    RGB_PICTURE again = run_and_shoot(scratch, text + SHOW_SPRITE);
    ASSERT_EQ(again.width, shown.width);
    int different = 0;
    for (int j = 0; j < 13; j++)
        for (int i = 0; i < 16; i++)
            different += again.at(10 + i, 20 + j) != shown.at(10 + i, 20 + j);
    EXPECT_EQ(different, 0);
}

// A picture wider than an application may hold is converted all the same; the compiler then
// names the limit.
TEST_F(Converters, WidePictureConvertedButRefusedByTheCompiler) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pixeltext or run is not built";
    ASSERT_EQ(run_tool({"convert", "-size", "249x2", "gradient:red-blue", path("wide.png")}), 0);
    PROGRAM_RESULT converted = convert(PIXELTEXT, {"wide.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string text = read_file(path("image-conversion.txt"));
    ASSERT_EQ(text.compare(0, 38, "\nimage wide.png (249 * 2, 256 colors)\n"), 0);
    text.replace(7, 8, "wide");
    ASSERT_TRUE(write_file(path("wide.txt"), text + SHOW_SPRITE));
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT ran = run_program({RUN, "--headless", path("wide.txt")}, how);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("width 1 .. 248 expected"), std::string::npos) << ran.err;
}

// "Rough frequency" of a WAV file as sox's statistics report it, and its RMS amplitude.
bool sound_statistics(const std::string &wav, double *frequency, double *rms) {
    PROGRAM_RESULT stat = run_program({"sox", wav, "-n", "stat"});
    size_t f = stat.err.find("Rough   frequency:"), r = stat.err.find("RMS     amplitude:");
    if (f == std::string::npos || r == std::string::npos) return false;
    *frequency = atof(stat.err.c_str() + f + 18);
    *rms = atof(stat.err.c_str() + r + 18);
    return true;
}

// The samples of a WAV file as sox decodes them, signed 16-bit mono.
std::vector<int> sox_decoded(const SCRATCH &scratch, const std::string &wav) {
    std::vector<int> samples;
    std::string raw = scratch.path("decoded.s16");
    if (run_tool({"sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", raw}) !=
        0)
        return samples;
    std::string bytes = read_file(raw);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return samples;
}

// Pearson correlation of two recordings over their common length, after the first samples.
double correlation(const std::vector<int> &a, const std::vector<int> &b) {
    size_t n = std::min(a.size(), b.size());
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, count = 0;
    for (size_t i = 2000; i < n; i++, count++) {
        sa += a[i], sb += b[i], saa += double(a[i]) * a[i], sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    if (count < 1) return 0;
    double cov = sab - sa * sb / count, va = saa - sa * sa / count, vb = sbb - sb * sb / count;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Round trip of a sound: one period of a sine made by sox, converted, its name replaced, is
// compiled by `run` and played as the sampled waveform of a voice at 440 Hz into a recording,
// which follows the synthesizer's own sine.
TEST_F(Converters, WaveRoundTripThroughRun) {
    if (access(SOUNDTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "soundtext or run is not built";
    // 1025 frames of one period: 1024 samples of the wave, one period each.
    sox_wav("period.wav", {"synth", "1025s", "sine", "7.8125"});
    PROGRAM_RESULT converted = convert(SOUNDTEXT, {"period.wav"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string text = read_file(path("wave-conversion.txt"));
    ASSERT_EQ(text.compare(0, 17, "\ndata period.wav "), 0);
    text.replace(6, 10, "snd");
    ASSERT_NE(text.find("      10 // 1024 samples (= 2^10)\n"), std::string::npos);
    auto play = [&](const std::string &waveform, const std::string &recording) {
        std::string source = text +
                             "proc main() {\n"
                             "  wave(1, " +
                             waveform +
                             ");\n"
                             "  freq(1, 1845);\n"
                             "  volume(1, 255);\n"
                             "  adsr(1, 0, 0, 255, 0, 0);\n"
                             "  duration(1, -1);\n"
                             "  play(1);\n"
                             "  while (1) sync();\n"
                             "}\n";
        EXPECT_TRUE(write_file(path("sound.txt"), source));
        PROGRAM_RUN how;
        how.display = false;
        return run_program(
            {RUN, "--headless", "--fast", "--seconds=0.5", path("sound.txt"), "-wav=" + recording},
            how);
    };
    std::string sampled = path("sampled.wav"), sine = path("sine.wav");
    PROGRAM_RESULT ran = play("snd", sampled);
    ASSERT_NE(ran.status, 1) << "the converted wave does not compile: " << ran.err;
    if (!file_exists(sampled)) GTEST_SKIP() << "run records no sound yet: " << ran.err;
    EXPECT_EQ(ran.status, 0) << ran.err;
    double frequency = 0, rms = 0;
    ASSERT_TRUE(sound_statistics(sampled, &frequency, &rms));
    EXPECT_NEAR(frequency, 440, 20);
    EXPECT_GT(rms, 0.1);
    ASSERT_EQ(play("5", sine).status, 0);
    EXPECT_GT(correlation(sox_decoded(scratch, sampled), sox_decoded(scratch, sine)), 0.99);
}

} // namespace
