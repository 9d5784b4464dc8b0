// A sound block edited through the session as the studio drives it, by key and mouse events:
// an instrument's filter set with a press on its slider and saved with Control+S, notes entered
// in the tracker and saved; the game's bytes outside the two declarations stay, and `run -wav=`
// of the rewritten game records the same bytes as the game with the expected blocks written by
// hand. The music's WAV export is the recording of its program. The views are drawn each frame.
#include "console/studio/sound/sound_session.h"
#include "console/run/runtime/audio.h"
#include "console/win/keys.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
constexpr uint64_t MS = 1000000;

std::string game(const std::string &hit, const std::string &tune) {
    return "var i;\n"
           "data hit { " +
           hit +
           " }\n"
           "// the tune, written by hand\n"
           "data tune { " +
           tune +
           " }\n"
           "proc main() {\n"
           "  instrument(3, hit);\n"
           "  music(tune);\n"
           "  for (i = 0; i < 3; i++) { midi(3, 50 + i, 6); sleep(200); }\n"
           "  while (note(1) + note(2) + note(3) > 0) { sleep(10); }\n"
           "}\n";
}

// The noise of the hit is drawn from a fixed sequence.
std::string record(const std::string &dir, const std::string &name, const std::string &source) {
    write_file(dir + "/" + name + ".txt", source);
    PROGRAM_RESULT r =
        run_program({RUN, "--headless", "--fast", "--seed=3", dir + "/" + name + ".txt",
                     "-wav=" + dir + "/" + name + ".wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir + "/" + name + ".wav");
}

class Session : public ::testing::Test {
  protected:
    std::string dir;
    uint64_t now = 5000 * MS;
    void SetUp() override {
        ASSERT_EQ(access(RUN.c_str(), X_OK), 0) << RUN << " is not built";
        dir = make_scratch_folder("sound-session");
        ASSERT_FALSE(dir.empty());
        audio_reset();
        audio_set_output(AUDIO_OUTPUT_SINK);
    }
    void TearDown() override {
        audio_reset();
        ASSERT_TRUE(remove_folder(dir));
    }
    void frames(SOUND_SESSION *s, int n) {
        for (int k = 0; k < n; k++) {
            now += 16 * MS;
            sound_session_frame(s, now);
        }
    }
};

TEST_F(Session, EventsEditAndSaveOnlyTheirDeclarations) {
    const std::string hit = "4 230 0 0 0 0 90 0 0 30 0 0 0 0 0 0 0 0 0 0 0";
    const std::string voice = "5 170 0 0 10 0 0 0 200 100 0 0 0 0 0 0 0 0 0 0 0";
    const std::string original = game(hit, "2 " + voice + " 60 10 62 10 255 0 " + voice + " 0 0");
    const std::string path = dir + "/game.txt";
    ASSERT_TRUE(write_file(path, original));

    SOUND_SESSION s;
    std::string error;
    ASSERT_EQ(sound_session_open(&s, path.c_str(), "hit", now, &error), 0) << error;
    ASSERT_EQ(s.kind, SOUND_INSTRUMENT);
    frames(&s, 2);
    // The filter slider's right end (band-stop), a cutoff typed by keys, a note on the piano.
    sound_session_press(&s, SLIDER_X + SLIDER_WIDTH - 1, FIELD_TOP + FIELD_FILTER * FIELD_ROW + 2);
    sound_session_key(&s, KEY_DOWN, false, false);
    for (int k = 0; k < 3; k++) sound_session_key(&s, KEY_RIGHT, false, true);
    sound_session_key(&s, 'Q', false, false);
    frames(&s, 10);
    EXPECT_TRUE(s.changed);
    sound_session_key(&s, 'S', false, true);
    EXPECT_EQ(s.message, "saved hit");
    EXPECT_FALSE(s.changed);
    sound_session_close(&s);

    ASSERT_EQ(sound_session_open(&s, path.c_str(), "tune", now, &error), 0) << error;
    ASSERT_EQ(s.kind, SOUND_MUSIC);
    // Voice 2 gets three notes (the last one a rest), then everything plays once.
    sound_session_press(&s, TRACKER_LEFT + TRACKER_COLUMN + 30, TRACKER_TOP + 2);
    for (int key : {int('-'), int('Z'), int('.'), int('B'), int('1')})
        sound_session_key(&s, key, false, false);
    sound_session_key(&s, KEY_ENTER, true, false);
    frames(&s, 30);
    EXPECT_GE(player_row(s.player, 1), 0);
    sound_session_key(&s, 'S', false, true);
    EXPECT_EQ(s.message, "saved tune");
    std::string exported = dir + "/tune.wav";
    ASSERT_EQ(sound_session_write_wav(&s, RUN.c_str(), exported.c_str(), &error), 0) << error;
    sound_session_close(&s);

    std::string saved = read_file(path);
    std::vector<DECLARATION> before = find_declarations(original), after = find_declarations(saved);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(saved.substr(0, after[0].start), original.substr(0, before[0].start));
    EXPECT_EQ(saved.substr(after[0].end, after[1].start - after[0].end),
              original.substr(before[0].end, before[1].start - before[0].end));
    EXPECT_EQ(saved.substr(after[1].end), original.substr(before[1].end));
    // The blocks as they should now be: filter 4, cutoff 768; voice 2 plays C-3 (8), G-3 (16)
    // and a rest (16).
    const std::string expected =
        game("4 230 0 0 0 0 90 0 0 30 0 0 0 4 0 3 0 0 0 0 0",
             "2 " + voice + " 60 10 62 10 255 0 " + voice + " 48 8 55 16 0 16 255 0");
    std::string want = record(dir, "expected", expected);
    EXPECT_GT(want.size(), 44u + 44100);
    EXPECT_TRUE(record(dir, "game", saved) == want);
    // The export is the program that plays the tune alone.
    std::vector<DECLARATION> list = find_declarations(saved);
    std::string tune = saved.substr(list[1].start, list[1].end - list[1].start);
    EXPECT_TRUE(read_file(exported) == record(dir, "alone", music_program(tune, "tune")));
}

TEST_F(Session, UnknownBlocksAndChangedFilesAreRefused) {
    const std::string path = dir + "/game.txt";
    ASSERT_TRUE(write_file(path, game("1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "1 1 1")));
    SOUND_SESSION s;
    std::string error;
    EXPECT_EQ(sound_session_open(&s, path.c_str(), "tune", now, &error), -1); // not a music block
    EXPECT_NE(error.find("tune"), std::string::npos);
    ASSERT_EQ(sound_session_open(&s, path.c_str(), "hit", now, &error), 0) << error;
    sound_session_key(&s, KEY_RIGHT, false, false);
    std::string changed_elsewhere = read_file(path) + "// changed\n";
    ASSERT_TRUE(write_file(path, changed_elsewhere));
    sound_session_key(&s, 'S', false, true);
    EXPECT_NE(s.message.find("changed since it was read"), std::string::npos) << s.message;
    EXPECT_EQ(read_file(path), changed_elsewhere);
    EXPECT_TRUE(s.changed);
    sound_session_close(&s);
}

} // namespace
