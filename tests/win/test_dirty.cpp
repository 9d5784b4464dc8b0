// The dirty rectangle table against a plain model of its merging rule, over random rectangle
// sequences: containment leaves the table alone, a free entry takes the rectangle, a full table
// grows the entry with the most of the four containment points (the first one on a tie).
#include "console/win/layer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// The rule written out entry by entry, as one would do it by hand.
struct TABLE_MODEL {
    std::vector<DIRTY_RECT> entries;

    void add(DIRTY_RECT r) {
        int best = -1, best_score = -1;
        for (size_t i = 0; i < entries.size(); i++) {
            const DIRTY_RECT &e = entries[i];
            int score = 0;
            if (r.left >= e.left) score++;
            if (r.top >= e.top) score++;
            if (r.bottom <= e.bottom) score++;
            if (r.right <= e.right) score++;
            if (score == 4) return;
            if (score > best_score) {
                best_score = score;
                best = (int)i;
            }
        }
        if (entries.size() < 32) {
            entries.push_back(r);
            return;
        }
        DIRTY_RECT &e = entries[(size_t)best];
        if (r.left < e.left) e.left = r.left;
        if (r.top < e.top) e.top = r.top;
        if (r.right > e.right) e.right = r.right;
        if (r.bottom > e.bottom) e.bottom = r.bottom;
    }
};

struct RANDOM {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (uint32_t)(state >> 33);
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

// How a sequence's rectangles are drawn.
struct SEQUENCE_CASE {
    const char *name;
    int length;
    DIRTY_RECT (*make)(RANDOM &random, int step);
};

// Small coordinates: ties and containment are frequent.
DIRTY_RECT small_boxes(RANDOM &random, int) {
    int l = random.below(12) - 2, t = random.below(12) - 2;
    return {l, t, l + random.below(6), t + random.below(6)};
}

// What a display sends: runs one row high, rows going down the screen frame after frame.
DIRTY_RECT display_rows(RANDOM &random, int step) {
    int l = random.below(16) * 40, y = step % 480;
    return {l, y, l + 40 * (1 + random.below(4)), y + 1};
}

// Anything, including empty and inverted rectangles and the ends of the int range.
DIRTY_RECT wild(RANDOM &random, int) {
    const int ends[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    int v[4];
    for (int &x : v) x = random.below(4) == 0 ? ends[random.below(7)] : random.below(2000) - 1000;
    return {v[0], v[1], v[2], v[3]};
}

// Large rectangles that swallow many entries, mixed with small ones inside and around them.
DIRTY_RECT nested(RANDOM &random, int step) {
    if (step % 37 == 0) return {-10, -10, 700, 500};
    int l = random.below(640), t = random.below(480);
    return {l, t, l + random.below(80), t + random.below(80)};
}

const SEQUENCE_CASE SEQUENCES[] = {
    {"small boxes", 3000, small_boxes},
    {"display rows", 4000, display_rows},
    {"wild", 3000, wild},
    {"nested", 3000, nested},
};

class DirtyTable : public ::testing::Test {
  protected:
    void SetUp() override { dirty.count = 0; }
    void TearDown() override { dirty.count = 0; }
};

TEST_F(DirtyTable, EveryCallLeavesWhatTheRuleGives) {
    for (const SEQUENCE_CASE &c : SEQUENCES) {
        for (uint64_t seed = 1; seed <= 4; seed++) {
            RANDOM random{seed * 0x9E3779B97F4A7C15u};
            TABLE_MODEL model;
            dirty.count = 0;
            for (int step = 0; step < c.length; step++) {
                DIRTY_RECT r = c.make(random, step);
                // Now and then the table is emptied, as an invalidation does.
                if (random.below(500) == 0) {
                    model.entries.clear();
                    dirty.count = 0;
                }
                model.add(r);
                add_dirty_rectangle(r);
                ASSERT_EQ(dirty.count, (int)model.entries.size())
                    << c.name << " seed " << seed << " step " << step;
                for (int i = 0; i < dirty.count; i++) {
                    DIRTY_RECT e = dirty_entry(i), m = model.entries[(size_t)i];
                    ASSERT_TRUE(e.left == m.left && e.top == m.top && e.right == m.right &&
                                e.bottom == m.bottom)
                        << c.name << " seed " << seed << " step " << step << " entry " << i << ": "
                        << e.left << "," << e.top << "," << e.right << "," << e.bottom
                        << " instead of " << m.left << "," << m.top << "," << m.right << ","
                        << m.bottom;
                }
            }
        }
    }
}

// The table hands its entries, in order, to the backend when it is invalidated, and is empty
// afterwards.
TEST_F(DirtyTable, InvalidationHandsOverTheEntriesInOrder) {
    static std::vector<DIRTY_RECT> seen;
    static WIN_BACKEND recorder = headless_backend;
    recorder.invalidate = [](const DIRTY_RECT *rects, int count) {
        seen.assign(rects, rects + count);
    };
    const WIN_BACKEND *saved = win_process.backend;
    win_process.backend = &recorder;
    RANDOM random{99};
    TABLE_MODEL model;
    for (int step = 0; step < 200; step++) {
        DIRTY_RECT r = nested(random, step);
        model.add(r);
        add_dirty_rectangle(r);
    }
    painting_suspended = 1;
    invalidate_dirty_rectangles();
    win_process.backend = saved;
    EXPECT_EQ(painting_suspended.load(), 0);
    EXPECT_EQ(dirty.count, 0);
    ASSERT_EQ(seen.size(), model.entries.size());
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].left, model.entries[i].left) << i;
        EXPECT_EQ(seen[i].top, model.entries[i].top) << i;
        EXPECT_EQ(seen[i].right, model.entries[i].right) << i;
        EXPECT_EQ(seen[i].bottom, model.entries[i].bottom) << i;
    }
}

} // namespace
