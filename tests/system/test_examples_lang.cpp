// The language guide and the example applications, run by the built `run` headless and fast:
// every complete program of docs/language.md gives the output the guide shows, the examples
// end without a run-time error, the tour passes its own checks, breakout scores what it breaks,
// the stars game and the text-mode program end by themselves with what they show, and a
// run-time error's PC leads through the listing to the failing line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
const std::string SOURCE_DIR = CONSOLE_SOURCE_DIR;

// Runs args[0] in folder cwd (empty: this one) without the display variables, so that nothing
// opens a window or a viewer.
PROGRAM_RESULT run_headless(const std::vector<std::string> &args, const std::string &cwd = "") {
    PROGRAM_RUN how;
    how.directory = cwd;
    how.display = false;
    return run_program(args, how);
}

// One complete program of the guide and what the guide says it gives.
struct GUIDE_EXAMPLE {
    int line;            // line of the program's opening fence in the guide
    std::string program; // the source
    bool error;          // true: an error block (lines that standard error must contain)
    std::string expected;
    std::string input; // an input script the program runs with (run --input), or empty
};

// Fenced blocks of the guide: a ```console block directly followed by an ```output or
// ```error block is a checked example; an ```input block between them is its input script.
std::vector<GUIDE_EXAMPLE> guide_examples(const std::string &text) {
    struct BLOCK {
        int line;
        std::string kind, body;
    };
    std::vector<BLOCK> blocks;
    std::istringstream s(text);
    std::string line;
    int number = 0;
    BLOCK *open = nullptr;
    while (std::getline(s, line)) {
        number++;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
            } else {
                blocks.push_back({number, line.substr(3), ""});
                open = &blocks.back();
            }
        } else if (open) {
            open->body += line + "\n";
        }
    }
    std::vector<GUIDE_EXAMPLE> examples;
    for (size_t i = 0; i + 1 < blocks.size(); i++) {
        bool input = blocks[i + 1].kind == "input" && i + 2 < blocks.size();
        size_t result = input ? i + 2 : i + 1;
        const std::string &next = blocks[result].kind;
        if (blocks[i].kind != "console" || (next != "output" && next != "error")) continue;
        examples.push_back({blocks[i].line, blocks[i].body, next == "error", blocks[result].body,
                            input ? blocks[i + 1].body : ""});
        i = result;
    }
    return examples;
}

class Examples : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("examples-test");
        ASSERT_FALSE(dir.empty());
        // Saved memory of the programs goes to the scratch folder, never to the user's own.
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    void TearDown() override {
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }

    // Runs source (written into the temporary folder, where run also puts the .run and .lis
    // files) headless and fast with bot events on standard output; a -wav= option goes behind
    // the source path, the other options before it.
    PROGRAM_RESULT run(const std::string &source, const std::vector<std::string> &limits) {
        std::string path = dir + "/app.txt";
        EXPECT_TRUE(write_file(path, source));
        std::vector<std::string> args = {RUN, "--headless", "--fast", "--bot-stdio"}, after;
        for (const std::string &a : limits) (a.rfind("-wav=", 0) == 0 ? after : args).push_back(a);
        args.push_back(path);
        args.insert(args.end(), after.begin(), after.end());
        return run_headless(args);
    }

    bool screenshot(RGB_PICTURE *p) { return read_png(dir + "/shot.png", p); }

    void expect_screenshot_of(int width, int height) {
        RGB_PICTURE p;
        ASSERT_TRUE(screenshot(&p));
        EXPECT_EQ(p.width, width);
        EXPECT_EQ(p.height, height);
    }
};

// The 16-bit mono samples of a WAV file as run records it (a 44-byte header); empty when the
// file is shorter.
std::vector<int16_t> wav_samples(const std::string &path) {
    std::string wav = read_file(path);
    if (wav.size() < 44) return {};
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

int loudest_in(const std::vector<int16_t> &samples, size_t from, size_t to) {
    int loudest = 0;
    for (size_t i = from; i < to && i < samples.size(); i++)
        loudest = std::max(loudest, std::abs(int(samples[i])));
    return loudest;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

TEST_F(Examples, EveryProgramOfTheGuideGivesTheOutputShown) {
    std::vector<GUIDE_EXAMPLE> examples =
        guide_examples(read_file(SOURCE_DIR + "/docs/language.md"));
    ASSERT_GE(examples.size(), 10u);
    for (const GUIDE_EXAMPLE &e : examples) {
        SCOPED_TRACE("docs/language.md line " + std::to_string(e.line));
        std::vector<std::string> options = {"--seconds=10"};
        if (!e.input.empty()) {
            ASSERT_TRUE(write_file(dir + "/input.txt", e.input));
            options.push_back("--input=" + dir + "/input.txt");
        }
        PROGRAM_RESULT o = run(e.program, options);
        if (e.error) {
            EXPECT_NE(o.status, 0);
            for (const std::string &want : lines_of(e.expected))
                EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.out, e.expected);
            EXPECT_EQ(o.err, "");
        }
    }
}

TEST_F(Examples, EveryExampleRunsWithoutError) {
    DIR *d = opendir((SOURCE_DIR + "/examples").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
    }
    closedir(d);
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        PROGRAM_RESULT o = run(read_file(SOURCE_DIR + "/examples/" + name),
                               {"--frames=240", "--screenshot=" + dir + "/shot.png"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        RGB_PICTURE p;
        EXPECT_TRUE(screenshot(&p));
    }
}

TEST_F(Examples, TourPassesEveryCheckAndEndsByItself) {
    // No frame or time limit: the tour must end on its own.
    PROGRAM_RESULT o =
        run(read_file(SOURCE_DIR + "/examples/tour.txt"), {"--screenshot=" + dir + "/shot.png"});
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    int passed = -1, total = -2;
    ASSERT_EQ(sscanf(lines[0].c_str(), "tour: %d of %d checks passed", &passed, &total), 2);
    EXPECT_EQ(passed, total);
    EXPECT_GE(total, 40);
    RGB_PICTURE p;
    ASSERT_TRUE(screenshot(&p));
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
}

// Breakout plays itself with the pointer away. Its score events must rise, and while it is
// still on its first wall the bricks missing from the picture must add up to the last score
// (a brick of row r, counted from the top, is worth 10 - r), one brick for each event.
TEST_F(Examples, BreakoutScoresWhatDisappearsFromTheWall) {
    PROGRAM_RESULT o = run(read_file(SOURCE_DIR + "/examples/breakout.txt"),
                           {"--frames=1200", "--screenshot=" + dir + "/shot.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<int> scores;
    for (const std::string &line : lines_of(o.out)) {
        int score = 0;
        ASSERT_EQ(sscanf(line.c_str(), "score %d", &score), 1) << line;
        scores.push_back(score);
    }
    ASSERT_GE(scores.size(), 5u) << "the game broke hardly any bricks";
    bool restarted = false;
    for (size_t i = 1; i < scores.size(); i++)
        if (scores[i] <= scores[i - 1]) restarted = true;
    RGB_PICTURE p;
    ASSERT_TRUE(screenshot(&p));
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    if (restarted || scores.size() >= 60) GTEST_SKIP() << "the game went past its first wall";
    int broken = 0, worth = 0;
    for (int i = 0; i < 60; i++) {
        int y = (4 + i / 10) * 8 + 3;
        bool lit = true;
        // Two points of the brick, so the ball over one of them cannot fake a brick.
        for (int x : {(i % 10) * 32 + 8, (i % 10) * 32 + 24}) {
            const unsigned char *px = &p.rgb[(size_t(y) * 320 + size_t(x)) * 3];
            if (px[0] + px[1] + px[2] == 0) lit = false;
        }
        if (!lit) {
            broken++;
            worth += 10 - i / 10;
        }
    }
    // The run may end between a brick's event and the frame that shows it gone.
    int events = int(scores.size());
    if (broken == events - 1) {
        scores.pop_back();
        events--;
    }
    EXPECT_EQ(broken, events);
    EXPECT_EQ(worth, scores.back());
}

// The stars game steers its basket itself with the pointer away. It must end on its own after
// its 600 frames (10 s of machine time) and a 1.5 s farewell, having caught stars through the
// basket's collisions, with its intro song at the start and its finale at the end.
TEST_F(Examples, StarsCatchesStarsAndEndsByItself) {
    PROGRAM_RESULT o = run(read_file(SOURCE_DIR + "/examples/stars.txt"),
                           {"--screenshot=" + dir + "/shot.png", "-wav=" + dir + "/stars.wav"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    int score = -1, missed = -1;
    ASSERT_EQ(sscanf(lines[0].c_str(), "score %d missed %d", &score, &missed), 2) << lines[0];
    EXPECT_GE(score, 3);
    EXPECT_GE(missed, 0);
    expect_screenshot_of(320, 240);
    std::vector<int16_t> samples = wav_samples(dir + "/stars.wav");
    const size_t RATE = 44100;
    EXPECT_GT(samples.size(), RATE * 11);
    EXPECT_LT(samples.size(), RATE * 12);
    EXPECT_GT(loudest_in(samples, 0, RATE / 2), 1000) << "no intro";
    EXPECT_GT(loudest_in(samples, samples.size() - RATE, samples.size()), 1000) << "no finale";
}

// The shooter played from a script: the cannon sweeps and fires, and once the game is over the
// name typed (with a Backspace) lands in the high-score table at the place of the score; the
// best score is kept in saved memory: the first game sets it, a better one kept before stays.
TEST_F(Examples, ShooterIsPlayedWithKeysAndTakesTheTypedName) {
    std::string script;
    for (int f = 5; f < 6000; f += 9)
        script += std::to_string(f) + " down z\n" + std::to_string(f + 1) + " up z\n";
    for (int f = 1; f < 6000; f += 120)
        script += std::to_string(f) + ((f / 120) % 2 ? " up left\n" : " up right\n") +
                  std::to_string(f) + ((f / 120) % 2 ? " down right\n" : " down left\n");
    // Typed while playing it is not the name; the first one after the game is.
    for (int f = 2; f < 6000; f += 30) script += std::to_string(f) + " type Adx\\x08a\\x0D\n";
    ASSERT_TRUE(write_file(dir + "/play.txt", script));
    PROGRAM_RESULT o = run(read_file(SOURCE_DIR + "/examples/shooter.txt"),
                           {"--seed=3", "--input=" + dir + "/play.txt", "--seconds=200",
                            "--screenshot=" + dir + "/shot.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    char name[16];
    int score = -1, place = -1, best = -1;
    ASSERT_EQ(
        sscanf(lines[0].c_str(), "score %15s %d place %d best %d", name, &score, &place, &best), 4);
    EXPECT_STREQ(name, "Ada");
    EXPECT_GT(score, 0);
    EXPECT_EQ(score % 10, 0);
    EXPECT_EQ(place, score > 900 ? 1 : score > 400 ? 2 : score > 100 ? 3 : 4);
    EXPECT_EQ(best, score);
    expect_screenshot_of(320, 240);
    // A better score kept from before stays the best: the slot written by a one-line program
    // of the same name.
    ASSERT_TRUE(write_file(dir + "/app.txt",
                           "proc main() { store(0, " + std::to_string(score + 10) + "); }\n"));
    ASSERT_EQ(run_headless({RUN, "--headless", "--fast", dir + "/app.txt"}).status, 0);
    o = run(read_file(SOURCE_DIR + "/examples/shooter.txt"),
            {"--seed=3", "--input=" + dir + "/play.txt", "--seconds=200"});
    lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out;
    ASSERT_EQ(
        sscanf(lines[0].c_str(), "score %15s %d place %d best %d", name, &score, &place, &best), 4);
    EXPECT_EQ(best, score + 10);
}

// What the text-mode program reports of today, computed again from the C library's local time
// (taken before and after the run, so that a run across midnight still matches one of them),
// and its thousand rolls of two dice, of which about a sixth are sevens.
TEST_F(Examples, TextmodeTellsTheDateAndRollsTheDice) {
    auto today = [](time_t t) {
        struct tm d;
        localtime_r(&t, &d);
        char head[32], week[16];
        strftime(head, sizeof head, "%a %d %b %Y", &d);
        int day_of_year = d.tm_yday + 1;
        d.tm_mday += 7;
        d.tm_isdst = -1;
        mktime(&d);
        strftime(week, sizeof week, "%Y/%m/%d", &d);
        return std::string(head) + ", day " + std::to_string(day_of_year) + ", in a week " + week;
    };
    std::string before = today(time(nullptr));
    PROGRAM_RESULT o = run(read_file(SOURCE_DIR + "/examples/textmode.txt"),
                           {"--screenshot=" + dir + "/shot.png"});
    std::string after = today(time(nullptr));
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines = lines_of(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_TRUE(lines[0] == before || lines[0] == after) << lines[0] << " / " << before;
    int rolls = 0, sevens = 0;
    ASSERT_EQ(sscanf(lines[1].c_str(), "rolls %d sevens %d", &rolls, &sevens), 2) << lines[1];
    EXPECT_EQ(rolls, 1000);
    // Six standard deviations around 1000 / 6.
    EXPECT_GT(sevens, 95);
    EXPECT_LT(sevens, 238);
    expect_screenshot_of(640, 480);
}

// The PC of a run-time error line, looked up among the "*** PC=" marks of the listing, leads
// back to the source line that failed.
TEST_F(Examples, RunTimeErrorsLeadThroughTheListingToTheirLine) {
    const struct {
        const char *source;
        int line;
    } cases[] = {
        {"var a[3];\nproc main() {\n  var i;\n  i = 4;\n  a[i] = 1;\n}\n", 5},
        {"proc main() {\n  var s$;\n  s$ = dup$(\"ab\", 4000);\n  s$ = s$ + s$ + s$;\n}\n", 4},
        {"func f() {\n  var x;\n  x = 1;\n}\nproc main() {\n  var y;\n  y = f();\n}\n", 4},
        {"proc main() {\n  var z;\n  z = 5 %\n    (z - z);\n}\n", 3},
        {"proc main() {\n  ink(\n    300);\n}\n", 2},
        // The second '+' records its place after the code of its operand on the next line.
        {"proc main() {\n  var a$, s$, x;\n  a$ = dup$(\"ab\", 2000);\n  x = 1;\n"
         "  s$ = a$ + a$ +\n    dup$(\"y\", 10 / x * 300);\n}\n",
         5},
        {"proc main() {\n  var s$;\n  s$ = mid$(\"abc\", 9, 1);\n}\n", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        PROGRAM_RESULT o = run(c.source, {"--seconds=5"});
        EXPECT_EQ(o.status, 2);
        unsigned long pc = 0;
        size_t at = o.err.find("error at PC=");
        ASSERT_NE(at, std::string::npos) << o.err;
        ASSERT_EQ(sscanf(o.err.c_str() + at, "error at PC=%lu :", &pc), 1) << o.err;
        // stderr names the same line first, as compilers do.
        std::string place = dir + "/app.txt:" + std::to_string(c.line) + ":";
        EXPECT_EQ(o.err.rfind(place, 0), 0u) << o.err;
        EXPECT_NE(o.err.find(": run-time error: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(", PC=" + std::to_string(pc) + ")\n"), std::string::npos) << o.err;
        int line = 0, found = 0;
        for (const std::string &text : lines_of(read_file(dir + "/app.lis"))) {
            int number = 0;
            char bar = 0;
            if (sscanf(text.c_str(), "%d %c", &number, &bar) == 2 && bar == '|') line = number;
            if (text == "*** PC=" + std::to_string(pc)) found = line;
        }
        EXPECT_EQ(found, c.line);
    }
}

// A picture goes the user's way into an application: ImageMagick writes it as PNG, pixeltext
// turns it into an image declaration, the declaration (renamed) is pasted into a source, and
// the sprite on the screen shows the picture pixel for pixel. The colours are palette entries,
// so nothing is lost on the way; the transparent block shows the background.
TEST_F(Examples, PictureThroughPixeltextShowsAsItWas) {
    const std::string PIXELTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/pixeltext/pixeltext";
    if (access(PIXELTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "pixeltext is not built";
    const int W = 40, H = 24;
    // White 15, red 23, blue 55, yellow 71, grey 8, and transparent; the background is 39.
    const unsigned char colours[6][4] = {{255, 255, 255, 255}, {255, 0, 0, 255},
                                         {0, 0, 255, 255},     {255, 255, 0, 255},
                                         {136, 136, 136, 255}, {0, 0, 0, 0}};
    const unsigned char background[3] = {0, 255, 0};
    std::string pam = "P7\nWIDTH " + std::to_string(W) + "\nHEIGHT " + std::to_string(H) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<int> pattern;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int c = (x / 5 + y / 4 + x * y / 37) % 6;
            pattern.push_back(c);
            pam.append(reinterpret_cast<const char *>(colours[c]), 4);
        }
    ASSERT_TRUE(write_file(dir + "/pic.pam", pam));
    PROGRAM_RESULT made = run_headless({"convert", dir + "/pic.pam", dir + "/pic.png"});
    ASSERT_EQ(made.status, 0) << made.err;
    PROGRAM_RESULT converted = run_headless({PIXELTEXT, "pic.png"}, dir);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string declaration = read_file(dir + "/image-conversion.txt");
    ASSERT_NE(declaration.find("image pic ("), std::string::npos) << declaration;
    PROGRAM_RESULT o = run(declaration + "proc main() {\n"
                                         "  screen(40, 24);\n"
                                         "  paper(39);\n"
                                         "  fill(0, 0, 3, 2, 32);\n"
                                         "  sprite_image(0, pic);\n"
                                         "  sprite_on(0, 1);\n"
                                         "  sync();\n"
                                         "  sync();\n"
                                         "}\n",
                           {"--screenshot=" + dir + "/shot.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    RGB_PICTURE p;
    ASSERT_TRUE(screenshot(&p));
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    int wrong = 0;
    for (int i = 0; i < W * H; i++) {
        const unsigned char *want = pattern[i] == 5 ? background : colours[pattern[i]];
        if (memcmp(&p.rgb[size_t(i) * 3], want, 3) != 0) wrong++;
    }
    EXPECT_EQ(wrong, 0);
}

// A sound goes the user's way into an application: sox writes 32 periods of a sine as a WAV
// file, soundtext turns it into a data declaration, which is pasted into a source with its
// period count set to 32; the synthesizer then plays the table at the pitch of its frequency
// value (1845 units, 440 Hz), and the recording made with -wav= shows that pitch.
TEST_F(Examples, SoundThroughSoundtextPlaysAtItsPitch) {
    const std::string SOUNDTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/soundtext/soundtext";
    if (access(SOUNDTEXT.c_str(), X_OK) != 0) GTEST_SKIP() << "soundtext is not built";
    PROGRAM_RESULT made = run_headless({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1",
                                        dir + "/tone.wav", "synth", "0.1", "sine", "320"});
    ASSERT_EQ(made.status, 0) << made.err;
    PROGRAM_RESULT converted = run_headless({SOUNDTEXT, "tone.wav"}, dir);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string declaration = read_file(dir + "/wave-conversion.txt");
    ASSERT_NE(declaration.find("data tone "), std::string::npos) << declaration.substr(0, 200);
    // The first item of the block is the number of periods the table holds.
    size_t first = declaration.find_first_of("0123456789", declaration.find('{'));
    ASSERT_NE(first, std::string::npos);
    size_t end = declaration.find_first_not_of("0123456789", first);
    declaration.replace(first, end - first, "32");
    PROGRAM_RESULT o = run(declaration + "proc main() {\n"
                                         "  volume(1, 255);\n"
                                         "  wave(1, tone);\n"
                                         "  freq(1, 1845);\n"
                                         "  adsr(1, 0, 0, 255, 0, 0);\n"
                                         "  duration(1, -1);\n"
                                         "  play(1);\n"
                                         "  sleep(2000);\n"
                                         "}\n",
                           {"-wav=" + dir + "/out.wav"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<int16_t> samples = wav_samples(dir + "/out.wav");
    ASSERT_GT(samples.size(), 66150u);
    // One second from the middle of the recording: two zero crossings per period.
    int crossings = 0;
    for (size_t i = 22050; i < 66150; i++)
        if ((samples[i] < 0) != (samples[i + 1] < 0)) crossings++;
    EXPECT_NEAR(crossings / 2.0, 440.0, 2.0);
    EXPECT_GT(loudest_in(samples, 22050, 66150), 4000);
}

} // namespace
