// The keyboard piano between frames: a key pressed on another thread (as the GUI thread feeds
// the key collector) after a hand-over starts its note in the studio's wait for the next frame,
// before that hand-over, with the voice, octave and instrument the frame would give it; the
// frame that then takes the key does the rest (the tracker enters the note) but does not start
// the note a second time, which the samples show: a second start would attack again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/run/runtime/audio.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/sound.h"
#include "console/studio/editors.h"
#include "console/studio/studio.h"
#include "console/studio/studio_run.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "console/win/win.h"
#include "tests/support/studio_keys.h"
#include "tests/support/scratch.h"

namespace {

// A sine that attacks in 2 ms and decays in 5 ms to a quarter, where it stays for the note's
// length (a second start would attack again), at a volume of the case's own, so that each case
// opens a fresh editor (at octave 4).
std::string plucked_sine(int volume) {
    return "5 " + std::to_string(volume) + " 0 0 2 0 5 0 60 10 0 0 0 0 0 0 0 0 0 0 0";
}
std::string sound_source(int volume) {
    return "data pluck { " + plucked_sine(volume) + " }\nproc main() { instrument(1, pluck); }\n";
}
const std::string MUSIC_SOURCE =
    "data tune { 1 " + plucked_sine(255) + " 72 8 255 0 }\nproc main() { music(tune); }\n";

std::vector<int16_t> &heard() {
    static std::vector<int16_t> samples;
    return samples;
}

// Peaks of |sample| in windows of 5 ms from the first sound on, over 100 ms.
std::vector<int> peaks_from_onset() {
    const std::vector<int16_t> &s = heard();
    size_t onset = 0;
    while (onset < s.size() && s[onset] == 0) onset++;
    std::vector<int> peaks;
    const size_t window = AUDIO_RATE / 200;
    for (size_t at = onset; at + window <= s.size() && peaks.size() < 20; at += window) {
        int peak = 0;
        for (size_t i = at; i < at + window; i++) peak = std::max(peak, std::abs(int(s[i])));
        peaks.push_back(peak);
    }
    return peaks;
}

class PianoBetweenFrames : public ::testing::Test {
  protected:
    SCRATCH scratch{"piano-between-frames"};

    void open(const std::string &source) {
        ASSERT_FALSE(scratch.dir.empty());
        setenv("XDG_DATA_HOME", scratch.path("data").c_str(), 1);
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_SINK);
        std::string why;
        ASSERT_EQ(studio_open(scratch.file("tune.txt", source).c_str(), &why), 0) << why;
        ASSERT_TRUE(studio.kind);
        frame(); // the player opens at the editor's first frame
        // Whatever the last case played has ended.
        for (int k = 0; k < 600 && voices[1].stage != STAGE_OFF; k++) hand_over_and_frame();
        ASSERT_EQ(voices[1].stage, STAGE_OFF);
        synth_sample_tap = [](const int16_t *s, uint32_t n) {
            heard().insert(heard().end(), s, s + n);
        };
        heard().clear();
    }
    void TearDown() override {
        synth_sample_tap = nullptr;
        reset_keys();
        studio_close();
    }
    // The studio's frame: the editor takes the snapshot of the last hand-over.
    void frame() { studio.kind->input(studio, studio_keys_input()); }
    // A turn of the wait for the next frame, as the studio's hand-over runs it.
    void waiting_turn() { sound_player_top_up(studio); }
    void hand_over_and_frame() {
        input_hand_over();
        studio.frame++;
        frame();
    }
    // The GUI thread's side: keys go down (and up, when tapped) on a thread of its own.
    static void press_on_another_thread(const std::vector<int> &keys, bool tapped) {
        std::thread gui([&] {
            for (int k : keys) capture_key_code(k, SOURCE_KEYBOARD, 1);
            if (tapped)
                for (int k : keys) capture_key_code(k, SOURCE_KEYBOARD, 0);
        });
        gui.join();
    }
    // The note attacks once: from 15 ms after its first sample on (the frame that takes the
    // key comes 16.7 ms after the wait), it stays at its sustain level, under half its peak.
    static void expect_one_start() {
        std::vector<int> peaks = peaks_from_onset();
        ASSERT_EQ(peaks.size(), 20u) << "too little sound";
        int top = std::max(peaks[0], peaks[1]);
        EXPECT_GT(top, 1000);
        for (size_t w = 3; w < peaks.size(); w++)
            EXPECT_LT(peaks[w] * 2, top) << "attacked again at " << 5 * w << " ms";
    }
};

TEST_F(PianoBetweenFrames, SoundEditorKeyStartsBeforeTheHandOverAndOnce) {
    // Held, and down and up again before the wait looked; the octave keys before the note in
    // the frame's order (minus before Z, equals before E: upper row, octave 5); Control held.
    const struct {
        std::vector<int> keys;
        bool tapped;
        int note; // -1: none
    } cases[] = {
        {{'Z'}, false, 60},
        {{'Z'}, true, 60},
        {{'-', 'Z'}, false, 48},
        {{'E', '='}, false, 88},
        {{KEY_CONTROL, 'Z'}, false, -1},
    };
    int volume = 250;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        open(sound_source(volume++));
        ASSERT_EQ(studio.kind, &SOUND_EDITOR_KIND);
        press_on_another_thread(c.keys, c.tapped);
        waiting_turn();
        if (c.note < 0) {
            EXPECT_EQ(voices[1].stage, STAGE_OFF);
            EXPECT_TRUE(heard().empty() || *std::max_element(heard().begin(), heard().end()) == 0);
        } else {
            EXPECT_NE(voices[1].stage, STAGE_OFF) << "not started before the hand-over";
            EXPECT_EQ(voices[1].frequency, note_table[c.note]);
            EXPECT_FALSE(heard().empty()) << "the note's piece did not go out";
        }
        waiting_turn(); // the wait's later turns start nothing again
        for (int k = 0; k < 8; k++) hand_over_and_frame();
        if (c.note >= 0) expect_one_start();
        TearDown();
    }
}

TEST_F(PianoBetweenFrames, TrackerEntersTheNoteStartedBetweenFramesOnce) {
    open(MUSIC_SOURCE);
    ASSERT_EQ(studio.kind, &MUSIC_EDITOR_KIND);
    press_on_another_thread({'C'}, false); // E-4 at the cursor, over the tune's first note
    waiting_turn();
    EXPECT_NE(voices[1].stage, STAGE_OFF);
    EXPECT_EQ(voices[1].frequency, note_table[64]);
    EXPECT_FALSE(studio.dirty); // the frame enters it
    for (int k = 0; k < 8; k++) hand_over_and_frame();
    expect_one_start();
    EXPECT_TRUE(studio.dirty);
    std::string text = studio.kind->save_text(studio, edited(studio));
    EXPECT_NE(text.find("64 8"), std::string::npos) << text;
    EXPECT_EQ(text.find("72 8"), std::string::npos) << text;
}

} // namespace
