// Instrument and music blocks in applications: `music` against its songs started by hand in
// one tick (every sample, and the WAV file that `run -wav=` writes), the voices above the
// block's count left alone, `music(0)`, and the errors of both built-ins.
#include <gtest/gtest.h>

#include "console/run/runtime/music.h"
#include "console/run/runtime/sound_blocks.h"
#include "console/run/vm/builtin_table.h"
#include "tests/run/runtime/sound_block_cases.h"
#include "tests/run/runtime/sound_fixture.h"
#include "tests/support/process.h"

namespace {

using SoundBlocks = SoundFixture;

uint32_t le16_at(uint32_t at) {
    return machine.memory[at] | machine.memory[at + 1] << 8;
}

// `music` done by hand: for each voice its seven calls, then its `song`, all within the
// instruction of the call, so that the songs start in the same instant.
int music_by_hand() {
    int32_t a[1];
    if (int r = take_arguments(1, a)) return r;
    uint32_t at = uint32_t(a[0]);
    int n = machine.memory[at];
    at++;
    for (int v = 1; v <= n; v++) {
        sound_wave(v, machine.memory[at]);
        sound_volume(v, machine.memory[at + 1]);
        sound_pulse(v, int32_t(le16_at(at + 2)));
        sound_adsr(v, int32_t(le16_at(at + 4)), int32_t(le16_at(at + 6)), machine.memory[at + 8],
                   int32_t(le16_at(at + 9)), int32_t(le16_at(at + 11)));
        sound_filter(v, machine.memory[at + 13], int32_t(le16_at(at + 14)),
                     int8_t(machine.memory[at + 16]));
        sound_hard_sync(v, int32_t(le16_at(at + 17)));
        sound_ring_mod(v, int32_t(le16_at(at + 19)));
        at += 21;
        music_song(v, int32_t(at));
        while (machine.memory[at] < 131 && machine.memory[at + 1] != 0) at += 2;
        at += 2;
    }
    return 0;
}

struct MUSIC_CASE {
    const char *what;
    std::vector<int> instruments; // INSTRUMENT_CASES, one per voice of the block
    std::vector<std::string> songs;
    const char *before; // statements before the music starts
};

// Songs end by a note of 131 or more or by a length of 0, rests included.
const MUSIC_CASE MUSIC_CASES[] = {
    {"one voice", {0}, {"60 8 62 8 64 16 255 0"}, ""},
    {"two voices, voice 4 holding a note",
     {1, 4},
     {"48 12 0 6 55 12 131 9", "72 4 76 4 79 4 84 8 0 0"},
     "wave(4, 5); volume(4, 120); adsr(4, 0, 0, 200, 0, 0); midi(4, 45, 60); sleep(40); "},
    {"three voices, rests",
     {2, 6, 7},
     {"36 16 0 0", "0 8 67 8 200 200", "64 3 0 3 64 3 0 3 255 1"},
     ""},
    {"four voices",
     {1, 2, 4, 5},
     {"60 10 64 10 67 10 72 20 255 0", "48 40 255 0", "84 5 83 5 81 5 79 5 255 0",
      "0 20 36 20 255 0"},
     "sleep(3); "},
};

std::string music_source(const MUSIC_CASE &c) {
    std::string block = std::to_string(c.songs.size()) + " ";
    for (size_t v = 0; v < c.songs.size(); v++)
        block += instrument_bytes(INSTRUMENT_CASES[c.instruments[v]]) + c.songs[v] + " ";
    return "data tune { " + block + "}\nproc main() { " + c.before + "music(tune); sleep(900); }\n";
}

// Loads source with a fresh recording into wav, as a new process would: the silence count at
// its cut-off and the sample clock at 0 (it carries over from one load to the next, and every
// 2500 ticks it is back where it was); music_routine replaces the built-in when given. Gives
// the machine's result at its end.
int record(const std::string &source, const std::string &wav, BUILTIN_ROUTINE music_routine) {
    audio_reset();
    audio_set_wav_path(wav.c_str());
    if (!load_sound_source(source)) return -100;
    while (synth_sample_clock() != 0) sound_tick();
    tapped_samples().clear();
    if (music_routine) set_builtin(BUILTIN_MUSIC, music_routine);
    int r = run_sound_for(20000000);
    release_machine();
    audio_finish();
    return r;
}

TEST_F(SoundBlocks, MusicIsItsSongsStartedInOneTick) {
    std::string dir = make_scratch_folder("sound-blocks");
    ASSERT_FALSE(dir.empty());
    const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
    for (const MUSIC_CASE &c : MUSIC_CASES) {
        SCOPED_TRACE(c.what);
        std::string source = music_source(c);
        ASSERT_EQ(record(source, dir + "/music.wav", nullptr), 1);
        std::vector<int16_t> by_music = tapped_samples();
        ASSERT_EQ(record(source, dir + "/hand.wav", music_by_hand), 1);
        EXPECT_TRUE(tapped_samples() == by_music);
        int loud = 0;
        for (int16_t s : by_music) loud += s != 0;
        EXPECT_GT(loud, 20000);
        std::string hand = read_file(dir + "/hand.wav");
        EXPECT_GT(hand.size(), 40000u);
        EXPECT_TRUE(read_file(dir + "/music.wav") == hand);
        // The runner's own recording of the program is the same file.
        if (access(RUN.c_str(), X_OK) != 0) continue;
        write_file(dir + "/music.txt", source);
        PROGRAM_RESULT r = run_program(
            {RUN, "--headless", "--fast", dir + "/music.txt", "-wav=" + dir + "/run.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir + "/run.wav") == hand);
    }
    ASSERT_TRUE(remove_folder(dir));
}

TEST_F(SoundBlocks, MusicLeavesHigherVoicesAndMusicZeroStopsAll) {
    std::string source = music_source(MUSIC_CASES[1]); // two voices, voice 4 holding a note
    source.replace(source.find("sleep(900)"), 10, "sleep(200); music(0); while (1) { }");
    ASSERT_TRUE(load_sound_source(source));
    ASSERT_EQ(run_sound_for(40000), 0); // the music plays, voice 4 goes on with its note
    EXPECT_EQ(voices[1].waveform, INSTRUMENT_CASES[1].wave);
    EXPECT_EQ(voices[2].waveform, INSTRUMENT_CASES[4].wave);
    EXPECT_EQ(voices[1].song_playing + voices[2].song_playing, 2);
    EXPECT_EQ(voices[4].stage, STAGE_SUSTAIN);
    EXPECT_EQ(voices[4].frequency, note_table[45]);
    EXPECT_EQ(voices[4].waveform, WAVE_SINE);
    // music(0) comes at about tick 60000; voice 4's note would sound until about tick 244000.
    ASSERT_EQ(run_sound_for(100000), 0);
    size_t stopped = tapped_samples().size();
    ASSERT_EQ(run_sound_for(50000), 0);
    for (int v = 1; v <= 4; v++) {
        EXPECT_EQ(sound_note(v), 0) << v;
        EXPECT_EQ(voices[v].song_playing, 0) << v;
    }
    ASSERT_GT(tapped_samples().size(), stopped + 8000);
    for (size_t i = stopped; i < tapped_samples().size(); i++) ASSERT_EQ(tapped_samples()[i], 0);
    release_machine();
}

struct ERROR_CASE {
    std::string data;
    const char *call;
    int result; // of the run: 1 normal end, else the run-time error
};

TEST_F(SoundBlocks, BadValuesAndAddresses) {
    const INSTRUMENT_CASE good = INSTRUMENT_CASES[1];
    auto bytes = [&](int INSTRUMENT_CASE::*field, int value) {
        INSTRUMENT_CASE c = good;
        c.*field = value;
        return instrument_bytes(c);
    };
    const std::string ok = instrument_bytes(good);
    const std::string bad_wave = bytes(&INSTRUMENT_CASE::wave, 6);
    const std::string bad_filter = bytes(&INSTRUMENT_CASE::filter, 5);
    const std::string high_res = bytes(&INSTRUMENT_CASE::resonance, 51);
    const std::string low_res = bytes(&INSTRUMENT_CASE::resonance, -51);
    const std::string edge_res = bytes(&INSTRUMENT_CASE::resonance, -50);
    const ERROR_CASE cases[] = {
        {ok, "instrument(1, b)", 1},
        {ok, "instrument(4, b)", 1},
        {ok, "instrument(0, b)", -5},
        {ok, "instrument(5, b)", -5},
        {bad_wave, "instrument(1, b)", -5},
        {bad_filter, "instrument(1, b)", -5},
        {high_res, "instrument(1, b)", -5},
        {low_res, "instrument(1, b)", -5},
        {edge_res, "instrument(1, b)", 1},
        {ok, "instrument(1, -1)", -1},
        {ok, "instrument(1, 8388608 - 20)", -1},
        {ok, "instrument(1, 8388608 - 21)", 1}, // zeros: a silent instrument
        {"0", "music(b)", -5},
        {"5", "music(b)", -5},
        {"1 " + ok + "60 4 255 0", "music(b)", 1},
        {"2 " + ok + "60 4 255 0 " + bad_filter + "60 4 255 0", "music(b)", -5},
        {ok, "music(0)", 1},
        {ok, "music(-1)", -1},
        {ok, "music(8388608)", -1},
    };
    for (const ERROR_CASE &c : cases) {
        SCOPED_TRACE(c.call + std::string(" on ") + c.data);
        ASSERT_TRUE(load_sound_source(std::string("data b { ") + c.data + " }\nproc main() { " +
                                      c.call + "; }\n"));
        EXPECT_EQ(run_sound_for(100000), c.result);
        // An error changes nothing: the first voice of a music block stays as it was.
        if (c.result != 1) {
            EXPECT_EQ(voices[1].waveform, WAVE_SILENT);
        }
        release_machine();
    }
}

// A list that runs into the end of memory has no end pair: the block lies outside memory.
TEST_F(SoundBlocks, BlocksAtTheEndOfMemory) {
    uint8_t *m = machine.memory;
    const uint32_t END = MACHINE_MEMORY_SIZE, at = END - 26;
    m[at] = 1;
    std::memset(m + at + 1, 0, 21);
    const uint8_t pairs[4] = {60, 4, 62, 4};
    std::memcpy(m + END - 4, pairs, 4);
    EXPECT_EQ(sound_music(int32_t(at)), RUN_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(voices[1].song_playing, 0);
    m[END - 1] = 0; // 62 0 is the end pair
    EXPECT_EQ(sound_music(int32_t(at)), 0);
    EXPECT_EQ(voices[1].song_playing, 1);
    EXPECT_EQ(sound_instrument(1, int32_t(END - 21)), 0);
    EXPECT_EQ(sound_instrument(1, int32_t(END - 20)), RUN_INDEX_OUT_OF_RANGE);
}

} // namespace
