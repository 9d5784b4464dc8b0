// Sound end to end: applications run by the built `run` (headless, --fast) record with -wav=,
// and the WAV files are read back (header checked here and by sox's soxi) and measured: pitch,
// waveform shapes, envelope stages, hard sync, ring modulation, filter attenuation and
// resonance, midi notes, a song, sampled waves, and the recording's own lifecycle.
#include "tests/run/runtime/wav_file.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
constexpr double RATE = 44100.0;
constexpr double HZ_PER_UNIT = 250000.0 / 1048576.0;
constexpr int FULL = 8128; // one voice at full volume and level swings by about this much
constexpr int TOP = 8127, BOTTOM = -8129; // its extremes (the final shift rounds down)

// ---- measurements ----

using SAMPLES = std::vector<int16_t>;

SAMPLES part(const SAMPLES &s, double from_s, double to_s) {
    size_t a = size_t(from_s * RATE), b = std::min(s.size(), size_t(to_s * RATE));
    return a < b ? SAMPLES(s.begin() + long(a), s.begin() + long(b)) : SAMPLES();
}

double rms(const SAMPLES &s) {
    double sum = 0;
    for (int16_t x : s) sum += double(x) * x;
    return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

int peak(const SAMPLES &s) {
    int p = 0;
    for (int16_t x : s) p = std::max(p, std::abs(int(x)));
    return p;
}

// Amplitude of the component at hz (a single-bin Fourier sum).
double amplitude_at(const SAMPLES &s, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < s.size(); i++) {
        double a = 2 * M_PI * hz * double(i) / RATE;
        re += s[i] * std::cos(a);
        im += s[i] * std::sin(a);
    }
    return 2 * std::sqrt(re * re + im * im) / double(s.size());
}

// Falls of more than drop between neighbouring samples, per second (a sawtooth's period).
double drops_per_second(const SAMPLES &s, int drop) {
    int n = 0;
    for (size_t i = 1; i < s.size(); i++) n += s[i] - s[i - 1] < -drop;
    return n * RATE / double(s.size());
}

// Pitch from upward zero crossings, interpolated between samples.
double crossing_hz(const SAMPLES &s) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < s.size(); i++)
        if (s[i - 1] < 0 && s[i] >= 0) {
            double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0) first = at;
            last = at;
            count++;
        }
    return count > 1 ? (count - 1) * RATE / (last - first) : 0;
}

class Wav : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("wav-test");
        ASSERT_FALSE(dir.empty());
        if (!synthesizer_present()) GTEST_SKIP() << "run does not register the synthesizer";
    }
    void TearDown() override { ASSERT_TRUE(remove_folder(dir)); }

    // Runs `run` on source (written to the folder) with args before it and the WAV option
    // after it; extra environment variables replace those of the same name.
    PROGRAM_RESULT run(const std::string &source, const std::vector<std::string> &args,
                       const std::string &wav, const std::vector<std::string> &extra = {}) {
        static int serial = 0;
        std::string name = dir + "/app" + std::to_string(serial++);
        write_file(name + ".txt", source);
        std::vector<std::string> all{RUN};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(name + ".txt");
        if (!wav.empty()) all.push_back("-wav=" + wav);
        PROGRAM_RUN how;
        how.environment = extra;
        return run_program(all, how);
    }

    // Headless, fast, with bot messages on the standard streams: the application must end by
    // itself; gives its recording (checked against the header and soxi).
    SAMPLES record(const std::string &source, std::string *out = nullptr) {
        std::string wav = dir + "/rec" + std::to_string(records++) + ".wav";
        PROGRAM_RESULT r = run(source, {"--headless", "--fast", "--bot-stdio"}, wav);
        EXPECT_EQ(r.status, 0) << r.err;
        if (out) *out = r.out;
        return read_wav(wav);
    }

    bool synthesizer_present() {
        static int present = -1;
        if (present < 0) {
            PROGRAM_RESULT r = run("proc main() { volume(5, 1); }\n", {"--headless", "--fast"}, "");
            present = r.err.find("(unknown pcode)") == std::string::npos;
        }
        return present == 1;
    }

    int records = 0;

  public:
    static SAMPLES read_wav(const std::string &path) {
        SAMPLES s = wav_samples(path);
        // An independent reader agrees on format and length.
        std::string info;
        for (const char *field : {"-r", "-c", "-b", "-s"})
            info += run_program({"soxi", field, path}).out;
        EXPECT_EQ(info, "44100\n1\n16\n" + std::to_string(s.size()) + "\n") << path;
        return s;
    }
};

const char *STEADY = "adsr(1, 0, 0, 255, 0, 0); duration(1, -1); volume(1, 255); ";

TEST_F(Wav, SawtoothAt440Hz) {
    std::string out;
    SAMPLES s =
        record(std::string("var i, bad;\nproc main() {\n  freq(1, 1845); wave(1, 2); ") + STEADY +
                   "play(1); sleep(2);\n"
                   "  for (i = 0; i < 100; i++) { sleep(10); if (note(1) != 3) bad = bad + 1; }\n"
                   "  bot_event(str$(bad));\n}\n",
               &out);
    EXPECT_EQ(out, "0\n"); // note(1) stayed 3
    EXPECT_NEAR(s.size() / RATE, 1.02, 0.02);
    SAMPLES steady = part(s, 0.01, 1.0);
    EXPECT_NEAR(drops_per_second(steady, FULL), 1845 * HZ_PER_UNIT, 0.5);
    EXPECT_GE(peak(steady), FULL - 100);
    // The largest component of the spectrum between 100 and 1000 Hz is the fundamental.
    double best = 0, best_hz = 0;
    for (double hz = 100; hz <= 1000; hz += 2) {
        double a = amplitude_at(part(steady, 0, 0.5), hz);
        if (a > best) best = a, best_hz = hz;
    }
    EXPECT_NEAR(best_hz, 440, 2);
}

TEST_F(Wav, PulseWidth) {
    SAMPLES s = record(
        std::string("proc main() {\n  freq(1, 1845); wave(1, 3); pulse(1, 32768); ") + STEADY +
        "play(1);\n"
        "  sleep(500); pulse(1, 65535); sleep(500);\n}\n");
    SAMPLES square = part(s, 0.05, 0.45), flat = part(s, 0.56, 0.95);
    int high = 0, low = 0;
    for (int16_t x : square) high += x == TOP, low += x == BOTTOM;
    EXPECT_EQ(high + low, int(square.size()));
    EXPECT_NEAR(double(high) / square.size(), 0.5, 0.01);
    EXPECT_NEAR(crossing_hz(square), 1845 * HZ_PER_UNIT, 0.5);
    for (int16_t x : flat) ASSERT_EQ(x, BOTTOM);
}

TEST_F(Wav, TriangleSineAndNoise) {
    SAMPLES s = record(std::string("proc main() {\n  freq(1, 1845); ") + STEADY +
                       "wave(1, 1); play(1); sleep(300);\n"
                       "  wave(1, 5); sleep(300);\n"
                       "  freq(1, 65535); wave(1, 4); sleep(300);\n}\n");
    double hz = 1845 * HZ_PER_UNIT;
    // Triangle: odd harmonics falling with the square of their number.
    SAMPLES tri = part(s, 0.02, 0.29);
    double first = amplitude_at(tri, hz);
    EXPECT_NEAR(first, 8 / (M_PI * M_PI) * FULL, 60);
    EXPECT_NEAR(amplitude_at(tri, 3 * hz) / first, 1 / 9.0, 0.01);
    EXPECT_NEAR(amplitude_at(tri, 5 * hz) / first, 1 / 25.0, 0.01);
    EXPECT_LT(amplitude_at(tri, 2 * hz) / first, 0.01);
    EXPECT_NEAR(rms(tri), FULL / std::sqrt(3.0), 60);
    EXPECT_NEAR(crossing_hz(tri), hz, 0.5);
    // Sine: a pure tone, nothing left when the fundamental is taken away.
    SAMPLES sine = part(s, 0.32, 0.59);
    EXPECT_NEAR(amplitude_at(sine, hz), FULL, 40);
    EXPECT_NEAR(rms(sine), FULL / std::sqrt(2.0), 40);
    EXPECT_LT(amplitude_at(sine, 3 * hz), 20);
    // Noise: a new random value at every sample, spread evenly over the range.
    SAMPLES noise = part(s, 0.62, 0.89);
    double mean = 0, lag = 0;
    for (int16_t x : noise) mean += x;
    mean /= double(noise.size());
    for (size_t i = 1; i < noise.size(); i++) lag += (noise[i] - mean) * (noise[i - 1] - mean);
    double var = rms(noise) * rms(noise) - mean * mean;
    EXPECT_LT(std::abs(mean), 150);
    EXPECT_NEAR(std::sqrt(var), FULL / std::sqrt(3.0), 200);
    EXPECT_LT(std::abs(lag / double(noise.size()) / var), 0.05);
    EXPECT_GT(std::set<int16_t>(noise.begin(), noise.end()).size(), 5000u);
}

TEST_F(Wav, EnvelopeStages) {
    std::string out;
    SAMPLES s = record("var ms, stage, now;\n"
                       "proc main() {\n"
                       "  freq(1, 1845); wave(1, 2); volume(1, 255);\n"
                       "  adsr(1, 100, 100, 128, 100, 0); duration(1, 200); play(1);\n"
                       "  stage = note(1); bot_event(str$(stage) + \" 0\");\n"
                       "  while (stage != 0) {\n"
                       "    sleep(5); ms = ms + 5; now = note(1);\n"
                       "    if (now != stage) { stage = now; bot_event(str$(stage) + \" \" + "
                       "str$(ms)); }\n"
                       "  }\n"
                       "  sleep(50);\n"
                       "}\n",
                       &out);
    std::istringstream lines(out);
    std::vector<int> stages;
    std::vector<double> times;
    int stage, ms;
    while (lines >> stage >> ms) stages.push_back(stage), times.push_back(ms);
    // The pause of 0 ms lasts one tick, too short for the loop to see it every time.
    if (stages.size() == 5) {
        stages.insert(stages.begin() + 4, 5);
        times.insert(times.begin() + 4, times[4]);
    }
    ASSERT_EQ(stages, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    // Each loop turn is a little more than 5 ms of machine time.
    const double expected[6] = {0, 100, 200, 400, 500, 500};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(times[i] * 1.02, expected[i], 12) << "stage " << i;
    // The level rises to full in 100 ms, falls to half, holds, and fades out by 500 ms.
    EXPECT_LT(peak(part(s, 0.0, 0.02)), FULL / 4);
    EXPECT_GT(peak(part(s, 0.09, 0.11)), FULL - 200);
    EXPECT_NEAR(peak(part(s, 0.25, 0.35)), FULL * 128 / 255, 40);
    EXPECT_LT(peak(part(s, 0.48, 0.50)), FULL / 8);
    EXPECT_EQ(peak(part(s, 0.51, 0.54)), 0);
}

TEST_F(Wav, HardSyncAndRingModulation) {
    SAMPLES s = record(std::string("proc main() {\n  freq(1, 1845); wave(1, 2); ") + STEADY +
                       "play(1); sleep(400);\n"
                       "  hard_sync(1, 500); sleep(400);\n"
                       "  hard_sync(1, 0); wave(1, 1); sleep(400);\n"
                       "  ring_mod(1, 100); sleep(1000);\n}\n");
    double hz = 1845 * HZ_PER_UNIT, sync_hz = 500 * HZ_PER_UNIT, ring_hz = 100 * HZ_PER_UNIT;
    // Sync: the sawtooth restarts every sync period, after three whole periods of its own.
    EXPECT_NEAR(drops_per_second(part(s, 0.01, 0.39), FULL), hz, 1);
    double synced = drops_per_second(part(s, 0.42, 0.79), FULL / 2);
    EXPECT_NEAR(synced, 4 * sync_hz, 3);
    EXPECT_GT(amplitude_at(part(s, 0.42, 0.79), sync_hz), 500);
    EXPECT_LT(amplitude_at(part(s, 0.01, 0.39), sync_hz), 100);
    // Ring: the triangle turns over every half ring period, which moves its energy from the
    // pitch to the pitch plus and minus the ring frequency.
    double plain = amplitude_at(part(s, 0.82, 1.2), hz);
    SAMPLES ringed = part(s, 1.22, 2.2);
    EXPECT_GT(plain, 6000);
    EXPECT_LT(amplitude_at(ringed, hz), plain / 20);
    EXPECT_GT(amplitude_at(ringed, hz + ring_hz), plain / 2);
    EXPECT_GT(amplitude_at(ringed, hz - ring_hz), plain / 2);
}

TEST_F(Wav, FilterAttenuationAndResonance) {
    SAMPLES s = record(std::string("proc main() {\n  freq(1, 8000); wave(1, 5); ") + STEADY +
                       "play(1); sleep(400);\n"
                       "  filter(1, 1, 400); sleep(400);\n"
                       "  freq(1, 1845); wave(1, 5); volume(1, 8); filter(1, 1, 1845); "
                       "sleep(400);\n"
                       "  filter(1, 1, 1845, 24); sleep(400);\n}\n");
    // A high tone (1907 Hz) through a low-pass at about 95 Hz.
    double open = rms(part(s, 0.05, 0.39)), closed = rms(part(s, 0.45, 0.79));
    double db = 20 * std::log10(closed / open);
    RecordProperty("low_pass_attenuation_db", std::to_string(db));
    EXPECT_NEAR(open, FULL / std::sqrt(2.0), 100);
    EXPECT_LT(db, -45);
    // At the cut-off the gain is 2^(res / 6): 1 without resonance, 16 with 24.
    double plain = amplitude_at(part(s, 0.85, 1.19), 1845 * HZ_PER_UNIT);
    double resonant = amplitude_at(part(s, 1.3, 1.59), 1845 * HZ_PER_UNIT);
    double source = 32768.0 * 8 * 255 / (1 << 18);
    EXPECT_NEAR(plain / source, 1.0, 0.05);
    EXPECT_NEAR(resonant / plain, 16.0, 1.0);
}

TEST_F(Wav, MidiNotes) {
    SAMPLES s = record("proc main() {\n  wave(1, 5); volume(1, 255); adsr(1, 0, 0, 255, 0, 0);\n"
                       "  midi(1, 60, 16); sleep(300);\n"
                       "  midi(1, 69, 16); sleep(300);\n"
                       "  midi(1, 81, 16); sleep(300);\n}\n");
    const double units[3] = {1097, 1845, 3690};
    for (int i = 0; i < 3; i++) {
        SAMPLES note = part(s, 0.3 * i + 0.01, 0.3 * i + 0.24);
        EXPECT_NEAR(crossing_hz(note), units[i] * HZ_PER_UNIT, 0.3) << i;
        EXPECT_EQ(peak(part(s, 0.3 * i + 0.26, 0.3 * i + 0.29)), 0) << i; // after its 250 ms
    }
}

TEST_F(Wav, SongOfThreeNotes) {
    std::string out;
    SAMPLES s = record("data tune { 60 16 64 16 67 16 200 0 }\n"
                       "proc main() {\n  wave(1, 5); volume(1, 255); adsr(1, 0, 0, 255, 0, 100);\n"
                       "  song(1, tune);\n"
                       "  sleep(1200);\n  bot_event(str$(note(1)));\n}\n",
                       &out);
    EXPECT_EQ(out, "0\n");
    // Sound in 5 ms windows: three bursts of a quarter second, 100 ms apart.
    std::vector<std::pair<double, double>> bursts;
    bool on = false;
    for (double t = 0; t + 0.005 <= s.size() / RATE; t += 0.005) {
        bool loud = rms(part(s, t, t + 0.005)) > 100;
        if (loud && !on) bursts.push_back({t, t});
        if (loud) bursts.back().second = t + 0.005;
        on = loud;
    }
    ASSERT_EQ(bursts.size(), 3u);
    const double units[3] = {1097, 1382, 1644}; // notes 60, 64, 67
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(bursts[i].second - bursts[i].first, 0.25, 0.015) << i;
        if (i > 0) {
            EXPECT_NEAR(bursts[i].first - bursts[i - 1].second, 0.1, 0.015) << i;
        }
        SAMPLES note = part(s, bursts[i].first + 0.01, bursts[i].second - 0.01);
        EXPECT_NEAR(crossing_hz(note), units[i] * HZ_PER_UNIT, 1.0) << i;
    }
}

TEST_F(Wav, SampledWaveFromADataBlock) {
    // One period of a 16-step ramp (low byte first, 32768 the zero line), and the same ramp
    // twice in a table of 32 (two periods: the same pitch).
    std::string one = "1 4", two = "2 5";
    for (int i = 0; i < 16; i++) one += " 0 " + std::to_string(i * 16);
    for (int r = 0; r < 2; r++)
        for (int i = 0; i < 16; i++) two += " 0 " + std::to_string(i * 16);
    SAMPLES s = record("data one { " + one + " }\ndata two { " + two +
                       " }\nproc main() {\n  freq(1, 1845); " + STEADY +
                       "wave(1, one); play(1); sleep(400);\n"
                       "  wave(1, two); sleep(400);\n}\n");
    double hz = 1845 * HZ_PER_UNIT;
    SAMPLES a = part(s, 0.02, 0.39), b = part(s, 0.42, 0.79);
    EXPECT_NEAR(drops_per_second(a, FULL), hz, 1);
    EXPECT_NEAR(drops_per_second(b, FULL), hz, 1);
    // Only the 16 table values appear: (i * 4096 - 32768) at full volume and level.
    std::set<int> levels;
    for (int16_t x : a) levels.insert(x);
    std::set<int> table;
    for (int i = 0; i < 16; i++) table.insert((i * 4096 - 32768) * 255 * 255 >> 18);
    EXPECT_EQ(levels, table);
}

TEST_F(Wav, WaveRejectsBadBlocks) {
    const char *blocks[] = {"3 8", "0 8", "1 1", "1 17", "4 2"};
    for (const char *b : blocks) {
        PROGRAM_RESULT r = run(std::string("data w { ") + b + " 0 0 0 0 0 0 0 0 }\n" +
                                   "proc main() { wave(1, w); }\n",
                               {"--headless", "--fast"}, "");
        EXPECT_EQ(r.status, 2) << b;
        EXPECT_NE(r.err.find("(bad argument) code -5"), std::string::npos) << b << r.err;
    }
}

// ---- the recording ----

const char *TONE_FOR_1200_MS = "proc main() {\n  freq(1, 1845); wave(1, 5); adsr(1, 0, 0, 255, 0, "
                               "0); duration(1, -1); volume(1, 255); play(1);\n"
                               "  sleep(1195);\n}\n";

TEST_F(Wav, RecordingHoldsEverythingUpToTheEnd) {
    SAMPLES s = record(TONE_FOR_1200_MS);
    EXPECT_NEAR(s.size() / RATE, 1.2, 0.005); // not cut to whole half seconds
    EXPECT_NE(s.size() % 22050, 0u);
    EXPECT_GT(rms(part(s, 1.19, 1.2)), 1000);
}

// A run that plays nothing records its silent length: a valid file all the same.
TEST_F(Wav, NoSoundRecordsTheSilentLength) {
    std::string wav = dir + "/quiet.wav";
    PROGRAM_RESULT r = run("proc main() { volume(1, 255); wave(1, 2); sleep(300); }\n",
                           {"--headless", "--fast"}, wav);
    EXPECT_EQ(r.status, 0) << r.err;
    SAMPLES s = read_wav(wav);
    EXPECT_NEAR(s.size() / RATE, 0.3, 0.01);
    EXPECT_EQ(rms(s), 0);
}

// A recording that cannot be made fails the run at the start, whether or not a sound would
// play: one line on stderr, exit status 1, the application never starts.
TEST_F(Wav, AnUnwritableTargetFailsAtTheStart) {
    std::string tone = TONE_FOR_1200_MS;
    size_t end = tone.rfind('}');
    std::string told = std::string(tone).replace(end, 1, "bot_event(\"end\");\n}");
    struct {
        std::string wav, reason, source;
    } cases[] = {
        {dir + "/no/such/folder/out.wav", "No such file or directory", told},
        {"/dev/full", "No space left on device", told},
        {dir + "/no/such/folder/quiet.wav", "No such file or directory",
         "proc main() { bot_event(\"end\"); }\n"},
    };
    for (auto &c : cases) {
        PROGRAM_RESULT r = run(c.source, {"--headless", "--fast", "--bot-stdio"}, c.wav);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "run: cannot record to " + c.wav + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(file_exists(dir + "/no"));
}

TEST_F(Wav, SixtySecondsOfSilenceStopTheRecording) {
    SAMPLES s = record(std::string("proc main() {\n  freq(1, 1845); wave(1, 2); ") + STEADY +
                       "play(1); sleep(500);\n"
                       "  volume(1, 0); sleep(70000);\n"
                       "  volume(1, 255); sleep(500);\n}\n");
    double seconds = s.size() / RATE;
    EXPECT_NEAR(seconds, 0.5 + 60 + 0.5, 0.06); // less the buffer cut off
    EXPECT_GT(rms(part(s, 0.1, 0.5)), 1000);
    EXPECT_EQ(peak(part(s, 0.51, 60.44)), 0);
    EXPECT_GT(rms(part(s, seconds - 0.45, seconds)), 1000);
}

// With a window and SDL's dummy audio driver the device is used, and the recording is the
// same sample for sample.
TEST_F(Wav, WindowedWithTheDummyDriverRecordsTheSame) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display (make test runs this under Xvfb)";
    std::string headless = dir + "/headless.wav", windowed = dir + "/windowed.wav";
    std::string source = std::string("proc main() {\n  screen(64, 32);\n  freq(1, 1845); wave(1, "
                                     "3); pulse(1, 20000); ") +
                         STEADY + "play(1); sleep(900);\n}\n";
    PROGRAM_RESULT a = run(source, {"--headless", "--fast"}, headless);
    PROGRAM_RESULT b = run(source, {"--fast"}, windowed, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    SAMPLES x = read_wav(headless), y = read_wav(windowed);
    EXPECT_NEAR(x.size() / RATE, 0.9, 0.01);
    EXPECT_TRUE(x == y);
}

} // namespace
