// Random generator tests: AES-128 against published and openssl-made vectors, the range and
// repeatability of the chain across fresh processes, the pool hash and stir, and the lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/lib/random.h"
#include "tests/support/process.h"

namespace {

// Takes two digits at a time and stops at the terminator, so a lone digit at the end is dropped:
// "0a1" gives just 0x0a. std::stoi throws if a pair does not begin with a hex digit.
std::vector<uint8_t> hex(const char *text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// A count of zero, after reduction to 0..31, returns x as it is, because shifting a 32-bit value
// right by 32 is undefined in C++.
uint32_t rotl(uint32_t x, unsigned n) {
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// Copy of the pool state at one moment. Both counters are kept unreduced: the stir model masks the
// index with 63 and the rotation with 31 only where it uses them.
struct POOL_SNAPSHOT {
    uint32_t words[64];
    uint32_t index, rotation;
};

POOL_SNAPSHOT snapshot() {
    POOL_SNAPSHOT s;
    copy_pool(s.words, &s.index, &s.rotation);
    return s;
}

} // namespace

TEST(Aes128, KnownVectors) {
    struct VECTOR {
        const char *key, *plain, *cipher;
    };
    const VECTOR vectors[] = {
        // FIPS-197 appendix C.1 and appendix B.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        // Made with `openssl enc -aes-128-ecb -nopad`.
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
         "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"5fc147f5a82dad38daab6e1f44c00306", "1e27be9cbe1c1f0bea011b68c8730305",
         "2b5a00fafbf6b3d549b41f72057e30a6"},
        {"f56ba7842c64b1948621e160cf138aa0", "6b2ab909de3cdd9b7c5d2b9ced562b08",
         "1ee8b30784ff740b0ae6f958d140d25e"},
        {"fe214e7b1995cab595fe68561973a0bb", "c752133a52b60ced1f577c839c2a6ce0",
         "1a392d03a024d1781731e1a9a07bee41"},
        {"15a4ec3299cdc8b50f13e95a688494c8", "7fe25aba38df23bfd7f8c95970ff77e8",
         "47d5c6e8217e3c2530c1c7249402e9ad"},
        {"11397d5112d1eb052c6aac8b6e90ff4d", "77724589240677c8388fc8d730d103e4",
         "ba8623fbf7e4324e03ac73e8197d70c6"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff",
         "bcbf217cb280cf30b2517052193ab979"},
        {"00000000000000000000000000000000", "00000000000000000000000000000000",
         "66e94bd4ef8a2c3b884cfa59ca342b2e"},
    };
    for (const VECTOR &v : vectors) {
        std::vector<uint8_t> key = hex(v.key), plain = hex(v.plain), want = hex(v.cipher);
        uint8_t out[16];
        aes128_encrypt(key.data(), plain.data(), out);
        // This call writes to a separate buffer, so the plain text is still intact as input for
        // the second call, which overwrites it.
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), want) << v.key << " " << v.plain;
        // In place, as the chain uses it.
        aes128_encrypt(key.data(), plain.data(), plain.data());
        EXPECT_EQ(plain, want);
    }
}

TEST(RandomRange, StaysWithinBounds) {
    struct RANGE {
        int32_t first, last;
    };
    // Covers a single value, ranges across zero and both ends of int32_t, where computing last -
    // first + 1 in 32 bits would overflow.
    const RANGE ranges[] = {
        {5, 5},
        {1, 6},
        {-3, 3},
        {0, 99},
        {INT32_MAX - 1, INT32_MAX},
        {INT32_MIN, INT32_MIN + 2},
        {INT32_MIN, INT32_MAX},
        {-1, 0},
        {0, INT32_MAX},
    };
    for (const RANGE &r : ranges) {
        std::set<int32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            int32_t v = random_range(r.first, r.last);
            ASSERT_GE(v, r.first);
            ASSERT_LE(v, r.last);
            seen.insert(v);
        }
        // Small ranges are covered completely; wide ones do not repeat a constant.
        int64_t width = int64_t(r.last) - r.first + 1;
        // The widest range checked for full coverage is -3..3, with 3 - (-3) + 1 = 7 values; 2000
        // draws make a missed value practically impossible. The next width up is 100, for 0..99,
        // which needs only more than 50 different values.
        if (width <= 7)
            EXPECT_EQ(int64_t(seen.size()), width) << r.first << ".." << r.last;
        else
            EXPECT_GT(seen.size(), 50u) << r.first << ".." << r.last;
    }
}

namespace {

// A fresh process of this program started with CONSOLE_RANDOM_MODE set writes the first draws
// of its chain on stdout and ends before any test runs (the chain is constant-initialised, so
// it is fresh here).
const bool random_child_done = [] {
    const char *mode = getenv("CONSOLE_RANDOM_MODE");
    // An ordinary run leaves here and goes on to the tests.
    if (mode == nullptr) return false;
    std::string m = mode;
    // This extra draw comes before the twenty of the loop, so the mode prints 21 numbers, the
    // later ones from the 0..INT32_MAX branch.
    if (m == "skip-one") printf("%d\n", (int)random_range(5, 5));
    for (int i = 0; i < 20; ++i) {
        if (m == "percent")
            printf("%d\n", (int)random_range(0, 99));
        else if (m == "full")
            printf("%d\n", (int)random_range(INT32_MIN, INT32_MAX));
        else
            printf("%d\n", (int)random_range(0, INT32_MAX));
    }
    // _exit does not flush stdio buffers, so without this the numbers could be lost when stdout is
    // a pipe.
    fflush(stdout);
    _exit(0);
}();

// Runs this same binary again with the mode in its environment and parses the numbers it prints. A
// failing child gives an empty vector, which callers catch by checking the size first.
std::vector<int64_t> draws_of_fresh_process(const std::string &mode) {
    PROGRAM_RUN how;
    how.environment = {"CONSOLE_RANDOM_MODE=" + mode};
    PROGRAM_RESULT r = run_program({"/proc/self/exe"}, how);
    std::vector<int64_t> draws;
    if (r.status != 0) return draws;
    std::istringstream text(r.out);
    int64_t v;
    while (text >> v) draws.push_back(v);
    return draws;
}

} // namespace

TEST(RandomRange, SameSequenceInEveryRun) {
    std::vector<int64_t> first = draws_of_fresh_process("percent");
    std::vector<int64_t> second = draws_of_fresh_process("percent");
    // Without this check two failed children would compare as equal empty sequences.
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first, second);
    std::set<int64_t> distinct(first.begin(), first.end());
    EXPECT_GT(distinct.size(), 5u);
    for (int64_t v : first) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 99);
    }
}

TEST(RandomRange, SingleValueRangeStillAdvancesTheChain) {
    std::vector<int64_t> plain = draws_of_fresh_process("wide");
    std::vector<int64_t> skipped = draws_of_fresh_process("skip-one");
    ASSERT_EQ(plain.size(), 20u);
    ASSERT_EQ(skipped.size(), 21u);
    EXPECT_EQ(skipped[0], 5);
    // The draw of 5..5 used up the first block: the rest is the plain run shifted by one.
    for (int i = 1; i < 20; ++i) EXPECT_EQ(skipped[i], plain[i]) << i;
    // Had the 5..5 draw left the chain alone, this number would be the first one of the plain run.
    EXPECT_NE(skipped[1], plain[0]);
}

// Masking the sign-extended 64-bit value leaves the low 31 bits: -1 becomes 0x7FFFFFFF. At least
// one negative draw is needed to show that the top bit is used too.
TEST(RandomRange, FullRangeUsesEveryBit) {
    std::vector<int64_t> wide = draws_of_fresh_process("wide");
    std::vector<int64_t> full = draws_of_fresh_process("full");
    ASSERT_EQ(wide.size(), 20u);
    ASSERT_EQ(full.size(), 20u);
    bool negative = false;
    for (int i = 0; i < 20; ++i) {
        // Both come from the same 32-bit draw: the low 31 bits agree.
        EXPECT_EQ(full[i] & 0x7FFFFFFF, wide[i]) << i;
        negative = negative || full[i] < 0;
    }
    EXPECT_TRUE(negative);
}

TEST(RandomBytes, WritesAtMostSixteenBytes) {
    // Two different fill values, since a stray write that happened to store the fill value itself
    // would go unnoticed with only one.
    for (uint8_t sentinel : {0xA5, 0x5A}) {
        uint8_t buffer[24];
        memset(buffer, sentinel, sizeof buffer);
        random_bytes(buffer, 20);
        for (int i = 16; i < 24; ++i) EXPECT_EQ(buffer[i], sentinel) << i;
        memset(buffer, sentinel, sizeof buffer);
        random_bytes(buffer, 5);
        for (int i = 5; i < 24; ++i) EXPECT_EQ(buffer[i], sentinel) << i;
        memset(buffer, sentinel, sizeof buffer);
        // Zero and negative counts must leave the whole buffer untouched.
        random_bytes(buffer, 0);
        random_bytes(buffer, -4);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(buffer[i], sentinel) << i;
    }
}

TEST(RandomBytes, IsTheCbcMacOfThePool) {
    for (int round = 0; round < 3; ++round) {
        // Taken before the call, because random_bytes stores its result back into the pool.
        POOL_SNAPSHOT before = snapshot();
        uint8_t bytes[256];
        for (int i = 0; i < 64; ++i)
            for (int b = 0; b < 4; ++b)
                bytes[4 * i + b] = static_cast<uint8_t>(before.words[i] >> (8 * b));
        // The chain starts from zero and runs over the 16 blocks of the pool, words laid out low
        // byte first. The key is the last block, bytes 240 to 255, which is also hashed as the
        // final block.
        uint8_t mac[16] = {};
        for (int block = 0; block < 16; ++block) {
            for (int i = 0; i < 16; ++i) mac[i] ^= bytes[16 * block + i];
            aes128_encrypt(bytes + 240, mac, mac);
        }
        uint8_t out[16];
        random_bytes(out, 16);
        EXPECT_EQ(memcmp(out, mac, 16), 0);
        POOL_SNAPSHOT after = snapshot();
        // The MAC replaces words 0 to 3, again low byte first; the other 60 words and both
        // counters stay as they were.
        for (int i = 0; i < 4; ++i) {
            uint32_t w = 0;
            for (int b = 0; b < 4; ++b) w |= uint32_t(mac[4 * i + b]) << (8 * b);
            EXPECT_EQ(after.words[i], w) << i;
        }
        for (int i = 4; i < 64; ++i) EXPECT_EQ(after.words[i], before.words[i]) << i;
        EXPECT_EQ(after.index, before.index);
        EXPECT_EQ(after.rotation, before.rotation);
        // A new pool gives new bytes.
        stir_pool(0x12345678u + round);
    }
}

TEST(StirPool, MixesOneWordAsDescribed) {
    POOL_SNAPSHOT model = snapshot();
    // Enough stirs to wrap the index through 0 (where the rotation grows by 14) twice.
    for (uint32_t n = 0; n < 200; ++n) {
        uint32_t w = n * 0x01000193u ^ 0xDEADBEEFu;
        stir_pool(w);
        // Uses the rotation from before this stir; it grows only afterwards.
        w = rotl(w, model.rotation & 31);
        // The index counts down before use and wraps as unsigned: from 0 it becomes 0xFFFFFFFF,
        // which selects word 63.
        model.index -= 1;
        uint32_t i = model.index & 63;
        model.rotation += i == 0 ? 14 : 7;
        uint32_t *p = model.words;
        // The old p[i] is mixed in before it is replaced. Offsets wrap around the pool: for i = 1,
        // i - 2 selects word 63.
        w ^= p[(i - 2) & 63] ^ p[(i - 26) & 63] ^ p[(i + 10) & 63] ^ p[(i + 6) & 63] ^
             p[(i + 1) & 63] ^ p[i];
        p[i] = rotl(w, 1);
        POOL_SNAPSHOT real = snapshot();
        ASSERT_EQ(real.index, model.index);
        ASSERT_EQ(real.rotation, model.rotation);
        ASSERT_EQ(memcmp(real.words, model.words, sizeof model.words), 0) << "stir " << n;
    }
}

TEST(StirPool, StirringAndHashingFromTwoThreads) {
    // Each stir and each hash-and-store is whole: a single stirring thread leaves the index
    // exactly where its count says, whatever the hashing thread did meanwhile.
    uint32_t start = snapshot().index;
    std::thread stirrer([] {
        for (uint32_t n = 0; n < 20000; ++n) stir_pool(n);
    });
    uint8_t out[16];
    for (int n = 0; n < 500; ++n) random_bytes(out, 16);
    // The index is final only once the stirring thread has ended.
    stirrer.join();
    // Hashing does not move the index, so only the 20000 stirs count; the unsigned subtraction
    // wraps just as the index does.
    EXPECT_EQ(snapshot().index, start - 20000u);
}

// The call runs in a child process, so its abort does not end the test program.
TEST(RandomDeath, EmptyRange) {
    EXPECT_DEATH(random_range(2, 1), "Assertion failed: first <= last, file .*random");
}
