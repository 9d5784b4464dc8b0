// Binary tree store tests: a randomized run against std::map in every retrieve mode, the AVL
// height bound, status codes and the markers that guard closed or damaged trees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "console/lib/bintree.h"

namespace {

// Records are a little-endian int32 key followed by any payload; keys compare by value.
int compare_keys(intptr_t user_data, const void *key, int key_length, const void *record,
                 int record_length) {
    // The fixture opens its tree with zero here; UserDataReachesCompare passes the address of an
    // int and so counts the comparisons. Whatever else sits in user_data while keys are compared
    // gets incremented as an int, so a walk record may stay there only during a traversal.
    if (user_data != 0) ++*reinterpret_cast<int *>(user_data);
    EXPECT_GE(key_length, 4);
    EXPECT_GE(record_length, 4);
    int32_t a, b;
    memcpy(&a, key, 4);
    memcpy(&b, record, 4);
    // Compared rather than subtracted, because the difference of two int32 keys of opposite sign
    // can overflow.
    return a < b ? -1 : a > b ? 1 : 0;
}

// An empty payload still gives a 4-byte record, the shortest that compare_keys accepts.
std::vector<uint8_t> make_record(int32_t key, const std::string &payload) {
    std::vector<uint8_t> r(4 + payload.size());
    memcpy(r.data(), &key, 4);
    memcpy(r.data() + 4, payload.data(), payload.size());
    return r;
}

int insert(BINARY_TREE *t, int32_t key, const std::string &payload) {
    // The vector dies when this helper returns, so the later lookups pass only if the tree keeps
    // its own copy of the bytes.
    std::vector<uint8_t> r = make_record(key, payload);
    return insert_btree(t, r.data(), static_cast<int>(r.size()));
}

int update(BINARY_TREE *t, int32_t key, const std::string &payload) {
    std::vector<uint8_t> r = make_record(key, payload);
    return update_btree(t, r.data(), static_cast<int>(r.size()));
}

// Retrieves by key and mode; *key_out and *payload_out receive the record found.
int retrieve(BINARY_TREE *t, int32_t key, int mode, int32_t *key_out, std::string *payload_out,
             int buffer_size = 600) {
    // One buffer carries the key in and the record out. The 4 extra bytes make room for the key
    // whatever buffer_size is, while the tree is told only buffer_size.
    std::vector<uint8_t> buf(static_cast<size_t>(buffer_size) + 4);
    memcpy(buf.data(), &key, 4);
    // An impossible length, so that a success that never sets it fails the check below.
    int length = -1;
    int rc = retrieve_btree(t, buf.data(), 4, buffer_size, &length, mode);
    // On failure the caller's key_out and payload_out keep their old values.
    if (rc == 0) {
        EXPECT_GE(length, 4);
        memcpy(key_out, buf.data(), 4);
        payload_out->assign(reinterpret_cast<char *>(buf.data()) + 4, length - 4);
    }
    return rc;
}

// What collect() gathers in visiting order. With stop_after at -1 the size never matches it, so
// the walk runs to its end.
struct WALK {
    std::vector<std::pair<int32_t, std::string>> seen;
    int stop_after = -1;
};

int collect(intptr_t user_data, const void *record, int record_length) {
    WALK *walk = reinterpret_cast<WALK *>(user_data);
    int32_t key;
    memcpy(&key, record, 4);
    walk->seen.emplace_back(key, std::string(static_cast<const char *>(record) + 4,
                                             static_cast<size_t>(record_length - 4)));
    // A non-zero result asks the traversal to stop. The current record is already stored by then,
    // so stop_after = 3 leaves three records in seen.
    return static_cast<int>(walk->seen.size()) == walk->stop_after ? 1 : 0;
}

// The traversal hands the walk record to collect() as user data.
std::vector<std::pair<int32_t, std::string>> walk_tree(BINARY_TREE *t, int order, int *rc) {
    WALK walk;
    // compare_keys reads the same field as a counter pointer, and walk dies with this function, so
    // the old value has to be back before the tree is used again.
    intptr_t saved = t->user_data;
    t->user_data = reinterpret_cast<intptr_t>(&walk);
    *rc = traverse_btree(t, collect, order);
    t->user_data = saved;
    return walk.seen;
}

// Expected result of a retrieve mode on the model, or end() when there is none.
std::map<int32_t, std::string>::const_iterator model_find(const std::map<int32_t, std::string> &m,
                                                          int32_t key, int mode) {
    auto none = m.end();
    // With keys 5, 9 and 12 and a search for 9: mode 1 (below) gives 5, mode 2 (equal) 9, mode 3
    // (at most) 9, mode 4 (above) 12 and mode 6 (at least) 9. Modes 0 and 5 give the first and
    // last record and ignore the key.
    switch (mode) {
    case 0:
        // On an empty map begin() equals end(), so this needs no test for emptiness; std::prev in
        // mode 5 does.
        return m.begin();
    case 5:
        return m.empty() ? none : std::prev(m.end());
    case 2:
        return m.find(key);
    case 1: {
        // lower_bound gives the first key not below the wanted one, so its predecessor is the
        // largest smaller key. For 5 in {5, 9, 12} it is begin(), and nothing lies below.
        auto it = m.lower_bound(key);
        return it == m.begin() ? none : std::prev(it);
    }
    case 3: {
        auto it = m.upper_bound(key);
        return it == m.begin() ? none : std::prev(it);
    }
    case 4:
        return m.upper_bound(key);
    case 6:
        return m.lower_bound(key);
    }
    return none;
}

// Gives each test a freshly opened, empty tree whose comparison counter is off.
class Tree : public ::testing::Test {
  protected:
    void SetUp() override { open_btree(&tree, 0, compare_keys); }
    typedef std::vector<std::pair<int32_t, std::string>> RECORDS;
    void TearDown() override {
        // close_btree asserts the open marker, so a tree that the test closed itself must be
        // skipped here.
        if (tree.open == MAGIC_OPEN) close_btree(&tree);
    }
    BINARY_TREE tree;
};

} // namespace

// Applies the same operations to the tree and to a std::map, which changes only where the tree
// must report success. The fixed seed makes a failing step repeatable. Nothing is removed, so the
// model only grows.
TEST_F(Tree, RandomizedAgainstMap) {
    std::mt19937 rng(12345);
    std::map<int32_t, std::string> model;
    auto payload = [&](void) {
        // Mostly short records, some longer than the store's on-stack copy.
        size_t n = rng() % 8 == 0 ? 250 + rng() % 100 : rng() % 24;
        std::string s(n, '\0');
        for (char &c : s) c = static_cast<char>('a' + rng() % 26);
        return s;
    };
    for (int step = 0; step < 20000; ++step) {
        // Keys run from -300 to 1199, so signed order matters, and 20000 steps over 1500 keys
        // bring many duplicates and hits as well as misses.
        int32_t key = static_cast<int32_t>(rng() % 1500) - 300;
        // Of ten values, 0 to 3 insert, 4 and 5 update, and 6 to 9 retrieve.
        int op = static_cast<int>(rng() % 10);
        if (op < 4) {
            std::string p = payload();
            bool present = model.count(key) != 0;
            ASSERT_EQ(insert(&tree, key, p), present ? -2 : 0) << "step " << step;
            if (!present) model[key] = p;
        } else if (op < 6) {
            std::string p = payload();
            bool present = model.count(key) != 0;
            ASSERT_EQ(update(&tree, key, p), present ? 0 : -1) << "step " << step;
            if (present) model[key] = p;
        } else {
            int mode = static_cast<int>(rng() % 7);
            auto want = model_find(model, key, mode);
            int32_t got_key = 0;
            std::string got_payload;
            int rc = retrieve(&tree, key, mode, &got_key, &got_payload);
            if (want == model.end()) {
                ASSERT_EQ(rc, -1) << "step " << step << " mode " << mode << " key " << key;
            } else {
                ASSERT_EQ(rc, 0) << "step " << step << " mode " << mode << " key " << key;
                ASSERT_EQ(got_key, want->first) << "mode " << mode << " key " << key;
                ASSERT_EQ(got_payload, want->second);
            }
        }
        // The full walks are costly, so they run only ten times, the last after the final step.
        if (step % 2000 == 1999) {
            int h = height_btree(&tree);
            ASSERT_GE(h, 0);
            double n = static_cast<double>(model.size());
            // The worst-case height of an AVL tree with n nodes, counted in levels. For n = 1000
            // it comes to about 14.03, so 14 levels at most.
            ASSERT_LE(h, 1.4405 * std::log2(n + 2) - 0.3277);
            int rc = 0;
            auto up = walk_tree(&tree, +1, &rc);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(up, RECORDS(model.begin(), model.end()));
            auto down = walk_tree(&tree, -1, &rc);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(down, RECORDS(model.rbegin(), model.rend()));
        }
    }
}

TEST_F(Tree, AscendingInsertsStayBalanced) {
    for (int32_t k = 1; k <= 1000; ++k) ASSERT_EQ(insert(&tree, k, "v"), 0);
    int h = height_btree(&tree);
    // Nine levels hold at most 511 nodes and ten hold 1023, so 1000 records need at least ten. The
    // upper limit of 14 is the AVL bound for 1000 nodes.
    EXPECT_GE(h, 10);
    EXPECT_LE(h, 14);
    int rc = 0;
    auto up = walk_tree(&tree, +1, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(up.size(), 1000u);
    for (int32_t k = 1; k <= 1000; ++k) EXPECT_EQ(up[k - 1].first, k);
    auto down = walk_tree(&tree, -1, &rc);
    ASSERT_EQ(down.size(), 1000u);
    // Descending order puts key 1000 at index 0 and key 1 at index 999.
    for (int32_t k = 1; k <= 1000; ++k) EXPECT_EQ(down[1000 - k].first, k);
}

TEST_F(Tree, DescendingAndZigZagInsertsStayBalanced) {
    // Descending inserts exercise the mirror rotations, alternating ends the double ones.
    for (int32_t k = 1000; k >= 1; --k) ASSERT_EQ(insert(&tree, k, ""), 0);
    // The keys come as 2000, 3999, 2001, 3998 and so on, each new one falling between the two
    // before it. They all lie above the first thousand, so none is a duplicate.
    for (int32_t k = 0; k < 500; ++k) {
        ASSERT_EQ(insert(&tree, 2000 + k, ""), 0);
        ASSERT_EQ(insert(&tree, 3999 - k, ""), 0);
    }
    int h = height_btree(&tree);
    ASSERT_GE(h, 0);
    // 2000 records are stored by now, and n + 2 gives the 2002; the bound is about 15.47.
    EXPECT_LE(h, 1.4405 * std::log2(2002.0) - 0.3277);
}

namespace {
// The payload is derived from the key, so a key returned with another record's payload is noticed.
std::string payload_of(int32_t k) {
    return std::string("r") + std::to_string(k);
}
} // namespace

TEST_F(Tree, RetrieveModesOnSmallTree) {
    for (int32_t k : {5, 9, 12}) ASSERT_EQ(insert(&tree, k, payload_of(k)), 0);
    struct CASE {
        int mode;
        int32_t key;
        int rc;
        int32_t found;
    };
    // Columns are mode, searched key, expected status and found key; the last is not checked when
    // the status is -1. Keys 99 and -99 show that modes 0 and 5 ignore the key.
    const CASE cases[] = {
        {4, 0, 0, 5},   {4, 5, 0, 9},   {4, 12, -1, 0},  {6, 5, 0, 5},   {1, 5, -1, 0},
        {3, 10, 0, 9},  {0, 99, 0, 5},  {5, -99, 0, 12}, {2, 9, 0, 9},   {2, 10, -1, 0},
        {1, 13, 0, 12}, {3, 4, -1, 0},  {6, 13, -1, 0},  {6, 10, 0, 12}, {1, 9, 0, 5},
        {3, 12, 0, 12}, {4, 11, 0, 12},
    };
    for (const CASE &c : cases) {
        int32_t key = 0;
        std::string payload;
        ASSERT_EQ(retrieve(&tree, c.key, c.mode, &key, &payload), c.rc)
            << "mode " << c.mode << " key " << c.key;
        if (c.rc == 0) {
            EXPECT_EQ(key, c.found) << "mode " << c.mode << " key " << c.key;
            EXPECT_EQ(payload, payload_of(c.found));
        }
    }
}

TEST_F(Tree, EmptyTree) {
    int32_t key = 0;
    std::string payload;
    for (int mode = 0; mode <= 6; ++mode) EXPECT_EQ(retrieve(&tree, 1, mode, &key, &payload), -1);
    // Starts non-zero so that the 0 checked below must come from the traversal.
    int rc = 1;
    EXPECT_TRUE(walk_tree(&tree, +1, &rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(height_btree(&tree), 0);
    EXPECT_EQ(update(&tree, 1, "x"), -1);
}

TEST_F(Tree, BufferTooSmall) {
    ASSERT_EQ(insert(&tree, 7, "12345678"), 0); // 12-byte record
    int32_t key = 0;
    std::string payload;
    EXPECT_EQ(retrieve(&tree, 7, 2, &key, &payload, 4), -7);
    // The size limit covers the whole record, key included: 11 is one byte short of 4 + 8, and 12
    // just fits.
    EXPECT_EQ(retrieve(&tree, 7, 2, &key, &payload, 11), -7);
    ASSERT_EQ(retrieve(&tree, 7, 2, &key, &payload, 12), 0);
    EXPECT_EQ(payload, "12345678");
}

TEST_F(Tree, DuplicateLeavesTreeUnchanged) {
    ASSERT_EQ(insert(&tree, 3, "first"), 0);
    ASSERT_EQ(insert(&tree, 4, "other"), 0);
    // The rejected payload differs in length as well as in content, so even a partial overwrite
    // would show in the walk.
    EXPECT_EQ(insert(&tree, 3, "second, longer"), -2);
    int rc = 0;
    auto all = walk_tree(&tree, +1, &rc);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], std::make_pair(int32_t{3}, std::string("first")));
}

TEST_F(Tree, UpdateChangesLength) {
    ASSERT_EQ(insert(&tree, 1, "abc"), 0);
    ASSERT_EQ(insert(&tree, 2, "def"), 0);
    int32_t key = 0;
    std::string payload;
    ASSERT_EQ(update(&tree, 2, "xyz"), 0); // same length: overwritten in place
    ASSERT_EQ(retrieve(&tree, 2, 2, &key, &payload), 0);
    EXPECT_EQ(payload, "xyz");
    ASSERT_EQ(update(&tree, 2, "a much longer record"), 0);
    ASSERT_EQ(retrieve(&tree, 2, 2, &key, &payload), 0);
    EXPECT_EQ(payload, "a much longer record");
    // Shrinks the record to its bare 4-byte key.
    ASSERT_EQ(update(&tree, 2, ""), 0);
    ASSERT_EQ(retrieve(&tree, 2, 2, &key, &payload), 0);
    EXPECT_EQ(payload, "");
}

TEST_F(Tree, VisitCanStopTheWalk) {
    for (int32_t k = 1; k <= 10; ++k) ASSERT_EQ(insert(&tree, k, ""), 0);
    WALK walk;
    walk.stop_after = 3;
    tree.user_data = reinterpret_cast<intptr_t>(&walk);
    // Going down from 10, the visitor stops at the third record, key 8, and the traversal reports
    // the stop as -8.
    EXPECT_EQ(traverse_btree(&tree, collect, -1), -8);
    // walk is gone by the time TearDown closes the tree, so no pointer to it may remain.
    tree.user_data = 0;
    ASSERT_EQ(walk.seen.size(), 3u);
    EXPECT_EQ(walk.seen[0].first, 10);
    EXPECT_EQ(walk.seen[2].first, 8);
}

TEST_F(Tree, UserDataReachesCompare) {
    int calls = 0;
    BINARY_TREE counted;
    open_btree(&counted, reinterpret_cast<intptr_t>(&calls), compare_keys);
    for (int32_t k = 0; k < 100; ++k) ASSERT_EQ(insert(&counted, k, ""), 0);
    // Inserts that go deeper than the root take more than one comparison, so the total passes the
    // number of inserts.
    EXPECT_GT(calls, 100);
    close_btree(&counted);
}

namespace {
// Every operation on the tree gives the same failure code.
void expect_all_refused(BINARY_TREE *t, int code) {
    int32_t key = 0;
    std::string payload;
    // The caller must have stored key 1 and not key 2. Then this insert and the update would
    // succeed on a working tree, and their refusal can come only from its state.
    EXPECT_EQ(insert(t, 2, "b"), code);
    EXPECT_EQ(update(t, 1, "b"), code);
    for (int mode = 0; mode <= 6; ++mode)
        EXPECT_EQ(retrieve(t, 1, mode, &key, &payload), code) << "mode " << mode;
    int rc = 0;
    walk_tree(t, 1, &rc);
    EXPECT_EQ(rc, code);
}
} // namespace

TEST_F(Tree, ClosedTreeRefusesEverything) {
    ASSERT_EQ(insert(&tree, 1, "a"), 0);
    close_btree(&tree);
    EXPECT_EQ(tree.open, 0u);
    EXPECT_EQ(block_is_null(&tree.root), 1);
    expect_all_refused(&tree, -6);
}

TEST_F(Tree, InvalidTreeRefusesEverythingAndKeepsItsBlocks) {
    ASSERT_EQ(insert(&tree, 1, "a"), 0);
    // Clears only the validity marker: operations now give -5, while the tree still counts as open
    // and can be closed.
    tree.valid = 0;
    expect_all_refused(&tree, -5);
    close_btree(&tree);
    EXPECT_EQ(tree.open, 0u);
    // Closing an invalid tree clears the open marker but leaves the root block in place, unlike
    // the normal close, which makes it null.
    EXPECT_EQ(tree.root.kind, KIND_MEMORY);
    // Put the markers back so that a second close releases the blocks for the leak checker.
    tree.open = MAGIC_OPEN;
    tree.valid = MAGIC_VALID;
}

TEST_F(Tree, UnreadableNodeGivesReadFailure) {
    ASSERT_EQ(insert(&tree, 1, "a"), 0);
    // Kind 1 is never a valid block: reading it fails without changing anything.
    tree.root.kind = 1;
    expect_all_refused(&tree, -4);
    // A failed read is reported as -4 but does not mark the tree invalid, so restoring the kind is
    // enough to make it work again.
    EXPECT_EQ(tree.valid, MAGIC_VALID);
    tree.root.kind = KIND_MEMORY;
    int32_t key = 0;
    std::string payload;
    ASSERT_EQ(retrieve(&tree, 1, 2, &key, &payload), 0);
    EXPECT_EQ(payload, "a");
}

TEST(TreeDeath, Assertions) {
    BINARY_TREE t;
    open_btree(&t, 0, compare_keys);
    int32_t key = 0;
    int length = 0;
    // EXPECT_DEATH runs its statement in a child process, so t stays open and unchanged here for
    // the next check. The expected messages are regular expressions, hence the escaped bars, plus
    // sign and parentheses further down.
    EXPECT_DEATH(retrieve_btree(&t, &key, 4, 4, &length, 7),
                 "Assertion failed: retrieve_mode >= 0 && retrieve_mode <= 6");
    EXPECT_DEATH(retrieve_btree(&t, &key, 4, 4, &length, -1),
                 "Assertion failed: retrieve_mode >= 0 && retrieve_mode <= 6");
    EXPECT_DEATH(traverse_btree(&t, collect, 0),
                 "Assertion failed: order == -1 \\|\\| order == \\+1");
    EXPECT_DEATH(open_btree(nullptr, 0, compare_keys),
                 "Assertion failed: btree != \\(BINARY_TREE \\*\\)0, file .*bintree");
    // This close happens in the test process itself, so the next one meets a cleared open marker.
    close_btree(&t);
    EXPECT_DEATH(close_btree(&t), "Assertion failed: btree->open == MAGIC_OPEN");
}

namespace {
// A careless visitor that writes into the bytes it is shown.
int scribble(intptr_t, const void *record, int record_length) {
    // Overwrites the key along with the payload, so a visitor given the stored bytes would spoil
    // both lookup and content.
    memset(const_cast<void *>(record), 0x7F, static_cast<size_t>(record_length));
    return 0;
}
} // namespace

TEST_F(Tree, VisitorSeesOnlyACopy) {
    ASSERT_EQ(insert(&tree, 1, "short"), 0);
    // A 304-byte record beside a 9-byte one, because the store may copy long records by another
    // route than short ones.
    ASSERT_EQ(insert(&tree, 2, std::string(300, 'L')), 0);
    ASSERT_EQ(traverse_btree(&tree, scribble, +1), 0);
    int32_t key = 0;
    std::string payload;
    ASSERT_EQ(retrieve(&tree, 1, 2, &key, &payload), 0);
    EXPECT_EQ(payload, "short");
    ASSERT_EQ(retrieve(&tree, 2, 2, &key, &payload), 0);
    EXPECT_EQ(payload, std::string(300, 'L'));
}
