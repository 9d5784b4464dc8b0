// A game's sound blocks edited as the editors edit them and saved: the blocks the source passes
// to `instrument` and `music` are found (and nothing else), an instrument field changed with
// the sound editor's keys and notes entered with the tracker's are saved, every byte outside
// the two declarations stays, and `run -wav=` of the rewritten game records the same bytes as
// the game written with the expected blocks by hand.
#include "console/studio/sound/sound_editing.h"
#include "console/studio/sound/sound_source.h"
#include "console/win/keys.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// The game, with its two blocks written as a user might: compact, with comments about.
std::string game(const std::string &jump, const std::string &theme) {
    return "// A tune and a jump sound.\n"
           "var x;\n"
           "data jump { " +
           jump +
           " } // the jump\n"
           "data theme {\n  " +
           theme +
           "\n}\n"
           "data other { 1 2 3 } // not a sound\n"
           "proc main() {\n"
           "  instrument(2, jump);\n"
           "  music(theme);\n"
           "  sleep(300);\n"
           "  midi(2, 72, 8);\n"
           "  while (note(1) + note(2) > 0) { sleep(10); }\n"
           "  x = peek(other);\n"
           "}\n";
}

// Source text with the spans of the named declarations taken out.
std::string outside(const std::string &text, const std::vector<std::string> &names) {
    std::vector<DECLARATION> list = find_declarations(text);
    std::string rest;
    size_t at = 0;
    for (const DECLARATION &d : list) {
        bool named = false;
        for (const std::string &n : names) named = named || d.name == n;
        if (!named) continue;
        rest += text.substr(at, d.start - at) + "<" + d.name + ">";
        at = d.end;
    }
    return rest + text.substr(at);
}

std::string record(const std::string &dir, const std::string &name, const std::string &source) {
    write_file(dir + "/" + name + ".txt", source);
    PROGRAM_RESULT r = run_program({RUN, "--headless", "--fast", dir + "/" + name + ".txt",
                                    "-wav=" + dir + "/" + name + ".wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir + "/" + name + ".wav");
}

TEST(SoundSource, EditedBlocksAreSavedAndPlayed) {
    ASSERT_EQ(access(RUN.c_str(), X_OK), 0) << RUN << " is not built";
    std::string dir = make_scratch_folder("sound-source");
    ASSERT_FALSE(dir.empty());
    const std::string jump = "3 200 0 128 1 0 60 0 100 40 0 0 0 0 0 0 0 0 0 0 0";
    const std::string theme_instrument = "2 180 0 0 2 0 80 0 150 60 0 10 0 1 64 31 10 0 0 0 0";
    const std::string original = game(jump, "1 " + theme_instrument + " 60 8 64 8 255 0");
    const std::string path = dir + "/game.txt";
    ASSERT_TRUE(write_file(path, original));

    SOUND_SOURCE source;
    std::string error;
    ASSERT_EQ(sound_source_load(&source, path.c_str(), &error), 0) << error;
    ASSERT_EQ(source.blocks.size(), 2u);
    int j = sound_block_named(source, "jump"), t = sound_block_named(source, "theme");
    ASSERT_GE(j, 0);
    ASSERT_GE(t, 0);
    EXPECT_EQ(source.blocks[size_t(j)].kind, SOUND_INSTRUMENT);
    EXPECT_EQ(source.blocks[size_t(t)].kind, SOUND_MUSIC);
    EXPECT_EQ(sound_block_named(source, "other"), -1);

    // The jump gets a high-pass filter: eight fields down, one step right; then saved.
    SOUND_EDITOR editor;
    editor.instrument = source.blocks[size_t(j)].instrument;
    for (int k = 0; k < 8; k++) sound_editor_key(&editor, KEY_DOWN, false, false);
    EXPECT_TRUE(sound_editor_key(&editor, KEY_RIGHT, false, false).changed);
    sound_editor_key(&editor, KEY_RIGHT, false, false);
    sound_editor_key(&editor, KEY_DOWN, false, false);
    sound_editor_key(&editor, KEY_RIGHT, false, true); // cutoff 256
    ASSERT_EQ(sound_source_save_instrument(&source, j, editor.instrument, &error), 0) << error;

    // Two notes after the theme's last, an octave up, the second shorter.
    TRACKER tracker;
    tracker_load(&tracker, source.blocks[size_t(sound_block_named(source, "theme"))].music);
    for (int key : {KEY_END, int('='), int('C'), int(','), int('B')})
        tracker_key(&tracker, key, false, false);
    ASSERT_EQ(
        sound_source_save_music(&source, sound_block_named(source, "theme"), tracker.music, &error),
        0)
        << error;

    std::string saved = read_file(path);
    EXPECT_EQ(outside(saved, {"jump", "theme"}), outside(original, {"jump", "theme"}));
    EXPECT_NE(saved, original);
    // The game with the blocks it should now hold, written by hand.
    const std::string expected = game("3 200 0 128 1 0 60 0 100 40 0 0 0 2 0 1 0 0 0 0 0",
                                      "1 " + theme_instrument + " 60 8 64 8 76 8 79 4 255 0");
    std::string want = record(dir, "expected", expected);
    EXPECT_GT(want.size(), 44u + 44100);
    EXPECT_TRUE(record(dir, "game", saved) == want);
    ASSERT_TRUE(remove_folder(dir));
}

TEST(SoundSource, BlocksAreFoundByTheirCalls) {
    const std::string i21 = "1 200 0 0 0 0 0 0 200 0 0 0 0 0 0 0 0 0 0 0 0";
    struct CASE {
        std::string text;
        std::vector<std::string> found;
    } cases[] = {
        {"data a { " + i21 + " }\nproc main() { instrument(1, a); }", {"a"}},
        {"data a { " + i21 + " }\nproc main() { instrument(1 + x(2, 3), a); }", {"a"}},
        {"data a { " + i21 + " 0 }\nproc main() { instrument(1, a); }", {}},          // 22 bytes
        {"data a { 9" + i21.substr(1) + " }\nproc main() { instrument(1, a); }", {}}, // wave 9
        {"data a { " + i21 + " }\nproc main() { instrument(1, a + 0); }", {}},
        {"data a { " + i21 + " }\nproc main() { // instrument(1, a);\n }", {}},
        {"data m { 1 " + i21 + " 60 4 255 0 }\nproc main() { music(m); }", {"m"}},
        {"data m { 1 " + i21 + " 60 4 255 0 7 }\nproc main() { music(m); }", {}}, // a byte more
        {"data m { 2 " + i21 + " 60 4 255 0 }\nproc main() { music(m); }", {}},   // cut short
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> found;
        for (const SOUND_BLOCK &b : sound_blocks_of(c.text)) found.push_back(b.name);
        EXPECT_EQ(found, c.found);
    }
}

} // namespace
