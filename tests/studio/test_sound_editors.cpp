// The sound editor and the tracker as a user drives them: `run --edit` with an --input script
// of mouse and key events (headless, and in a window) changes an instrument's filter by its slider
// and keys and saves, then opens the music from the list, enters notes with the keyboard piano,
// plays, saves and writes the music's WAV. The saved source keeps every byte outside the two
// declarations, `run -wav=` of it records the same bytes as the game written with the expected
// blocks by hand, and the WAV written is the recording of the program that plays the music.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "console/studio/source_text.h"
#include "console/studio/sound_views.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

const std::string VOICE = "5 170 0 0 10 0 0 0 200 100 0 0 0 0 0 0 0 0 0 0 0";

// The game: a comment, a variable, both blocks written by hand, a routine.
std::string game(const std::string &hit, const std::string &tune_voices) {
    return "// bytes outside the edited declarations stay\n"
           "var i;\n"
           "data hit { " +
           hit +
           " }  // the hit\n"
           "data tune {\n  " +
           tune_voices +
           "\n}\n"
           "proc main() {\n"
           "  instrument(3, hit);\n"
           "  music(tune);\n"
           "  for (i = 0; i < 3; i++) { midi(3, 50 + i, 6); sleep(200); }\n"
           "  while (note(1) + note(2) + note(3) > 0) { sleep(10); }\n"
           "}\n";
}

// A script line a frame: keys by name, presses and releases of the mouse.
struct SCRIPT {
    std::string text;
    int frame = 2;
    void key(const std::string &name) {
        text += std::to_string(frame) + " down " + name + "\n";
        text += std::to_string(frame + 1) + " up " + name + "\n";
        frame += 2;
    }
    void with(const std::string &modifier, const std::string &name) {
        text += std::to_string(frame++) + " down " + modifier + "\n";
        key(name);
        text += std::to_string(frame++) + " up " + modifier + "\n";
    }
    void click(int x, int y) {
        text += std::to_string(frame) + " mouse " + std::to_string(x) + " " + std::to_string(y) +
                " 1\n";
        text += std::to_string(frame + 1) + " mouse " + std::to_string(x) + " " +
                std::to_string(y) + " 0\n";
        frame += 2;
    }
};

PROGRAM_RESULT run_quiet(const std::vector<std::string> &args) {
    PROGRAM_RUN how;
    how.display = false;
    return run_program(args, how);
}

// The recording of a program, its noise drawn from a fixed sequence.
std::string record(const SCRATCH &scratch, const std::string &name, const std::string &source) {
    std::string path = scratch.file(name + ".txt", source);
    PROGRAM_RESULT r = run_quiet(
        {RUN, "--headless", "--fast", "--seed=3", path, "-wav=" + scratch.path(name + ".wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(scratch.path(name + ".wav"));
}

TEST(SoundEditors, ScriptedEditsAreSavedPlayedAndRecorded) {
    SCRATCH scratch{"sound-editors"};
    ASSERT_FALSE(scratch.dir.empty());
    ASSERT_EQ(access(RUN.c_str(), X_OK), 0) << RUN << " is not built";
    const std::string original = game("4 230 0 0 0 0 90 0 0 30 0 0 0 0 0 0 0 0 0 0 0",
                                      "2 " + VOICE + " 60 10 62 10 255 0 " + VOICE + " 0 0");
    std::string path = scratch.file("game.txt", original);

    SCRIPT s;
    // The sound editor opens on hit: the filter slider's right end (band-stop), the cutoff
    // three steps of 256 up, a note on the piano, Ctrl+S.
    s.click(SLIDER_X + SLIDER_WIDTH - 1, FIELD_TOP + FIELD_FILTER * FIELD_ROW + 2);
    s.key("down");
    for (int k = 0; k < 3; k++) s.with("control", "right");
    s.key("q");
    s.with("control", "s");
    // The tracker on tune (the list's second row): voice 2 gets C-3 (8), G-3 (16) and a rest
    // (16); everything plays; Ctrl+S; Ctrl+W writes tune.wav beside the source.
    s.click(20, 4 * 8 + 4);
    s.key("right");
    s.key("minus");
    s.key("z");
    s.key("period");
    s.key("b");
    s.key("digit1");
    s.with("shift", "enter");
    s.frame += 20;
    s.with("control", "s");
    s.with("control", "w");
    std::string script = scratch.file("edit.in", s.text);
    // Headless, then in a window of the X server (its own audio output, if there is one): the
    // same script saves the same source.
    std::string saved;
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "in a window" : "headless");
        path = scratch.file("game.txt", original);
        std::vector<std::string> args = {
            RUN, "--edit", "--fast", "--frames=" + std::to_string(s.frame + 5), "--input=" + script,
            path};
        if (!windowed) args.insert(args.begin() + 1, "--headless");
        PROGRAM_RUN how;
        how.display = windowed;
        PROGRAM_RESULT r = run_program(args, how);
        ASSERT_EQ(r.status, 0) << r.err;
        if (windowed)
            EXPECT_EQ(read_file(path), saved);
        else
            saved = read_file(path);
    }

    // Only the two declarations changed.
    std::vector<DECLARATION> before = find_declarations(original), after = find_declarations(saved);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u) << saved;
    EXPECT_EQ(saved.substr(0, after[0].start), original.substr(0, before[0].start));
    EXPECT_EQ(saved.substr(after[0].end, after[1].start - after[0].end),
              original.substr(before[0].end, before[1].start - before[0].end));
    EXPECT_EQ(saved.substr(after[1].end), original.substr(before[1].end));
    // The game with the blocks it should now hold, written by hand, records the same sound.
    const std::string expected =
        game("4 230 0 0 0 0 90 0 0 30 0 0 0 4 0 3 0 0 0 0 0",
             "2 " + VOICE + " 60 10 62 10 255 0 " + VOICE + " 48 8 55 16 0 16 255 0");
    std::string want = record(scratch, "expected", expected);
    EXPECT_GT(want.size(), 44u + 44100);
    EXPECT_TRUE(record(scratch, "saved", saved) == want);
    // The music's WAV: the program that plays the tune and waits for its end, recorded.
    std::string tune = saved.substr(after[1].start, after[1].end - after[1].start);
    std::string player = tune + "\nproc main() {\n  music(tune);\n"
                                "  while (note(1) + note(2) + note(3) + note(4) > 0) {\n"
                                "    sleep(10);\n  }\n}\n";
    std::string exported = read_file(scratch.path("tune.wav"));
    EXPECT_GT(exported.size(), 44u + 44100 / 2);
    EXPECT_TRUE(exported == record(scratch, "player", player));
}

} // namespace
