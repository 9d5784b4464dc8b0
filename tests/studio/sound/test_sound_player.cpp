// The editors' player on a clock the test moves: a piano note set up as its instrument says and
// handed to the audio queue at once, rows of music played from one instant with the playing
// row followed, a loop that starts again, the stop; and the music's WAV file, which is the
// recording of `run -wav=` of the program that plays it.
#include "console/run/runtime/audio.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/sound.h"
#include "console/studio/sound/sound_player.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr uint64_t MS = 1000000;

std::vector<int16_t> &heard() {
    static std::vector<int16_t> samples;
    return samples;
}

class Player : public ::testing::Test {
  protected:
    SOUND_PLAYER p;
    uint64_t now = 1000 * MS;

    void SetUp() override {
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_SINK);
        std::string error;
        ASSERT_EQ(player_open(&p, now, &error), 0) << error;
        synth_sample_tap = [](const int16_t *s, uint32_t n) {
            heard().insert(heard().end(), s, s + n);
        };
        heard().clear();
    }
    void TearDown() override {
        synth_sample_tap = nullptr;
        player_close(&p);
        audio_reset();
    }
    void wait(uint64_t ms) {
        for (uint64_t k = 0; k < ms; k += 10) {
            now += 10 * MS;
            player_advance(&p, now);
        }
    }
};

TEST_F(Player, FollowsTheClockWithItsLead) {
    uint64_t t0 = synth_ticks();
    player_advance(&p, now);
    EXPECT_EQ(synth_ticks() - t0, PLAYER_LEAD_NS / 4000); // 250 ticks a millisecond
    wait(1000);
    EXPECT_EQ(synth_ticks() - t0, PLAYER_LEAD_NS / 4000 + 250000);
    player_advance(&p, now - 5 * MS); // a clock read earlier changes nothing
    EXPECT_EQ(synth_ticks() - t0, PLAYER_LEAD_NS / 4000 + 250000);
}

TEST_F(Player, PianoNoteGoesOutAtOnce) {
    wait(100);
    const INSTRUMENT &bell = INSTRUMENT_PRESETS[3].instrument;
    uint64_t buffers = audio_stats().buffers;
    size_t before = heard().size();
    player_note(&p, 2, bell, 72, 16);
    EXPECT_EQ(voices[2].frequency, note_table[72]);
    EXPECT_EQ(voices[2].waveform, bell.waveform);
    EXPECT_EQ(voices[2].ring_frequency, bell.ring);
    EXPECT_NE(voices[2].stage, STAGE_OFF);
    // The buffer the note started in went to the output with the note's first samples.
    EXPECT_EQ(audio_stats().buffers, buffers + 1);
    EXPECT_EQ(audio_samples_to_buffer(), LIVE_BUFFER_SAMPLES); // the player's live pace
    bool sounding = false;
    for (size_t k = before; k < heard().size(); k++) sounding = sounding || heard()[k] != 0;
    EXPECT_TRUE(sounding);
    // A bad instrument plays nothing.
    INSTRUMENT bad = bell;
    bad.filter = 9;
    player_note(&p, 3, bad, 60, 16);
    EXPECT_EQ(voices[3].stage, STAGE_OFF);
}

TEST_F(Player, RowsPlayFromOneInstantAndAreFollowed) {
    MUSIC m{};
    m.voices = 2;
    m.instrument[0] = INSTRUMENT_PRESETS[0].instrument;
    m.instrument[1] = INSTRUMENT_PRESETS[1].instrument;
    m.notes[0] = {{60, 8}, {62, 8}, {64, 8}, {65, 8}};
    m.notes[1] = {{36, 8}, {38, 8}, {40, 16}};
    player_play(&p, m, 1, 2, true);
    EXPECT_EQ(voices[1].frequency, note_table[62]);
    EXPECT_EQ(voices[2].frequency, note_table[38]);
    EXPECT_EQ(voices[1].counter_tick, voices[2].counter_tick); // the same instant
    // The rows each voice plays, in order, over two rounds of the loop.
    std::vector<int> rows[2];
    for (int k = 0; k < 300; k++) {
        wait(10);
        for (int v = 0; v < 2; v++) {
            int r = player_row(p, v);
            if (r >= 0 && (rows[v].empty() || rows[v].back() != r)) rows[v].push_back(r);
        }
    }
    ASSERT_GE(rows[0].size(), 4u);
    EXPECT_EQ(std::vector<int>(rows[0].begin(), rows[0].begin() + 4),
              (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(std::vector<int>(rows[1].begin(), rows[1].begin() + 4),
              (std::vector<int>{1, 2, 1, 2}));
    player_stop(&p);
    for (int v = 1; v <= 4; v++) EXPECT_EQ(voices[v].stage, STAGE_OFF);
    EXPECT_EQ(player_row(p, 0), -1);
    // Without the loop it ends by itself.
    player_play(&p, m, 3, 9, false);
    wait(1000);
    EXPECT_FALSE(p.playing);
}

// Where a device plays (SDL's dummy driver), its queue is the clock: every advance tops it up to
// PLAYER_QUEUE_NS of sound, however far the clock read has gone, and a note waits no longer.
TEST_F(Player, KeepsTheDeviceQueueAtItsTarget) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_set_output(AUDIO_OUTPUT_DEVICE);
    player_note(&p, 1, INSTRUMENT_PRESETS[2].instrument, 60, 8); // opens the device
    ASSERT_EQ(audio_stats().device_open, 1);
    const int64_t target = int64_t(PLAYER_QUEUE_NS * SAMPLES_PER_SECOND / 1000000000);
    for (int k = 0; k < 20; k++) {
        now += (k % 2 ? 10000 : 1) * MS; // a clock far ahead runs no more sound
        uint64_t t0 = synth_ticks();
        player_advance(&p, now);
        int64_t ahead = audio_samples_ahead();
        EXPECT_GE(ahead, target - int64_t(LIVE_DEVICE_SAMPLES)) << k; // a pull may come between
        EXPECT_LE(ahead, target + 1) << k;
        EXPECT_LE(synth_ticks() - t0, uint64_t(target) * TICKS_PER_SECOND / SAMPLES_PER_SECOND + 1);
    }
    EXPECT_EQ(audio_stats().dropped, 0u);
    audio_set_output(AUDIO_OUTPUT_SINK);
}

TEST(MusicWav, IsTheRecordingOfTheProgramThatPlaysIt) {
    const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
    ASSERT_EQ(access(RUN.c_str(), X_OK), 0) << RUN << " is not built";
    std::string dir = make_scratch_folder("music-wav");
    ASSERT_FALSE(dir.empty());
    MUSIC m{};
    m.voices = 3;
    for (int v = 0; v < 3; v++) {
        m.instrument[v] = INSTRUMENT_PRESETS[v].instrument;
        m.notes[v] = {{uint8_t(48 + 12 * v), 8}, {0, 4}, {uint8_t(55 + 12 * v), 12}};
    }
    std::string declaration = music_declaration("song_of_three", m);
    std::string error;
    ASSERT_EQ(write_music_wav(RUN.c_str(), music_program(declaration, "song_of_three"),
                              (dir + "/export.wav").c_str(), &error),
              0)
        << error;
    // The program as a user would write it, recorded by the runner.
    write_file(dir + "/game.txt", declaration +
                                      "\nproc main() {\n  music(song_of_three);\n"
                                      "  while (note(1) + note(2) + note(3) + note(4) > 0) {\n"
                                      "    sleep(10);\n  }\n}\n");
    PROGRAM_RESULT r =
        run_program({RUN, "--headless", "--fast", dir + "/game.txt", "-wav=" + dir + "/game.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string exported = read_file(dir + "/export.wav");
    EXPECT_GT(exported.size(), 44u + 2 * 44100 / 2);
    EXPECT_TRUE(exported == read_file(dir + "/game.wav"));
    // A program that stops with an error writes no WAV file and says so.
    EXPECT_EQ(write_music_wav(RUN.c_str(), "proc main() { music(1); }\n",
                              (dir + "/bad.wav").c_str(), &error),
              -1);
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(remove_folder(dir));
}

} // namespace
