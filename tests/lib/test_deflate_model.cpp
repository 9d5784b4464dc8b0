// The compressor against deflate_model.py, a slow model of its choices written apart from the
// C++ code: whole streams byte for byte, and the length-limited code lengths for frequency
// tables whose unlimited trees are too deep.
#include "console/lib/deflate_internal.h"
#include "pack_corpus.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace {

class Model : public ::testing::Test {
  protected:
    SCRATCH scratch{"deflate-model"};
    std::string dir = scratch.dir;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    // The model run with the arguments; its output.
    PROGRAM_RESULT model(const std::vector<std::string> &arguments, const std::string &input = "") {
        std::vector<std::string> args{"python3", std::string(CONSOLE_SOURCE_DIR) +
                                                     "/tests/lib/deflate_model.py"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        PROGRAM_RUN how;
        how.input = input;
        return run_program(args, how);
    }
};

// Runs of one byte around the longest match length, copies of earlier material and noise, so
// that matches end exactly at, just before and just after the block limits.
BYTES runs_and_copies() {
    std::mt19937 gen(31);
    BYTES b;
    static const int RUNS[] = {1, 2, 3, 257, 258, 259, 300, 516};
    while (b.size() < 140000) {
        switch (gen() % 3) {
        case 0:
            b.insert(b.end(), RUNS[gen() % 8], (uint8_t)(gen() % 3));
            break;
        case 1:
            if (b.size() > 1000) {
                const size_t from = b.size() - 1 - gen() % 1000;
                const size_t n = 3 + gen() % 400;
                for (size_t i = 0; i < n; i++) b.push_back(b[from + i]);
                break;
            }
            [[fallthrough]];
        default:
            for (int i = 0, n = 1 + (int)(gen() % 200); i < n; i++) b.push_back((uint8_t)gen());
        }
    }
    return b;
}

TEST_F(Model, StreamsAreThoseOfTheModel) {
    std::vector<std::pair<std::string, BYTES>> inputs;
    for (const CORPUS_ITEM &item : corpus())
        if (item.data.size() < 200000) inputs.push_back({item.name, item.data});
    inputs.push_back({"runs_and_copies", runs_and_copies()});
    inputs.push_back({"run_65536", BYTES(65536, 'a')});
    for (const auto &[name, data] : inputs) {
        SCOPED_TRACE(name);
        const std::string in = dir + "/" + name, out = in + ".deflate";
        ASSERT_TRUE(write_bytes(in, data));
        PROGRAM_RESULT r = model({"stream", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        BYTES ours;
        ASSERT_EQ(our_deflate(data, &ours), 0);
        EXPECT_TRUE(ours == read_bytes(out))
            << "ours " << ours.size() << " bytes, model " << read_bytes(out).size();
    }
}

TEST_F(Model, LengthLimitedCodesAreThoseOfTheModel) {
    struct CASE {
        int limit;
        std::vector<uint32_t> freq;
    };
    std::vector<CASE> cases;
    std::mt19937 gen(17);
    std::vector<uint32_t> fib = {1, 1};
    while (fib.size() < 286)
        fib.push_back(std::min<uint32_t>(fib[fib.size() - 1] + fib[fib.size() - 2], 1000000));
    while (cases.size() < 1500) {
        static const int SIZES[] = {2, 3, 19, 30, 286};
        static const int LIMITS[] = {15, 15, 9, 7, 5, 2};
        const int n = SIZES[gen() % 5];
        const int limit = n == 19 ? 7 : LIMITS[gen() % 6];
        std::vector<uint32_t> f(n);
        for (int i = 0; i < n; i++) {
            switch (cases.size() % 3) {
            case 0: // widely spread weights
                f[i] = (uint32_t)std::pow(1.5, std::uniform_real_distribution<>(0, 30)(gen));
                break;
            case 1: // Fibonacci weights in random places, some symbols unused
                f[i] = gen() % 5 ? fib[i] : 0;
                break;
            default: // many ties
                f[i] = gen() % 4;
            }
        }
        if (cases.size() % 3 == 1) std::shuffle(f.begin(), f.end(), gen);
        int used = 0;
        for (uint32_t v : f) used += v != 0;
        if (std::max(used, 2) > (1 << limit)) continue;
        cases.push_back({limit, f});
    }

    std::ostringstream text;
    for (const CASE &c : cases) {
        text << c.freq.size() << ' ' << c.limit;
        for (uint32_t v : c.freq) text << ' ' << v;
        text << '\n';
    }
    PROGRAM_RESULT r = model({"lengths"}, text.str());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream results(r.out);
    int too_deep = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        const CASE &c = cases[k];
        int deepest;
        ASSERT_TRUE(results >> deepest) << "case " << k;
        std::vector<int> expected(c.freq.size());
        for (int &v : expected) results >> v;
        too_deep += deepest > c.limit;
        uint8_t lengths[LIT_SYMBOLS];
        build_code_lengths(c.freq.data(), (int)c.freq.size(), c.limit, lengths);
        ASSERT_EQ(std::vector<int>(lengths, lengths + c.freq.size()), expected) << "case " << k;
    }
    // Most of the weight patterns need the fix-up of over-long codes.
    EXPECT_GT(too_deep, 300);
}

} // namespace
