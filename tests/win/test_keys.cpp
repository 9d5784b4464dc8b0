// The key code table and the latching (keys.h): one code and one name per key, look-ups by
// usage, position and name, the window's own keys, the gamepad's keys, and the collector's
// hand-overs against a plain model, with the replay steps a recording writes.
#include "console/win/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Usages and positions must differ between all rows, but a code may repeat as long as the rows
// sharing it carry the same name. So name_of may end up smaller than the table, and the final
// count is of distinct codes, not rows.
TEST(Keys, TableGivesEachKeyOneCodeAndEachCodeOneName) {
    std::map<int, std::string> name_of;
    std::set<int> usages;
    std::set<std::string> positions;
    for (int i = 0; i < key_table_size; i++) {
        const KEY_ROW &row = key_table[i];
        SCOPED_TRACE(row.name);
        EXPECT_GT(row.code, 0);
        EXPECT_LT(row.code, KEY_CODE_COUNT);
        EXPECT_TRUE(usages.insert(row.usage).second) << "usage shared";
        EXPECT_TRUE(positions.insert(row.position).second) << "position shared";
        auto known = name_of.find(row.code);
        // The name is compared before the assignment below overwrites it, otherwise a second row
        // with another name would go unnoticed.
        if (known != name_of.end()) {
            EXPECT_EQ(known->second, row.name) << "code shared";
        }
        name_of[row.code] = row.name;
        EXPECT_EQ(key_from_usage(row.usage), row.code);
        EXPECT_EQ(key_from_position(row.position), row.code);
        EXPECT_EQ(key_from_name(row.name, strlen(row.name)), row.code);
        EXPECT_STREQ(key_name(row.code), row.name);
    }
    std::set<std::string> names;
    // The loop above proves one name per code; this proves the reverse. name_of holds each code
    // once, so an insert that fails means one name stands under two codes.
    for (auto &entry : name_of) EXPECT_TRUE(names.insert(entry.second).second) << entry.second;
    // The documented codes.
    const struct {
        const char *name;
        int code;
    } documented[] = {{"backspace", 8},     {"tab", 9},        {"enter", 13},
                      {"space", 32},        {"a", 65},         {"z", 90},
                      {"digit0", 48},       {"digit9", 57},    {"apostrophe", 39},
                      {"comma", 44},        {"minus", 45},     {"period", 46},
                      {"slash", 47},        {"semicolon", 59}, {"equals", 61},
                      {"left_bracket", 91}, {"backslash", 92}, {"right_bracket", 93},
                      {"backquote", 96},    {"up", 128},       {"down", 129},
                      {"left", 130},        {"right", 131},    {"shift", 132},
                      {"control", 133},     {"alt", 134},      {"insert", 135},
                      {"delete", 136},      {"home", 137},     {"end", 138},
                      {"pageup", 139},      {"pagedown", 140}, {"f1", 141},
                      {"f12", 152}};
    for (const auto &d : documented) EXPECT_EQ(key_from_name(d.name, strlen(d.name)), d.code);
    // Letters, digits, four named, eleven punctuation, arrows, modifiers, six and F1..F12.
    EXPECT_EQ(name_of.size(), 26u + 10 + 4 + 11 + 4 + 3 + 6 + 12);
}

TEST(Keys, NamesUsagesAndPositions) {
    struct CASE {
        const char *name;
        int code;
    };
    // A name matches whatever its case, and so does the character itself for letters and
    // punctuation. A bare digit does not: "7" gives -1 while "digit7" gives 55. The whole text has
    // to match, so "lefts" fails. Unknown names give -1, unlike usages and positions, which give
    // 0.
    const CASE names[] = {{"A", 65}, {"LEFT", 130}, {"F10", 150},  {";", 59},
                          {"`", 96}, {"q", 81},     {"7", -1},     {"digit7", 55},
                          {"[", 91}, {"\\", 92},    {"esc", -1},   {"", -1},
                          {"#", -1}, {" ", -1},     {"lefts", -1}, {"f13", -1}};
    for (const CASE &c : names) EXPECT_EQ(key_from_name(c.name, strlen(c.name)), c.code) << c.name;
    // Only the given length counts, not the terminator: four characters of "leftover" read as
    // "left".
    EXPECT_EQ(key_from_name("leftover", 4), 130);
    EXPECT_EQ(key_from_usage(41), 0) << "Esc never reaches the application";
    EXPECT_EQ(key_from_usage(88), KEY_ENTER);
    EXPECT_EQ(key_from_usage(229), KEY_SHIFT);
    EXPECT_EQ(key_from_position("KeyW"), 'W');
    EXPECT_EQ(key_from_position("Escape"), 0);
    EXPECT_EQ(key_name(0), nullptr);
    EXPECT_EQ(key_name(200), nullptr);
}

TEST(Keys, WindowKeepsItsOwnKeys) {
    struct CASE {
        int usage, alt, reserved;
    };
    // 41 and 66 are reserved without Alt. 40 and 61 are reserved with Alt and free without it, and
    // Alt alone reserves nothing, as 58 and 4 show.
    const CASE cases[] = {{41, 0, 1}, {66, 0, 1}, {69, 1, 1}, {40, 1, 1}, {88, 1, 1},
                          {61, 1, 1}, {40, 0, 0}, {61, 0, 0}, {58, 1, 0}, {4, 0, 0}};
    for (const CASE &c : cases) EXPECT_EQ(key_reserved(c.usage, c.alt), c.reserved) << c.usage;
}

TEST(Keys, GamepadKeys) {
    const int expected[PAD_BUTTON_COUNT] = {'Z', 'X', 'C', 'V', 9, 13, 128, 129, 130, 131};
    for (int b = 0; b < PAD_BUTTON_COUNT; b++) EXPECT_EQ(pad_button_key(b), expected[b]);
    EXPECT_EQ(pad_button_key(-1), 0);
    EXPECT_EQ(pad_button_key(PAD_BUTTON_COUNT), 0);
    struct CASE {
        int x, y, arrows;
    };
    // The result is a sum of bits: 1 up, 2 down, 4 left, 8 right. An axis counts only beyond 8000
    // either way, so 8000 gives nothing and 8001 gives 8. Diagonals add up: (32767, 32767) is 8 +
    // 2 = 10.
    const CASE sticks[] = {{0, 0, 0},          {8000, -8000, 0},  {8001, 0, 8},
                           {-32768, 0, 4},     {0, -32768, 1},    {0, 32767, 2},
                           {32767, 32767, 10}, {-9000, -9000, 5}, {-7999, 31000, 2}};
    for (const CASE &c : sticks) EXPECT_EQ(pad_stick_arrows(c.x, c.y), c.arrows) << c.x << c.y;
}

// Every sequence of up to five events on one key (keyboard and gamepad downs and ups, a
// focus loss), from either state at the last hand-over: the taken state follows the latching
// rule, and replaying key_replay_steps from the earlier state gives the same taken state.
TEST(Keys, HandOverFollowsTheLatchingRuleAndReplays) {
    const int EVENTS = 5; // keyboard down, keyboard up, pad down, pad up, focus lost
    for (int start = 0; start < 2; start++)
        for (int length = 0; length <= 5; length++) {
            // Five to the power of length, so length 0 still runs once, with no events.
            int total = 1;
            for (int i = 0; i < length; i++) total *= EVENTS;
            for (int sequence = 0; sequence < total; sequence++) {
                KEY_COLLECTOR c;
                collector_reset(&c);
                KEY_TAKEN t;
                // The first take uses up this press, leaving the key down but not freshly pressed
                // when the sequence begins.
                if (start) collect_key(&c, 'A', SOURCE_KEYBOARD, 1);
                collector_take(&c, &t);
                // The model keeps a mask of the sources holding the key. Taking start as that mask
                // relies on SOURCE_KEYBOARD being 1.
                int sources = start, pressed = 0;
                // The sequence number is read as base-5 digits, lowest first. With length 2,
                // sequence 7 is 2 then 1: pad down, keyboard up. From a held start the pad takes
                // over before the keyboard lets go, so the key stays down and pressed stays 0.
                for (int i = 0, s = sequence; i < length; i++, s /= EVENTS) {
                    int e = s % EVENTS;
                    if (e == 4) {
                        collect_release_all(&c);
                        sources = 0;
                        // A focus loss also cancels a press not yet handed over.
                        pressed = 0;
                        continue;
                    }
                    int source = e < 2 ? SOURCE_KEYBOARD : SOURCE_PAD, down = e % 2 == 0;
                    collect_key(&c, 'A', source, down);
                    // Only a down with no source holding the key is a press, and a later up does
                    // not clear it.
                    if (down && !sources) pressed = 1;
                    sources = down ? sources | source : sources & ~source;
                }
                collector_take(&c, &t);
                ASSERT_EQ(t.was_down['A'], start);
                ASSERT_EQ(t.down['A'], sources != 0);
                ASSERT_EQ(t.pressed['A'], pressed);
                KEY_SNAPSHOT snap;
                snapshot_reset(&snap);
                snapshot_update(&snap, &t);
                // A tap that begins and ends between two hand-overs has down 0 but pressed 1, and
                // must still read as held once.
                ASSERT_EQ(snap.held['A'], (sources != 0) | pressed);
                ASSERT_EQ(snap.hit['A'], pressed);

                // Three is the longest case: a key that was down, was pressed again and ended up
                // released needs up, down, up.
                int steps[3];
                int n = key_replay_steps(t.was_down['A'], t.pressed['A'], t.down['A'], steps);
                KEY_COLLECTOR r;
                collector_reset(&r);
                KEY_TAKEN u;
                // One source is enough for the replay, since only the resulting down and pressed
                // states are compared, not who held the key.
                if (start) collect_key(&r, 'A', SOURCE_SCRIPT, 1);
                collector_take(&r, &u);
                for (int i = 0; i < n; i++) collect_key(&r, 'A', SOURCE_SCRIPT, steps[i]);
                collector_take(&r, &u);
                ASSERT_EQ(u.down['A'], t.down['A']) << sequence;
                ASSERT_EQ(u.pressed['A'], t.pressed['A']) << sequence;
            }
        }
}

TEST(Keys, TypedCharactersQueueAndOverflow) {
    KEY_COLLECTOR c;
    collector_reset(&c);
    KEY_SNAPSHOT s;
    snapshot_reset(&s);
    KEY_TAKEN t;
    EXPECT_EQ(snapshot_next_typed(&s), -1);
    // More than the queue holds: the earliest characters are kept and the later ones dropped.
    for (int i = 0; i < 100; i++) collect_typed(&c, i);
    collector_take(&c, &t);
    EXPECT_EQ(t.typed_count, TYPED_QUEUE_SIZE);
    snapshot_update(&s, &t);
    EXPECT_EQ(snapshot_next_typed(&s), 0);
    EXPECT_EQ(snapshot_next_typed(&s), 1);
    // Two places free: of the next three, the third is dropped.
    for (int ch : {200, 201, 202}) collect_typed(&c, ch);
    // Here the limit is met in the snapshot, which still holds all but the two characters read.
    collector_take(&c, &t);
    snapshot_update(&s, &t);
    for (int i = 2; i < TYPED_QUEUE_SIZE; i++) EXPECT_EQ(snapshot_next_typed(&s), i);
    EXPECT_EQ(snapshot_next_typed(&s), 200);
    EXPECT_EQ(snapshot_next_typed(&s), 201);
    EXPECT_EQ(snapshot_next_typed(&s), -1);
    // A focus loss lets every key go but keeps what was typed.
    collect_key(&c, KEY_LEFT, SOURCE_KEYBOARD, 1);
    collect_key(&c, KEY_LEFT, SOURCE_STICK, 1);
    collect_typed(&c, 'q');
    collect_release_all(&c);
    collector_take(&c, &t);
    EXPECT_EQ(t.down[KEY_LEFT], 0);
    EXPECT_EQ(t.pressed[KEY_LEFT], 0);
    EXPECT_EQ(t.typed_count, 1);
    // An unplugged gamepad lets go of its keys only.
    collect_key(&c, KEY_LEFT, SOURCE_KEYBOARD, 1);
    collect_key(&c, KEY_LEFT, SOURCE_STICK, 1);
    collect_key(&c, 'Z', SOURCE_PAD, 1);
    // Sources combine as a mask. The keyboard still holds KEY_LEFT, so it stays down. Unlike a
    // focus loss, this keeps the press of Z although the key is up again.
    collect_release_source(&c, SOURCE_PAD | SOURCE_STICK);
    collector_take(&c, &t);
    EXPECT_EQ(t.down[KEY_LEFT], 1);
    EXPECT_EQ(t.down['Z'], 0);
    EXPECT_EQ(t.pressed['Z'], 1);
    collect_key(&c, -1, SOURCE_KEYBOARD, 1);
    collect_key(&c, 256, SOURCE_KEYBOARD, 1);
}

} // namespace
