// The sound editor's models: the field table against the block layout, presets the built-in
// accepts, music blocks read and written back, and the declarations the editors save, compiled
// by the real compiler to exactly the bytes of the model; the keyboard piano's keys.
#include "console/studio/source_text.h"
#include "console/studio/sound/piano.h"
#include "console/studio/sound/sound_model.h"
#include "console/win/keys.h"
#include "tests/run/runtime/compiled_source.h"
#include "tests/run/runtime/program.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The bytes the compiler stores for the only declaration of source (the data zone).
std::vector<uint8_t> compiled_block(const std::string &source) {
    if (!load_source(source + "\nproc main() { }\n")) return {};
    std::vector<uint8_t> b(machine.memory + machine.string_constant_end,
                           machine.memory + machine.data_end);
    release_machine();
    return b;
}

bool same_instrument(const INSTRUMENT &a, const INSTRUMENT &b) {
    uint8_t x[INSTRUMENT_BYTES], y[INSTRUMENT_BYTES];
    instrument_encode(a, x);
    instrument_encode(b, y);
    return std::memcmp(x, y, INSTRUMENT_BYTES) == 0;
}

TEST(SoundModel, FieldTableMatchesTheBlock) {
    for (int f = 0; f < INSTRUMENT_FIELD_COUNT; f++) {
        const INSTRUMENT_FIELD_INFO &info = INSTRUMENT_FIELDS[f];
        SCOPED_TRACE(info.name);
        INSTRUMENT i{};
        int value = info.maximum == 65535 ? 0x1234 : info.maximum;
        set_instrument_field(&i, f, value);
        EXPECT_EQ(instrument_field(i, f), value);
        uint8_t b[INSTRUMENT_BYTES];
        instrument_encode(i, b);
        for (int k = 0; k < int(INSTRUMENT_BYTES); k++) {
            int expected = 0;
            if (k == info.offset) expected = value & 255;
            if (k == info.offset + 1 && info.size == 2) expected = value >> 8;
            EXPECT_EQ(b[k], expected) << "byte " << k;
        }
        // Out-of-range values are brought into range.
        set_instrument_field(&i, f, info.maximum + 1);
        EXPECT_EQ(instrument_field(i, f), info.maximum);
        set_instrument_field(&i, f, info.minimum - 1);
        EXPECT_EQ(instrument_field(i, f), info.minimum);
        EXPECT_EQ(instrument_check(i), 0);
    }
}

TEST(SoundModel, PresetsAreValidAndDistinct) {
    ASSERT_GE(INSTRUMENT_PRESET_COUNT, 5);
    bool waves[6] = {};
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++) {
        const INSTRUMENT &i = INSTRUMENT_PRESETS[k].instrument;
        EXPECT_EQ(instrument_check(i), 0) << INSTRUMENT_PRESETS[k].name;
        EXPECT_GT(i.volume, 0) << INSTRUMENT_PRESETS[k].name;
        waves[i.waveform] = true;
        for (int j = 0; j < k; j++)
            EXPECT_FALSE(same_instrument(i, INSTRUMENT_PRESETS[j].instrument));
    }
    for (int w = 1; w <= 5; w++) EXPECT_TRUE(waves[w]) << "no preset of waveform " << w;
}

TEST(SoundModel, InstrumentDeclarationCompilesToItsBlock) {
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++) {
        INSTRUMENT i = INSTRUMENT_PRESETS[k].instrument;
        i.resonance = int8_t(k % 2 ? -37 : 50);
        std::string text = instrument_declaration("sound", i);
        std::vector<uint8_t> b = compiled_block(text);
        ASSERT_EQ(b.size(), INSTRUMENT_BYTES) << text;
        EXPECT_TRUE(same_instrument(instrument_decode(b.data()), i)) << text;
    }
}

MUSIC sample_music(int voices) {
    MUSIC m{};
    m.voices = voices;
    for (int v = 0; v < voices; v++) {
        m.instrument[v] = INSTRUMENT_PRESETS[v].instrument;
        for (int k = 0; k < 3 + 5 * v; k++)
            m.notes[v].push_back({uint8_t(k % 4 == 3 ? 0 : 40 + 7 * v + k), uint8_t(1 + 9 * k)});
    }
    m.notes[0].push_back({130, 255}); // the top note and the longest length
    return m;
}

TEST(SoundModel, MusicBlocksRoundTrip) {
    for (int voices = 1; voices <= 4; voices++) {
        SCOPED_TRACE(voices);
        MUSIC m = sample_music(voices);
        std::vector<uint8_t> b = music_to_bytes(m);
        MUSIC back;
        ASSERT_EQ(music_from_bytes(b.data(), uint32_t(b.size()), &back), 0);
        EXPECT_EQ(music_to_bytes(back), b);
        EXPECT_EQ(back.voices, voices);
        for (int v = 0; v < voices; v++) EXPECT_EQ(back.notes[v].size(), m.notes[v].size());
        // The declaration compiles to the block, and the studio reads it back as the block too.
        std::string text = music_declaration("tune", m);
        EXPECT_EQ(compiled_block(text), b) << text;
        std::vector<DECLARATION> list = find_declarations(text);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].bytes, b);
    }
    // Any end pair ends a list; bytes after the block do not matter.
    std::vector<uint8_t> other_ends{2};
    other_ends.insert(other_ends.end(), INSTRUMENT_BYTES, 0);
    other_ends.insert(other_ends.end(), {60, 4, 131, 9, 3});
    other_ends.insert(other_ends.end(), INSTRUMENT_BYTES - 1, 0);
    other_ends.insert(other_ends.end(), {64, 0, 99, 99});
    MUSIC m;
    ASSERT_EQ(music_from_bytes(other_ends.data(), uint32_t(other_ends.size()), &m), 0);
    ASSERT_EQ(m.notes[0].size(), 1u);
    EXPECT_EQ(m.notes[0][0].note, 60);
    EXPECT_EQ(m.instrument[1].waveform, 3);
    EXPECT_TRUE(m.notes[1].empty());
    EXPECT_EQ(music_from_bytes(other_ends.data(), 30, &m), RUN_INDEX_OUT_OF_RANGE);
}

TEST(SoundModel, NoteNames) {
    EXPECT_EQ(note_name(60), "C-4");
    EXPECT_EQ(note_name(61), "C#4");
    EXPECT_EQ(note_name(69), "A-4");
    EXPECT_EQ(note_name(12), "C-0");
    EXPECT_EQ(note_name(130), "A#9");
    EXPECT_EQ(note_name(0), "---");
}

TEST(Piano, TwoOctavesByKeyPosition) {
    PIANO p;
    const char *white = "ZXCVBNMQWERTYU";
    const int white_offsets[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21, 23};
    for (int k = 0; white[k]; k++) EXPECT_EQ(piano_note(p, white[k]), 60 + white_offsets[k]);
    const char *black = "SDGHJ23567";
    const int black_offsets[] = {1, 3, 6, 8, 10, 13, 15, 18, 20, 22};
    for (int k = 0; black[k]; k++) EXPECT_EQ(piano_note(p, black[k]), 60 + black_offsets[k]);
    EXPECT_EQ(piano_note(p, 'A'), -1);
    EXPECT_EQ(piano_note(p, KEY_SPACE), -1);
    // Octaves down to the lowest and up to the highest, no further.
    for (int k = 0; k < 10; k++) EXPECT_TRUE(piano_octave_key(&p, PIANO_OCTAVE_DOWN_KEY));
    EXPECT_EQ(piano_note(p, 'Z'), 12);
    for (int k = 0; k < 10; k++) EXPECT_TRUE(piano_octave_key(&p, PIANO_OCTAVE_UP_KEY));
    EXPECT_EQ(piano_note(p, 'U'), 119);
    EXPECT_FALSE(piano_octave_key(&p, 'Z'));
    // The keys are named as scripts name them.
    EXPECT_EQ(key_from_name("z", 1), 'Z');
    EXPECT_EQ(key_from_name("minus", 5), PIANO_OCTAVE_DOWN_KEY);
    EXPECT_EQ(key_from_name("equals", 6), PIANO_OCTAVE_UP_KEY);
}

} // namespace
