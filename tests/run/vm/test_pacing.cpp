// Pacing of the VM thread against a simulated host clock: 250 instructions per millisecond, sleeps
// only when at least the sleep threshold ahead, none when the host is too slow, and fast mode
// that neither reads the clock for pacing nor sleeps.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "tests/run/vm/assembler.h"
#include "tests/run/vm/machine_wait.h"

namespace {

// Simulated host: every clock read costs `read_cost` ns; a sleep advances the clock exactly.
std::atomic<uint64_t> now_ns{0}, read_cost{0};
std::atomic<uint64_t> sleeps{0}, shortest_sleep{UINT64_MAX}, longest_sleep{0}, slept_ns{0};

uint64_t fake_clock() {
    return now_ns.fetch_add(read_cost.load()) + read_cost.load();
}
void fake_sleep(uint64_t ns) {
    sleeps++;
    slept_ns += ns;
    if (ns < shortest_sleep.load()) shortest_sleep = ns;
    if (ns > longest_sleep.load()) longest_sleep = ns;
    now_ns += ns;
}

// rounds x 7 instructions, then the end: 2 + 7 * rounds + 3 executed instructions.
std::vector<uint8_t> counting_program(int rounds) {
    ASSEMBLER a;
    int loop = a.label(), done = a.label();
    a.push(rounds).store(ZONE_INTEGER, 0);
    a.bind(loop).load(ZONE_INTEGER, 0).jump(OP_JUMP_FALSE, done);
    a.push_address(ZONE_INTEGER, 0).op(OP_PUSH_1).op(OP_SUB_IND).jump(OP_JUMP, loop);
    a.bind(done).ret();
    return stored_file(a.image());
}

class Pacing : public ::testing::Test {
  protected:
    MACHINE_HOOKS saved;
    void SetUp() override {
        saved = machine_hooks;
        machine_hooks.host_clock_ns = fake_clock;
        machine_hooks.host_sleep_ns = fake_sleep;
        now_ns = 1000000000000;
        sleeps = slept_ns = 0;
        shortest_sleep = UINT64_MAX;
        longest_sleep = 0;
        set_synchronous_mode(false);
    }
    void TearDown() override {
        stop_machine();
        machine_hooks = saved;
        set_fast_mode(false);
    }
    // Runs a program on the VM thread to its end; gives the simulated time it took.
    uint64_t run(const std::vector<uint8_t> &file) {
        uint64_t start = now_ns.load();
        EXPECT_EQ(load_application(file.data(), (uint32_t)file.size(), 640, 480), 0);
        wait_machine_idle(std::chrono::seconds(20));
        EXPECT_EQ(machine_state.load(), MACHINE_IDLE);
        return now_ns.load() - start;
    }
};

TEST_F(Pacing, FastHostRunsAt250InstructionsPerMillisecond) {
    read_cost = 100;
    // 2 + 7 * 71428 + 3 = 500001 instructions: two seconds of machine time.
    uint64_t elapsed = run(counting_program(71428));
    const uint64_t threshold = PACING_SLEEP_THRESHOLD_NS;
    // Less by whatever the machine was ahead at its end.
    EXPECT_LE(elapsed, 2002000000u);
    EXPECT_GE(elapsed + threshold + 1000000u, 2000000000u);
    EXPECT_GT(sleeps.load(), 0u);
    EXPECT_GE(shortest_sleep.load(), threshold);       // never a sleep shorter than the threshold
    EXPECT_LE(sleeps.load(), 2000000000u / threshold); // so at most one per threshold
    // A sleep ends on time, so its length is how far ahead the machine had got: at most the
    // threshold and the millisecond between two clock reads.
    EXPECT_LT(longest_sleep.load(), threshold + 1000000u);
    // Whatever the machine was ahead at its end is the only time not slept.
    EXPECT_NEAR((double)slept_ns.load(), 2e9, double(threshold) + 1e6);
}

TEST_F(Pacing, SlowHostNeverSleeps) {
    read_cost = 2000000; // 250 instructions take 2 ms: the machine is always behind
    run(counting_program(10000));
    EXPECT_EQ(sleeps.load(), 0u);
}

TEST_F(Pacing, FastModeNeverSleeps) {
    read_cost = 100;
    set_fast_mode(true);
    uint64_t elapsed = run(counting_program(71428));
    EXPECT_EQ(sleeps.load(), 0u);
    EXPECT_LT(elapsed, 1000000u); // at most the load's own clock reads
}

} // namespace
