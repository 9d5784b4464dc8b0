// Music: the note table, `midi` lengths and rests, and songs: notes one after another with the
// pause between them, the end markers, `play` and `midi` on a voice that plays a song, and
// notes changed in memory before they start.
#include <gtest/gtest.h>

#include <cmath>

#include "console/run/runtime/music.h"
#include "tests/run/runtime/sound_fixture.h"

namespace {

using Music = SoundFixture;

// What a voice does over time: each change of (stage, frequency) with its tick.
struct CHANGE {
    int stage;
    int frequency;
    uint64_t tick;
};

std::vector<CHANGE> follow(int v, uint64_t ticks) {
    std::vector<CHANGE> changes{{voices[v].stage, voices[v].frequency, 0}};
    for (uint64_t t = 1; t <= ticks; t++) {
        sound_tick();
        if (voices[v].stage != changes.back().stage ||
            voices[v].frequency != changes.back().frequency)
            changes.push_back({voices[v].stage, voices[v].frequency, t});
    }
    return changes;
}

TEST_F(Music, NoteTable) {
    EXPECT_EQ(note_table[0], 0);
    EXPECT_EQ(note_table[60], 1097);
    EXPECT_EQ(note_table[69], 1845);
    EXPECT_EQ(note_table[81], 3690);
    EXPECT_EQ(note_table[130], 62567);
    // Equal temperament against 440 Hz at note 69, in units of 250000 / 2^20 Hz.
    for (int i = 1; i < NOTE_COUNT; i++) {
        double hz = 440.0 * std::pow(2.0, (i - 69) / 12.0);
        EXPECT_NEAR(note_table[i], hz * 1048576.0 / 250000.0, 1.0) << i;
    }
}

TEST_F(Music, MidiSustainsItsLength) {
    ASSERT_EQ(sound_adsr(1, 0, 0, 255, 0, 0), 0);
    ASSERT_EQ(sound_duration(1, -1), 0);
    ASSERT_EQ(music_midi(1, 69, 64), 0);
    EXPECT_EQ(voices[1].frequency, 1845);
    EXPECT_EQ(voices[1].duration, 250000);
    std::vector<CHANGE> c = follow(1, 300000);
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[1].stage, STAGE_SUSTAIN);
    EXPECT_EQ(c[2].stage, STAGE_RELEASE);
    EXPECT_EQ(c[2].tick - c[1].tick, 250000u); // one second of sustain
    EXPECT_EQ(c.back().stage, STAGE_OFF);
    // Lengths in 1/64 s, rounded down.
    ASSERT_EQ(music_midi(2, 60, 1), 0);
    EXPECT_EQ(voices[2].duration, 3906);
    ASSERT_EQ(music_midi(2, 60, 255), 0);
    EXPECT_EQ(voices[2].duration, 996093);
}

TEST_F(Music, MidiRestIsSilentButTimed) {
    ASSERT_EQ(sound_wave(1, 2), 0);
    ASSERT_EQ(sound_volume(1, 255), 0);
    ASSERT_EQ(sound_adsr(1, 0, 0, 255, 0, 0), 0);
    ASSERT_EQ(music_midi(1, 0, 32), 0);
    EXPECT_EQ(voices[1].frequency, 0);
    std::vector<CHANGE> c = follow(1, 200000);
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[2].tick - c[1].tick, 125000u); // half a second
    EXPECT_EQ(c.back().stage, STAGE_OFF);
    synth_catch_up();
    for (int16_t s : tapped_samples()) ASSERT_EQ(s, 0);
}

TEST_F(Music, SongPlaysItsNotesWithPausesThenStops) {
    const uint32_t at = 0x700000;
    const uint8_t entries[] = {60, 16, 64, 16, 67, 16, 200, 0};
    std::memcpy(machine.memory + at, entries, sizeof entries);
    ASSERT_EQ(sound_adsr(1, 0, 0, 255, 0, 50), 0);
    ASSERT_EQ(sound_wave(1, 5), 0);
    ASSERT_EQ(sound_volume(1, 255), 0);
    ASSERT_EQ(music_song(1, int32_t(at)), 0);
    std::vector<CHANGE> c = follow(1, 300000);
    // Per note: attack (256 ticks at 0 ms), sustain 62500 ticks, release (256 ticks), pause.
    std::vector<int> notes;
    std::vector<uint64_t> starts, pauses;
    for (size_t i = 1; i < c.size(); i++) {
        if (c[i].stage == STAGE_ATTACK) {
            notes.push_back(c[i].frequency);
            starts.push_back(c[i].tick);
        }
        if (c[i].stage == STAGE_PAUSE) pauses.push_back(c[i].tick);
    }
    notes.insert(notes.begin(), c[0].frequency);
    starts.insert(starts.begin(), 0);
    ASSERT_EQ(notes, (std::vector<int>{1097, note_table[64], note_table[67]}));
    ASSERT_EQ(pauses.size(), 3u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(starts[i + 1] - pauses[i], 12500u) << "pause after note " << i;
        EXPECT_NEAR(double(pauses[i] - starts[i]), 62500 + 512, 8);
    }
    EXPECT_EQ(c.back().stage, STAGE_OFF);
    EXPECT_EQ(c.back().tick, pauses[2] + 12500);
    EXPECT_EQ(voices[1].song_playing, 0);
}

TEST_F(Music, SongEnds) {
    const uint32_t END = 0x800000;
    struct CASE {
        uint32_t at;
        uint8_t note, length;
        int stage;
    } cases[] = {
        {0x700000, 60, 0, STAGE_OFF},     {0x700000, 131, 5, STAGE_OFF},
        {0x700000, 130, 5, STAGE_ATTACK}, {END - 3, 60, 5, STAGE_ATTACK},
        {END - 2, 60, 5, STAGE_OFF},      {0xFFFFFFFF, 0, 0, STAGE_OFF},
    };
    for (const CASE &k : cases) {
        if (k.at <= END - 2) {
            machine.memory[k.at] = k.note;
            machine.memory[k.at + 1] = k.length;
        }
        ASSERT_EQ(music_song(3, int32_t(k.at)), 0);
        EXPECT_EQ(sound_note(3), k.stage) << k.at;
        EXPECT_EQ(voices[3].song_playing, k.stage != STAGE_OFF) << k.at;
    }
}

TEST_F(Music, PlayStopsTheSongAndMidiReplacesItsNote) {
    const uint32_t at = 0x700000;
    const uint8_t entries[] = {60, 4, 62, 4, 64, 4, 0, 0};
    std::memcpy(machine.memory + at, entries, sizeof entries);
    ASSERT_EQ(sound_adsr(2, 0, 0, 255, 0, 10), 0);
    ASSERT_EQ(music_song(2, int32_t(at)), 0);
    for (int t = 0; t < 5000; t++) sound_tick();
    ASSERT_EQ(music_midi(2, 81, 4), 0); // replaces 60; the song goes on with 62
    std::vector<CHANGE> c = follow(2, 20000);
    EXPECT_EQ(c[0].frequency, 3690);
    bool next = false;
    for (const CHANGE &k : c) next = next || k.frequency == note_table[62];
    EXPECT_TRUE(next);
    ASSERT_EQ(sound_play(2), 0); // ends the song after this note
    c = follow(2, 40000);
    EXPECT_EQ(c.back().stage, STAGE_OFF);
    for (const CHANGE &k : c) EXPECT_NE(k.frequency, note_table[64]);
}

// In an application: the song is a data block, and poke changes a note not yet started.
TEST_F(Music, SongInADataBlockReadAsItPlays) {
    ASSERT_TRUE(load_sound_source("var a, b, c;\n"
                                  "data tune { 60 8 64 8 0 0 }\n"
                                  "proc main() {\n"
                                  "  adsr(1, 0, 0, 255, 0, 20); wave(1, 2); volume(1, 255);\n"
                                  "  song(1, tune);\n"
                                  "  a = note(1);\n"
                                  "  poke(tune + 2, 72);\n"
                                  "  sleep(150);\n"
                                  "  b = note(1);\n"
                                  "  sleep(150);\n"
                                  "  c = note(1);\n"
                                  "}\n"));
    std::vector<int> seen;
    int r = 0;
    for (int i = 0; i < 400 && r == 0; i++) {
        r = run_sound_for(250);
        if (seen.empty() || seen.back() != voices[1].frequency) seen.push_back(voices[1].frequency);
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(sound_global(0), STAGE_ATTACK);
    EXPECT_EQ(sound_global(1), STAGE_SUSTAIN); // the second note (125 ms) is playing
    EXPECT_EQ(sound_global(2), STAGE_OFF);
    EXPECT_EQ(seen, (std::vector<int>{1097, int(note_table[72])}));
}

} // namespace
