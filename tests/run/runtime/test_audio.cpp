// Audio output: the silence cut-off, the WAV recording (created at once, valid after every
// half second, complete after a flush, nothing twice, independent of the device; a run of no
// sound its silent length; an earlier file replaced only at the end), a path that cannot be
// created, the silent sink without a display, the SDL queue with SDL's dummy driver
// (opened, buffers queued, a full queue drops buffers), and the studio player's live pace
// (small pieces, the same recording, the device opened again with its small buffer).
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <sys/stat.h>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

#include "console/run/runtime/audio.h"
#include "tests/run/runtime/wav_file.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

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
        dir = make_scratch_folder("audio-test");
        ASSERT_FALSE(dir.empty());
        wav = dir + "/out.wav";
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_SINK);
    }
    void TearDown() override {
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_AUTO);
        ASSERT_TRUE(remove_folder(dir));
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
    ASSERT_EQ(audio_set_wav_path(wav.c_str()), 0);
    ASSERT_TRUE(file_exists(wav));
    EXPECT_TRUE(wav_samples(wav).empty()); // a valid empty recording from the start
    std::vector<int16_t> all;
    auto play = [&](size_t n) {
        std::vector<int16_t> s = sound(n);
        all.insert(all.end(), s.begin(), s.end());
        put(s);
    };
    play(BUFFER_SAMPLES - 1);
    play(1);
    EXPECT_TRUE(wav_samples(wav).empty()); // in the file once half a second is full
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
    PROGRAM_RESULT soxi = run_program({"soxi", "-s", wav});
    unsigned long samples = 0;
    EXPECT_EQ(sscanf(soxi.out.c_str(), "%lu", &samples), 1);
    EXPECT_EQ(samples, got.size());
}

// A run that played nothing records its silent length (the synthesizer's zeros, also those the
// cut-off dropped), at most the silence cut-off's.
TEST_F(Audio, NoSoundRecordsTheSilentLength) {
    for (uint64_t made : {uint64_t(0), uint64_t(2 * AUDIO_RATE), uint64_t(600) * AUDIO_RATE}) {
        audio_reset();
        unlink(wav.c_str());
        ASSERT_EQ(audio_set_wav_path(wav.c_str()), 0);
        audio_put_silence(made); // the start's silence is cut off: nothing is recorded
        audio_flush();
        EXPECT_TRUE(wav_samples(wav).empty());
        audio_finish();
        std::vector<int16_t> got = wav_samples(wav);
        EXPECT_EQ(got.size(), std::min<uint64_t>(made, SILENCE_LIMIT)) << made;
        EXPECT_EQ(std::count(got.begin(), got.end(), 0), ptrdiff_t(got.size()));
    }
}

// An earlier file is replaced only at the end: while recording (or after a failure, or when the
// run is killed) the part recorded lies beside it under a name of its own.
TEST_F(Audio, AnEarlierFileIsReplacedAtTheEnd) {
    ASSERT_TRUE(write_file(wav, "earlier"));
    ASSERT_EQ(audio_set_wav_path(wav.c_str()), 0);
    std::string partial = dir + "/out.partial-" + std::to_string(getpid()) + ".wav";
    put(sound(12 * BUFFER_SAMPLES));
    EXPECT_EQ(read_file(wav), "earlier");
    EXPECT_EQ(wav_samples(partial).size(), 22050u);
    audio_finish();
    EXPECT_EQ(wav_samples(wav).size(), 12u * BUFFER_SAMPLES);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"out.wav"});
}

TEST_F(Audio, PathThatCannotBeCreated) {
    std::string bad = dir + "/missing/folder/out.wav";
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_set_wav_path(bad.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "run: cannot record to " + bad + ": No such file or directory\n");
    EXPECT_FALSE(audio_stats().recording);
    EXPECT_TRUE(audio_recording_failed());
    put(sound(3 * BUFFER_SAMPLES));
    audio_flush();
    EXPECT_FALSE(file_exists(bad));
    EXPECT_EQ(audio_stats().buffers, 3u); // the sound goes on
    // A long path is taken whole.
    std::string longer = dir;
    for (int i = 0; i < 3; i++) {
        longer += "/" + std::string(200, char('a' + i));
        ASSERT_EQ(mkdir(longer.c_str(), 0700), 0);
    }
    longer += "/out.wav";
    ASSERT_EQ(audio_set_wav_path(longer.c_str()), 0);
    put(sound(BUFFER_SAMPLES));
    audio_finish();
    EXPECT_EQ(wav_samples(longer).size(), size_t(BUFFER_SAMPLES));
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
    // The device plays its queue away, and then takes buffers again (however slowly the
    // driver's thread runs on a loaded machine).
    for (int i = 0; i < 200 && audio_stats().queued == s.queued; i++) {
        SDL_Delay(50);
        put(sound(BUFFER_SAMPLES));
    }
    EXPECT_GT(audio_stats().queued, s.queued);
}

// The live pace hands the same samples over in 5 ms pieces: a switch sends a fuller buffer out
// as it is, and the recording holds every sample once whatever the pace.
TEST_F(Audio, LivePaceHandsOverPiecesAndRecordsTheSame) {
    audio_set_wav_path(wav.c_str());
    std::vector<int16_t> all, part = sound(1000);
    put(part);
    all.insert(all.end(), part.begin(), part.end());
    EXPECT_EQ(audio_stats().buffers, 0u);
    EXPECT_EQ(audio_samples_ahead(), -1); // the sink: no device to wait for
    audio_set_pace(AUDIO_PACE_LIVE);
    EXPECT_EQ(audio_buffer_samples(), LIVE_BUFFER_SAMPLES);
    part = sound(1000);
    put(part);
    all.insert(all.end(), part.begin(), part.end());
    // The 1000 from before in one buffer, then four pieces and 120 samples filling.
    EXPECT_EQ(audio_stats().buffers, 5u);
    EXPECT_EQ(audio_samples_to_buffer(), LIVE_BUFFER_SAMPLES - 120);
    audio_set_pace(AUDIO_PACE_APPLICATION);
    part = sound(2 * BUFFER_SAMPLES);
    put(part);
    all.insert(all.end(), part.begin(), part.end());
    EXPECT_EQ(audio_stats().buffers, 7u);
    audio_flush();
    EXPECT_EQ(wav_samples(wav), all);
}

// At the live pace the device is opened again with its small buffer, queued pieces count as
// sound ahead, and its queue keeps the same limit in time (0.45 s).
TEST_F(Audio, LivePaceOnTheDummyDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_set_output(AUDIO_OUTPUT_DEVICE);
    put(sound(BUFFER_SAMPLES)); // (an earlier test may have left the queue full)
    ASSERT_EQ(audio_stats().device_open, 1);
    uint64_t before = audio_stats().queued;
    audio_set_pace(AUDIO_PACE_LIVE);
    put(sound(LIVE_BUFFER_SAMPLES + 7));
    AUDIO_STATS s = audio_stats();
    EXPECT_EQ(s.device_open, 1);
    EXPECT_EQ(s.queued, before + 1); // a piece on the reopened device, whose queue was empty
    int64_t ahead = audio_samples_ahead();
    EXPECT_GE(ahead, 7);
    EXPECT_LE(ahead, LIVE_BUFFER_SAMPLES + 7);
    put(sound(200 * LIVE_BUFFER_SAMPLES)); // a second, at once
    s = audio_stats();
    uint32_t limit = (QUEUE_SLOTS - 1) * BUFFER_SAMPLES / LIVE_BUFFER_SAMPLES;
    EXPECT_GE(s.queued - before - 1, limit - 2);
    EXPECT_GE(s.dropped, 200u - limit - 20);
    EXPECT_LE(audio_samples_ahead(), int64_t((limit + 1) * LIVE_BUFFER_SAMPLES));
}

} // namespace
