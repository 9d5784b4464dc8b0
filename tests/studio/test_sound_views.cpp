// The sound editor and the tracker drawn on the video plane and pressed with the mouse: the
// slider of each field filled to its value, the shapes drawn where the instrument has them,
// presses on sliders, presets and piano keys doing what they show, and the tracker's cursor,
// range and playing row where the model has them. SOUND_VIEWS_PNG=FOLDER keeps pictures.
#include "console/lib/palette.h"
#include "console/lib/png_writer.h"
#include "console/studio/sound_views.h"
#include "console/win/keys.h"
#include "console/run/runtime/text.h"
#include "tests/run/runtime/program.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SoundViews : public ::testing::Test {
  protected:
    // The studio's text cells are 8 x 8.
    void SetUp() override {
        ASSERT_TRUE(load_source("proc main() { }\n"));
        text_font(8, 8);
    }
    void TearDown() override { release_machine(); }

    // Pixels of colour c in the rectangle.
    static int count(int x, int y, int w, int h, int c) {
        int n = 0;
        for (int j = y; j < y + h; j++)
            for (int i = x; i < x + w; i++) n += plane_pixel(i, j) == c;
        return n;
    }
    static void keep(const char *name) {
        const char *folder = getenv("SOUND_VIEWS_PNG");
        if (!folder) return;
        std::vector<uint8_t> rgb(640 * 480 * 4);
        for (int j = 0; j < 480; j++)
            for (int i = 0; i < 640; i++) {
                uint32_t e = console_palette_entry(plane_pixel(i, j));
                uint8_t *p = &rgb[size_t(4 * (j * 640 + i))];
                p[0] = uint8_t(e), p[1] = uint8_t(e >> 8), p[2] = uint8_t(e >> 16), p[3] = 0;
            }
        write_png((std::string(folder) + "/" + name + ".png").c_str(), rgb.data(), 640, 480);
    }
};

constexpr int YELLOW = 71, BLUE = 55, CYAN = 87, GREEN = 39;

TEST_F(SoundViews, SoundEditorShowsAndTakesItsFields) {
    SOUND_EDITOR e;
    sound_editor_preset(&e, 1); // bass: sawtooth, low-pass
    e.field = FIELD_VOLUME;
    draw_sound_editor(e, "bass");
    keep("sound_editor");
    for (int f = 0; f < INSTRUMENT_FIELD_COUNT; f++) {
        SCOPED_TRACE(INSTRUMENT_FIELDS[f].name);
        int y = FIELD_TOP + f * FIELD_ROW + 2;
        int filled = slider_position(f, instrument_field(e.instrument, f), SLIDER_WIDTH) + 1;
        int colour = f == e.field ? YELLOW : BLUE;
        EXPECT_EQ(count(SLIDER_X, y, SLIDER_WIDTH, 1, colour), filled);
    }
    // The sawtooth, the envelope and the filter's curve are drawn in their frames.
    EXPECT_GT(count(SHAPE_X, WAVE_TOP, SHAPE_WIDTH, SHAPE_HEIGHT, CYAN), 150);
    EXPECT_GT(count(SHAPE_X, ENVELOPE_TOP, SHAPE_WIDTH, SHAPE_HEIGHT, YELLOW), 100);
    EXPECT_GT(count(SHAPE_X, FILTER_TOP, SHAPE_WIDTH, SHAPE_HEIGHT, GREEN), 150);
    // A press on the cutoff slider's middle, on a preset, on the piano's second C.
    EXPECT_TRUE(
        sound_editor_press(&e, SLIDER_X + 100, FIELD_TOP + FIELD_CUTOFF * FIELD_ROW + 3).changed);
    EXPECT_EQ(e.instrument.cutoff, slider_value(FIELD_CUTOFF, 100, SLIDER_WIDTH));
    EXPECT_EQ(e.field, FIELD_CUTOFF);
    EXPECT_TRUE(sound_editor_press(&e, PRESET_X + PRESET_WIDTH + 4, PRESET_TOP + PRESET_ROW + 2)
                    .changed); // preset 4
    EXPECT_EQ(e.preset, 4);
    EDIT_ACTION a = sound_editor_press(&e, PIANO_X + 7 * PIANO_KEY + 4, PIANO_TOP + 60);
    EXPECT_EQ(a.kind, EDIT_PLAY_NOTE);
    EXPECT_EQ(a.note, 72);
    a = sound_editor_press(&e, PIANO_X + PIANO_KEY, PIANO_TOP + 10); // the black key C#
    EXPECT_EQ(a.note, 61);
}

TEST_F(SoundViews, TrackerShowsCursorRangeAndPlayingRow) {
    TRACKER t;
    MUSIC m{};
    m.voices = 2;
    m.instrument[0] = INSTRUMENT_PRESETS[0].instrument;
    m.instrument[1] = INSTRUMENT_PRESETS[1].instrument;
    for (int k = 0; k < 70; k++) m.notes[0].push_back({uint8_t(48 + k % 24), 8});
    m.notes[1] = {{36, 32}, {43, 32}};
    tracker_load(&t, m);
    for (int k = 0; k < 60; k++) tracker_key(&t, KEY_DOWN, false, false);
    int top = tracker_top_row(t, 0);
    EXPECT_EQ(top, 60 - TRACKER_ROWS + 1); // the cursor on the last row shown
    tracker_key(&t, KEY_UP, true, false);
    tracker_key(&t, KEY_UP, true, false);
    EXPECT_EQ(tracker_top_row(t, top), top); // still in view
    const int playing[4] = {55, 1, -1, -1};
    draw_tracker(t, "theme", top, playing);
    keep("tracker");
    auto cell_y = [&](int row) { return TRACKER_TOP + (row - top) * TRACKER_ROW; };
    int cell_x = TRACKER_LEFT + 8;
    EXPECT_GT(count(cell_x, cell_y(58), 56, 8, YELLOW), 100); // the cursor on row 58
    EXPECT_GT(count(cell_x, cell_y(59), 56, 8, BLUE), 100);   // 59 and 60 marked
    EXPECT_GT(count(cell_x, cell_y(60), 56, 8, BLUE), 100);
    EXPECT_EQ(count(cell_x, cell_y(57), 56, 8, BLUE), 0);
    EXPECT_GT(count(TRACKER_LEFT, cell_y(55), 8, 8, GREEN), 10); // voice 1 plays row 55
    // Voice 2 plays row 1, above the rows shown: no marker in its column.
    EXPECT_EQ(
        count(TRACKER_LEFT + TRACKER_COLUMN, TRACKER_TOP, TRACKER_COLUMN, 8 * TRACKER_ROWS, GREEN),
        0);
    // A press on voice 2's second note.
    tracker_press(&t, TRACKER_LEFT + TRACKER_COLUMN + 30, cell_y(top) + 3, top);
    EXPECT_EQ(t.voice, 1);
    EXPECT_EQ(t.row, 2); // voice 2 has two notes: the cursor stops after them
    EXPECT_FALSE(t.selecting);
}

} // namespace
