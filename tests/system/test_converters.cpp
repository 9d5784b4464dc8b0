// The two converters as the user starts them: every message (on standard error when no display
// can be opened), the file each writes and prints, and their declarations compiled and run by
// `run`: the picture as a sprite in a screenshot, the wave played into a WAV recording.
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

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
  public:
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

// The files of the scratch folder besides the given ones: what a converter left behind.
std::vector<std::string> other_files(const std::string &dir,
                                     const std::vector<std::string> &known) {
    std::vector<std::string> found;
    DIR *folder = opendir(dir.c_str());
    if (!folder) return found;
    while (dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (std::find(known.begin(), known.end(), name) == known.end()) found.push_back(name);
    }
    closedir(folder);
    return found;
}

struct MESSAGE_CASE {
    std::vector<std::string> args;
    std::string message; // the whole of standard error
};

// Runs every case; each must fail with its message on stderr, print nothing on stdout, and
// leave the earlier text file as it was, with no file of its own beside it.
void expect_failures(Converters *t, const std::string &program, const std::string &text_name,
                     const std::vector<MESSAGE_CASE> &cases) {
    std::string text = t->path(text_name);
    for (const MESSAGE_CASE &c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(write_file(text, "an earlier conversion\n"));
        std::vector<std::string> before = other_files(t->path(""), {});
        PROGRAM_RESULT r = t->convert(program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(text), "an earlier conversion\n");
        EXPECT_EQ(other_files(t->path(""), before), std::vector<std::string>{});
    }
}

// Every message of soundtext, naming the file and the reason, after which the earlier text is
// as it was.
TEST_F(Converters, SoundtextMessages) {
    if (access(SOUNDTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "soundtext is not built";
    std::string good = sox_wav("good.wav", {"synth", "1000s", "sine", "300"});
    std::string wav = read_file(good);
    ASSERT_TRUE(write_file(path("cut.wav"), wav.substr(0, wav.size() - 1)));
    ASSERT_TRUE(write_file(path("text.wav"), "This is not a sound file, but it is long enough.\n"));
    ASSERT_TRUE(write_file(path("empty.wav"), ""));
    ASSERT_EQ(mkdir(path("folder.wav").c_str(), 0755), 0);
    sox_wav("long.wav", {"synth", "65537s", "sine", "300"});
    std::string three = wav;
    three[22] = 3; // channels
    ASSERT_TRUE(write_file(path("three.wav"), three));
    std::string long_name = std::string(90, 'n') + ".wav";
    sox_wav("float.wav", {"synth", "100s", "sine", "300"}, {"-e", "floating-point", "-b", "32"});
    const std::string usage =
        "usage: soundtext [--name=NAME] [-o FILE|-] [--open] [--headless] WAV\n";
    expect_failures(
        this, SOUNDTEXT, "wave-conversion.txt",
        {
            {{}, "error: no file to convert given\n" + usage},
            {{good, good}, "error: only one file can be converted\n" + usage},
            {{"--bogus", good}, "error: unknown option --bogus\n" + usage},
            {{"--name=9lives", good},
             "error: '9lives' is no valid name: a letter, then letters, digits or _\n" + usage},
            {{"--name=while", good},
             "error: 'while' is no valid name: a letter, then letters, digits or _\n" + usage},
            {{good, "-o"}, "error: -o needs a file name (or - )\n" + usage},
            {{path("missing.wav")},
             "Error: cannot open " + path("missing.wav") + ": No such file or directory\n"},
            {{path("folder.wav")}, "Error: " + path("folder.wav") + " is a folder\n"},
            {{path("empty.wav")}, "Error: " + path("empty.wav") + " is empty\n"},
            {{path("text.wav")},
             "Error: " + path("text.wav") + " has bad WAV format: not a RIFF WAVE file\n"},
            {{path("three.wav")},
             "Error: " + path("three.wav") + " has bad WAV format: 3 channels (1 or 2 are read)\n"},
            {{path("float.wav")},
             "Error: " + path("float.wav") +
                 " has bad WAV format: 32-bit IEEE float samples (8- or 16-bit PCM is read)\n"},
            {{path("long.wav")}, "Error: wav must not exceed 65536 samples\n"},
            {{path(long_name)},
             "Error: cannot open " + path(long_name) + ": No such file or directory\n"},
        });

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
    unlink(path("wave-conversion.txt").c_str());
    ASSERT_EQ(mkdir(path("wave-conversion.txt").c_str(), 0755), 0);
    PROGRAM_RESULT blocked = convert(SOUNDTEXT, {good});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "error: cannot create wave-conversion.txt: Is a directory\n");
    ASSERT_EQ(rmdir(path("wave-conversion.txt").c_str()), 0);
    if (file_exists("/dev/full")) {
        // A device is written in place, never replaced.
        ASSERT_EQ(symlink("/dev/full", path("wave-conversion.txt").c_str()), 0);
        PROGRAM_RESULT full = convert(SOUNDTEXT, {good});
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "error: cannot create wave-conversion.txt: No space left on device\n");
        EXPECT_EQ(full.out, "");
        full = convert(SOUNDTEXT, {"-o", "/dev/full", good});
        EXPECT_EQ(full.err, "error: cannot create /dev/full: No space left on device\n");
        struct stat device;
        EXPECT_TRUE(stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode));
        ASSERT_EQ(unlink(path("wave-conversion.txt").c_str()), 0);
    }
}

// The help and the version of both converters; the help names every option.
TEST_F(Converters, HelpAndVersion) {
    for (const std::string &program : {PIXELTEXT, SOUNDTEXT}) {
        if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
        SCOPED_TRACE(program);
        PROGRAM_RESULT r = convert(program, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char *option :
             {"--name=NAME", "-o FILE", "-o -", "--open", "--headless", "--help", "--version"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        r = convert(program, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Console Version 14\n"), std::string::npos) << r.out;
    }
}

// --name names the declaration, -o writes another file (replacing it whole), -o - writes the
// text alone to standard output, as a script appending it to a source needs.
TEST_F(Converters, NameAndOutputOptions) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(SOUNDTEXT.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the converters are not built";
    ASSERT_EQ(run_tool({"convert", "-size", "3x2", "xc:red", path("ball.png")}), 0);
    sox_wav("beep.wav", {"synth", "100s", "sine", "300"});
    const struct {
        std::string program, input, fixed, head;
    } cases[] = {
        {PIXELTEXT, "ball.png", "image-conversion.txt", "\nimage ball (3 * 2, 256 colors)\n{\n"},
        {SOUNDTEXT, "beep.wav", "wave-conversion.txt", "\ndata ball \n{\n"},
    };
    char *real = realpath(dir.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string folder = real;
    free(real);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        PROGRAM_RESULT r = convert(c.program, {"--name=ball", c.input});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string text = read_file(path(c.fixed));
        EXPECT_EQ(text.rfind(c.head, 0), 0u) << text;
        unlink(path(c.fixed).c_str());

        ASSERT_TRUE(write_file(path("game.txt"), "older\n"));
        r = convert(c.program, {"--name=ball", "-o", "game.txt", c.input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, folder + "/game.txt\n");
        EXPECT_EQ(read_file(path("game.txt")), text);
        EXPECT_FALSE(file_exists(path(c.fixed)));

        r = convert(c.program, {"--name=ball", "-o", "-", c.input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, text);
        EXPECT_FALSE(file_exists(path(c.fixed)));
        EXPECT_EQ(other_files(dir, {"ball.png", "beep.wav", "game.txt"}),
                  std::vector<std::string>{});
    }
    // The declaration is plain ASCII: it goes into sources.
    std::string wave = read_file(path("game.txt"));
    EXPECT_EQ(std::count_if(wave.begin(), wave.end(), [](char b) { return (uint8_t)b >= 0x80; }),
              0);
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
    EXPECT_EQ(text.substr(0, 15), "\ndata good \n{\n ");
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

// Every message of pixeltext, naming the file and the reason (the decoder's own where it has
// one), after which the earlier text is as it was.
TEST_F(Converters, PixeltextMessages) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "pixeltext is not built";
    ASSERT_EQ(run_tool({"convert", "-size", "40x30", "xc:", "+noise", "Random", path("n.bmp")}), 0);
    ASSERT_EQ(run_tool({"convert", "-size", "40x30", "xc:", "+noise", "Random", path("n.png")}), 0);
    std::string bmp = read_file(path("n.bmp"));
    ASSERT_TRUE(write_file(path("cut.bmp"), bmp.substr(0, bmp.size() / 2)));
    std::string png = read_file(path("n.png"));
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    png[idat + 10] ^= 0x55;
    ASSERT_TRUE(write_file(path("crc.png"), png));
    ASSERT_TRUE(write_file(path("huge.gif"), huge_gif()));
    ASSERT_TRUE(write_file(path("notes.txt"), std::string(300, 'x')));
    ASSERT_TRUE(write_file(path("empty.png"), ""));
    ASSERT_EQ(mkdir(path("folder.png").c_str(), 0755), 0);
    const std::string usage = "usage: pixeltext [--name=NAME] [--fit=WxH] [--dither] [-o FILE|-] "
                              "[--open] [--headless] PICTURE\n";
    const std::string fit = "error: --fit needs a size WxH of 1 to 248 each, as --fit=64x64 (not '";
    expect_failures(
        this, PIXELTEXT, "image-conversion.txt",
        {
            {{}, "error: no file to convert given\n" + usage},
            {{path("n.bmp"), path("n.bmp")}, "error: only one file can be converted\n" + usage},
            {{"-x", path("n.bmp")}, "error: unknown option -x\n" + usage},
            {{"--name=a-b", path("n.bmp")},
             "error: 'a-b' is no valid name: a letter, then letters, digits or _\n" + usage},
            {{"--fit=64", path("n.bmp")}, fit + "64')\n" + usage},
            {{"--fit=0x10", path("n.bmp")}, fit + "0x10')\n" + usage},
            {{"--fit=249x10", path("n.bmp")}, fit + "249x10')\n" + usage},
            {{"--fit=8x8x", path("n.bmp")}, fit + "8x8x')\n" + usage},
            {{path("missing.png")},
             "error: cannot open " + path("missing.png") + ": No such file or directory\n"},
            {{path("folder.png")}, "error: " + path("folder.png") + " is a folder\n"},
            {{path("empty.png")}, "error: " + path("empty.png") + " is empty\n"},
            {{path("notes.txt")},
             "error: " + path("notes.txt") +
                 ": not a picture in a known format (PNG, GIF, BMP, JPEG, "
                 "PCX or fax TIFF)\n"},
            {{path("crc.png")}, "error: " + path("crc.png") + ": PNG: CRC mismatch in IDAT\n"},
            {{path("cut.bmp")},
             "error: " + path("cut.bmp") + ": BMP: the file ends inside the picture data\n"},
            {{path("huge.gif")},
             "error: " + path("huge.gif") +
                 ": the picture is too large (65535 x 65535 pixels, beyond 4096 x 4096; "
                 "--fit=WxH scales it to an image)\n"},
        });
    unlink(path("image-conversion.txt").c_str());
    ASSERT_EQ(mkdir(path("image-conversion.txt").c_str(), 0755), 0);
    PROGRAM_RESULT blocked = convert(PIXELTEXT, {path("n.bmp")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "error: cannot create image-conversion.txt: Is a directory\n");
}

// Pictures as ImageMagick writes them that pixeltext once refused: run-length BMPs whose rows
// are no multiple of 4 pixels (their padding coded as pixels), and CMYK JPEGs (stored as YCCK,
// inks inverted). Each converts to what the same picture gives as a PNG.
TEST_F(Converters, PixeltextReadsImageMagicksRleBmpsAndCmykJpegs) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "pixeltext is not built";
    const struct {
        std::vector<std::string> make; // ImageMagick's arguments after the rose
        std::string file;
        int tolerance; // JPEG: colours may differ by rounding
    } cases[] = {
        {{"-colors", "256", "-compress", "RLE"}, "bmp3:r8.bmp", 0},
        {{"-colors", "16", "-compress", "RLE"}, "bmp3:r4.bmp", 0},
        {{"-colorspace", "CMYK", "-quality", "95"}, "c.jpg", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> make = {"convert", "rose:"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        std::string name = c.file.substr(c.file.find(':') + 1);
        make.push_back(c.file.find(':') != std::string::npos
                           ? c.file.substr(0, c.file.find(':') + 1) + path(name)
                           : path(name));
        ASSERT_EQ(run_tool(make), 0);
        ASSERT_EQ(run_tool({"convert", path(name), "-colorspace", "sRGB", path("same.png")}), 0);
        PROGRAM_RESULT r = convert(PIXELTEXT, {"--name=rose", "-o", "-", path(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        PROGRAM_RESULT reference = convert(PIXELTEXT, {"--name=rose", "-o", "-", path("same.png")});
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(r.out.rfind("\nimage rose (70 * 46, 256 colors)\n", 0), 0u);
        ASSERT_EQ(r.out.size(), reference.out.size());
        if (c.tolerance == 0) {
            EXPECT_EQ(r.out, reference.out);
            continue;
        }
        // Decoders may round the colour conversion differently: most pixels are the same.
        int different = 0;
        for (size_t i = 0; i < r.out.size(); i++) different += r.out[i] != reference.out[i];
        EXPECT_LT(different, int(r.out.size() / 20));
    }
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
    // Named after the file, the declaration compiles as it is.
    EXPECT_EQ(text, "\nimage pic (16 * 13, 256 colors)\n{\n" + rows + "}\n\n\n");
    RGB_PICTURE again = run_and_shoot(scratch, text + SHOW_SPRITE);
    ASSERT_EQ(again.width, shown.width);
    int different = 0;
    for (int j = 0; j < 13; j++)
        for (int i = 0; i < 16; i++)
            different += again.at(10 + i, 20 + j) != shown.at(10 + i, 20 + j);
    EXPECT_EQ(different, 0);
}

// --fit keeps a picture's proportions within the box (growing small ones too) and --dither
// spreads each pixel's colour error: a photograph-like picture at --fit=64x64 --dither, shown by
// the console, stays within 10 of the original scaled by Pillow (mean RGB distance after a
// 3 x 3 blur; 7.1 when written), where colour by colour gives 25.
TEST_F(Converters, PixeltextFitsAndDithers) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pixeltext or run is not built";
    const struct {
        std::string size, fit, declared;
    } sizes[] = {
        {"300x100", "--fit=64x64", "(64 * 21, 256 colors)"},
        {"10x40", "--fit=64x64", "(16 * 64, 256 colors)"},
        {"8x8", "--fit=20x30", "(20 * 20, 256 colors)"},
        {"1000x3", "--fit=100x100", "(100 * 1, 256 colors)"},
    };
    for (const auto &s : sizes) {
        ASSERT_EQ(run_tool({"convert", "-size", s.size, "xc:orange", path("s.png")}), 0);
        PROGRAM_RESULT r = convert(PIXELTEXT, {s.fit, "--name=s", "-o", "-", path("s.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("image s " + s.declared), std::string::npos) << s.size << r.out;
    }
    ASSERT_EQ(run_tool({"convert", "-seed", "37", "-size", "256x256", "plasma:fractal", "-blur",
                        "0x3", path("photo.png")}),
              0);
    std::vector<double> pixel, blurred;
    for (bool dither : {false, true}) {
        std::vector<std::string> args = {"--fit=64x64", "--name=pic", "-o", "pic.txt"};
        if (dither) args.push_back("--dither");
        args.push_back(path("photo.png"));
        PROGRAM_RESULT r = convert(PIXELTEXT, args);
        ASSERT_EQ(r.status, 0) << r.err;
        RGB_PICTURE shown = run_and_shoot(scratch, read_file(path("pic.txt")) + SHOW_SPRITE);
        ASSERT_GE(shown.width, 74);
        PROGRAM_RESULT e = run_program({"/usr/bin/python3",
                                        std::string(CONSOLE_SOURCE_DIR) +
                                            "/tests/pixeltext/fit_error.py",
                                        path("photo.png"), path("shot.png"), "10", "20", "64", "64"});
        ASSERT_EQ(e.status, 0) << e.err << " (python3-pil)";
        double p = 0, b = 0;
        ASSERT_EQ(sscanf(e.out.c_str(), "%lf %lf", &p, &b), 2) << e.out;
        pixel.push_back(p);
        blurred.push_back(b);
    }
    EXPECT_LT(pixel[0], 36) << "colour by colour, pixel by pixel";
    EXPECT_LT(pixel[1], 50) << "dithered, pixel by pixel";
    EXPECT_LT(blurred[1], 10) << "dithered, blurred";
    EXPECT_LT(blurred[1], blurred[0] / 2) << "dithering must beat colour by colour";
}

// A picture wider than an application may hold is converted all the same; the compiler then
// names the limit.
TEST_F(Converters, WidePictureConvertedButRefusedByTheCompiler) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pixeltext or run is not built";
    ASSERT_EQ(run_tool({"convert", "-size", "249x2", "gradient:red-blue", path("wide.png")}), 0);
    PROGRAM_RESULT converted = convert(PIXELTEXT, {"wide.png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "warning: picture 1 is 249 x 2 pixels, more than an image shows "
                             "(248 x 248); --fit=248x248 scales it\n");
    std::string text = read_file(path("image-conversion.txt"));
    ASSERT_EQ(text.compare(0, 34, "\nimage wide (249 * 2, 256 colors)\n"), 0);
    ASSERT_TRUE(write_file(path("wide.txt"), text + SHOW_SPRITE));
    PROGRAM_RUN how;
    how.display = false;
    PROGRAM_RESULT ran = run_program({RUN, "--headless", path("wide.txt")}, how);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("width 1 .. 248 expected"), std::string::npos) << ran.err;
}

// A photograph converted at 240 x 240 compresses to more than an application may take: the
// compiler's error is followed by a note naming the largest declarations with their sizes, and
// --fit brings the same picture within the budget.
TEST_F(Converters, OversizedArtIsNamedAndFitted) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(RUN.c_str(), X_OK) != 0)
        GTEST_SKIP() << "pixeltext or run is not built";
    ASSERT_EQ(run_tool({"convert", "-size", "240x240", "xc:", "+noise", "Random", path("noise.png")}),
              0);
    PROGRAM_RUN how;
    how.display = false;
    for (const char *fit : {"", "--fit=64x64"}) {
        std::vector<std::string> args = {"--name=photo", "-o", "photo.txt"};
        if (*fit) args.push_back(fit);
        args.push_back(path("noise.png"));
        PROGRAM_RESULT converted = convert(PIXELTEXT, args);
        ASSERT_EQ(converted.status, 0) << converted.err;
        ASSERT_TRUE(write_file(path("big.txt"), read_file(path("photo.txt")) +
                                                    "data tiny { 1 2 3 }\nproc main() {\n}\n"));
        PROGRAM_RESULT ran = run_program({RUN, "--headless", "--fast", "--frames=1", path("big.txt")}, how);
        if (*fit) {
            EXPECT_EQ(ran.status, 0) << ran.err;
            continue;
        }
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, path("big.txt") + ": error: application exceeds 32K\n" + path("big.txt") +
                               ": note: the largest declarations (bytes before compression): "
                               "photo 57604, tiny 3\n");
    }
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
    ASSERT_EQ(text.compare(0, 13, "\ndata period "), 0);
    text.replace(6, 6, "snd");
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

namespace {

uint32_t le32_at(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
void put16(std::string *b, size_t at, uint32_t v) {
    (*b)[at] = char(v);
    (*b)[at + 1] = char(v >> 8);
}
void put32(std::string *b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[at + size_t(i)] = char(v >> (8 * i));
}

} // namespace

// The converters say what they did with files of real encoders: an animated GIF whose third
// frame lies outside its logical screen (ImageMagick) converts its first two frames with a
// warning; a JPEG claiming 16384 x 16384 is refused at once, naming --fit; a WAV cut short
// converts as far as it goes and names both lengths; sox's 24-bit and float files are named for
// what they are; WAVE_FORMAT_EXTENSIBLE with 16-bit PCM inside is read as the plain file is;
// a table too large for an application is said.
TEST_F(Converters, ConvertersSayWhatTheyDid) {
    if (access(PIXELTEXT.c_str(), X_OK) != 0 || access(SOUNDTEXT.c_str(), X_OK) != 0)
        GTEST_SKIP() << "the converters are not built";
    ASSERT_EQ(run_tool({"convert", "-size", "20x20", "xc:red", "-size", "20x20", "xc:blue", "(",
                        "-size", "10x10", "xc:green", "-repage", "+30+30", ")", "-set", "page",
                        "20x20", path("anim.gif")}),
              0);
    PROGRAM_RESULT r = convert(PIXELTEXT, {"anim.gif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: picture 3 cannot be read (GIF: frame outside the logical screen); "
                     "the 2 before it are converted\n");
    std::string text = read_file(path("image-conversion.txt"));
    size_t first = text.find("image anim (20 * 20"), second = text.find("image anim (20 * 20", first + 1);
    EXPECT_NE(first, std::string::npos) << text.substr(0, 100);
    EXPECT_NE(second, std::string::npos);

    // A real JPEG whose frame header claims 16384 x 16384.
    ASSERT_EQ(run_tool({"convert", "-size", "16x16", "xc:red", path("small.jpg")}), 0);
    std::string jpeg = read_file(path("small.jpg"));
    for (size_t at = 2; at + 9 < jpeg.size();) {
        unsigned char marker = uint8_t(jpeg[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            for (size_t k : {at + 5, at + 7}) jpeg[k] = char(0x40), jpeg[k + 1] = 0;
            break;
        }
        at += 2 + (size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]));
    }
    ASSERT_TRUE(write_file(path("huge.jpg"), jpeg));
    r = convert(PIXELTEXT, {"huge.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: huge.jpg: the picture is too large (16384 x 16384 pixels, beyond "
                     "4096 x 4096; --fit=WxH scales it to an image)\n");

    // A WAV cut short: sox's file without its last 1000 bytes.
    std::string good = read_file(sox_wav("tone.wav", {"synth", "4000s", "sine", "300"}));
    ASSERT_TRUE(write_file(path("cut.wav"), good.substr(0, good.size() - 1000)));
    r = convert(SOUNDTEXT, {"cut.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    uint32_t declared = le32_at(good, 40);
    EXPECT_EQ(r.err, "warning: the file is cut short: its data chunk says " +
                         std::to_string(declared) + " bytes, " + std::to_string(declared - 1000) +
                         " follow; the " + std::to_string((declared - 1000) / 2) +
                         " whole frames there are converted\n");
    EXPECT_NE(read_file(path("wave-conversion.txt")).find("data cut \n"), std::string::npos);

    // sox's 24-bit and float files; WAVE_FORMAT_EXTENSIBLE with 16-bit PCM inside: sox's
    // extensible 24-bit header carrying the 16-bit file's samples.
    std::string wide =
        read_file(sox_wav("t24.wav", {"synth", "4000s", "sine", "300"}, {"-b", "24", "-c", "1"}));
    sox_wav("tf.wav", {"synth", "100s", "sine", "300"}, {"-e", "floating-point", "-b", "32"});
    r = convert(SOUNDTEXT, {"t24.wav"});
    EXPECT_EQ(r.err, "Error: t24.wav has bad WAV format: 24-bit PCM (8- or 16-bit PCM is read)\n");
    r = convert(SOUNDTEXT, {"tf.wav"});
    EXPECT_EQ(r.err,
              "Error: tf.wav has bad WAV format: 32-bit IEEE float samples (8- or 16-bit PCM is "
              "read)\n");
    ASSERT_EQ(wide.compare(12, 4, "fmt "), 0);
    ASSERT_EQ(le32_at(wide, 16), 40u);            // an extensible fmt chunk
    ASSERT_EQ(uint8_t(wide[20]) | uint8_t(wide[21]) << 8, 0xFFFE);
    std::string extensible = wide.substr(0, 20 + 40);
    put32(&extensible, 28, 8000 * 2); // bytes a second
    put16(&extensible, 32, 2);        // block
    put16(&extensible, 34, 16);       // bits
    put16(&extensible, 38, 16);       // valid bits
    extensible += "data" + good.substr(40); // the plain file's data chunk, its length first
    put32(&extensible, 4, uint32_t(extensible.size() - 8));
    ASSERT_TRUE(write_file(path("ext.wav"), extensible));
    r = convert(SOUNDTEXT, {"-o", "ext.txt", "ext.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = convert(SOUNDTEXT, {"-o", "plain.txt", "--name=ext", "tone.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("ext.txt")), read_file(path("plain.txt")));

    // 20000 frames give a table of 16384 samples: 32 KB, more than an application holds.
    sox_wav("long.wav", {"synth", "20000s", "sine", "300"});
    r = convert(SOUNDTEXT, {"long.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the table of 16384 samples takes 32768 bytes, more than an "
                         "application holds"),
              std::string::npos)
        << r.err;
}
