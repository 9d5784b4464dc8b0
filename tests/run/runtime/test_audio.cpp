// Audio output: the silence cut-off, the WAV recording (created with the first sound, valid
// after every half second, complete after a flush, nothing twice, independent of the device),
// a path that cannot be created, the silent sink without a display, and the SDL queue with
// SDL's dummy driver (opened, buffers queued, a full queue drops buffers).
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "console/run/runtime/audio.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

uint32_t le32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The file is a WAV file of the console's format whose sizes match its length; gives its
// samples.
std::vector<int16_t> wav_samples(const std::string &path) {
    std::string b = read_file(path);
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return {};
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le32(b, 20), 1u | 1u << 16); // PCM, one channel
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 88200u);
    EXPECT_EQ(le32(b, 32), 2u | 16u << 16);
    EXPECT_EQ(le32(b, 40), b.size() - 44);
    std::vector<int16_t> s((b.size() - 44) / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

// A run of distinct non-zero samples, continuing from the last call.
std::vector<int16_t> sound(size_t n) {
    static int16_t next = 1;
    std::vector<int16_t> s(n);
    for (int16_t &x : s) {
        x = next;
        next = int16_t(next == 30000 ? 1 : next + 1);
    }
    return s;
}

void put(const std::vector<int16_t> &s) {
    audio_put_samples(s.data(), uint32_t(s.size()));
}

class Audio : public ::testing::Test {
  protected:
    std::string dir, wav;
    void SetUp() override {
        char name[] = "/tmp/audio-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        wav = dir + "/out.wav";
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_SINK);
    }
    void TearDown() override {
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_AUTO);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

TEST_F(Audio, SilenceCutOff) {
    // The process starts in silence: zeros go nowhere.
    audio_put_silence(10 * BUFFER_SAMPLES);
    EXPECT_EQ(audio_stats().buffers, 0u);
    // One sound, then 60 s of zeros are still output, then nothing.
    put(sound(1));
    audio_put_silence(SILENCE_LIMIT + 5 * BUFFER_SAMPLES);
    EXPECT_EQ(audio_stats().buffers, uint64_t(SILENCE_LIMIT / BUFFER_SAMPLES));
    EXPECT_EQ(audio_samples_to_buffer(), BUFFER_SAMPLES);
    // Zeros one by one behave as in bulk, and sound starts the count again.
    std::vector<int16_t> zeros(SILENCE_LIMIT, 0);
    put(sound(1));
    put(zeros);
    put(zeros);
    EXPECT_EQ(audio_stats().buffers, 2 * uint64_t(SILENCE_LIMIT / BUFFER_SAMPLES));
    EXPECT_EQ(audio_stats().sunk, audio_stats().buffers);
}

TEST_F(Audio, RecordingGrowsByHalfSecondsAndIsCompleteAfterAFlush) {
    audio_set_wav_path(wav.c_str());
    std::vector<int16_t> all;
    auto play = [&](size_t n) {
        std::vector<int16_t> s = sound(n);
        all.insert(all.end(), s.begin(), s.end());
        put(s);
    };
    play(BUFFER_SAMPLES - 1);
    EXPECT_FALSE(exists(wav)); // no full buffer yet
    play(1);
    ASSERT_TRUE(exists(wav));
    EXPECT_TRUE(wav_samples(wav).empty()); // a valid empty recording
    play(9 * BUFFER_SAMPLES);
    EXPECT_EQ(wav_samples(wav).size(), 22050u);
    play(9 * BUFFER_SAMPLES + 1000);
    EXPECT_EQ(wav_samples(wav).size(), 22050u);
    audio_flush(); // the nine buffers and the partial one
    std::vector<int16_t> got = wav_samples(wav);
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
    // The rest of the partial buffer is not written twice.
    play(BUFFER_SAMPLES - 1000);
    play(10 * BUFFER_SAMPLES);
    audio_flush();
    audio_flush();
    got = wav_samples(wav);
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
    audio_finish();
    EXPECT_FALSE(audio_stats().recording);
    play(20 * BUFFER_SAMPLES);
    audio_flush();
    EXPECT_EQ(wav_samples(wav).size(), got.size());
    // soxi reads the file the same way.
    std::string command = "soxi -s '" + wav + "' 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned long samples = 0;
    EXPECT_EQ(fscanf(p, "%lu", &samples), 1);
    pclose(p);
    EXPECT_EQ(samples, got.size());
}

TEST_F(Audio, RecordingOnlyAfterSound) {
    audio_set_wav_path(wav.c_str());
    audio_put_silence(100 * BUFFER_SAMPLES);
    audio_flush();
    EXPECT_FALSE(exists(wav));
    audio_finish();
    EXPECT_FALSE(exists(wav));
}

TEST_F(Audio, PathThatCannotBeCreated) {
    std::string bad = dir + "/missing/folder/out.wav";
    audio_set_wav_path(bad.c_str());
    EXPECT_TRUE(audio_stats().recording);
    put(sound(3 * BUFFER_SAMPLES));
    audio_flush();
    EXPECT_FALSE(exists(bad));
    EXPECT_FALSE(audio_stats().recording);
    EXPECT_EQ(audio_stats().buffers, 3u); // the sound goes on
    // A long path keeps its first 250 characters.
    std::string longer = dir + "/" + std::string(300, 'a');
    audio_set_wav_path(longer.c_str());
    put(sound(BUFFER_SAMPLES));
    EXPECT_TRUE(exists(longer.substr(0, WAV_PATH_MAX)));
}

TEST_F(Audio, FinishFromAnotherThreadWhileSamplesArrive) {
    audio_set_wav_path(wav.c_str());
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<int16_t> s(997, 7);
        while (!stop.load()) put(s);
    });
    while (audio_stats().buffers < 40) std::this_thread::yield();
    audio_finish();
    stop = true;
    producer.join();
    std::vector<int16_t> got = wav_samples(wav);
    EXPECT_GE(got.size(), 39u * BUFFER_SAMPLES);
    for (int16_t s : got) ASSERT_EQ(s, 7);
}

TEST_F(Audio, NoDisplayMeansTheSilentSink) {
    audio_set_output(AUDIO_OUTPUT_AUTO); // no frame was started: no windows
    audio_set_wav_path(wav.c_str());
    put(sound(12 * BUFFER_SAMPLES));
    AUDIO_STATS s = audio_stats();
    EXPECT_EQ(s.sunk, 12u);
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.device_open, 0);
    audio_flush();
    EXPECT_EQ(wav_samples(wav).size(), 12u * BUFFER_SAMPLES);
}

// A device that cannot be opened loses the buffers but not the recording (in a child process,
// where SDL starts with a driver that does not exist).
TEST_F(Audio, RecordingWithoutADevice) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (audio_stats().device_open) _exit(2); // an earlier test opened it
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        audio_set_output(AUDIO_OUTPUT_DEVICE);
        audio_set_wav_path(wav.c_str());
        put(sound(5 * BUFFER_SAMPLES));
        audio_finish();
        AUDIO_STATS s = audio_stats();
        bool ok = s.device_open == 0 && s.dropped == 5 && s.recorded == 5 * BUFFER_BYTES;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the device was opened before";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(wav_samples(wav).size(), 5u * BUFFER_SAMPLES);
}

TEST_F(Audio, DummyDeviceQueuesAndDropsWhenFull) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_set_output(AUDIO_OUTPUT_DEVICE);
    audio_set_wav_path(wav.c_str());
    put(sound(20 * BUFFER_SAMPLES));
    AUDIO_STATS s = audio_stats();
    ASSERT_EQ(s.device_open, 1);
    EXPECT_EQ(s.queued + s.dropped, 20u);
    EXPECT_GE(s.queued, 9u);
    EXPECT_GE(s.dropped, 5u);
    EXPECT_EQ(s.sunk, 0u);
    EXPECT_EQ(intern_open_speaker(), 0); // already open
    // Dropped buffers are recorded all the same.
    audio_flush();
    EXPECT_EQ(wav_samples(wav).size(), 20u * BUFFER_SAMPLES);
    // The device plays its queue away, and then takes buffers again.
    SDL_Delay(600);
    put(sound(3 * BUFFER_SAMPLES));
    EXPECT_EQ(audio_stats().queued, s.queued + 3);
}

} // namespace
