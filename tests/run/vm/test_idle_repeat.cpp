// Idle repeats: repetitions that a built-in declares idle are counted like executed ones (the
// instruction count, one sound tick each, the instruction limit and the stop request), and a
// paced machine sleeps once for them, starting the next execution when it is due.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

#include "tests/run/vm/assembler.h"
#include "tests/run/vm/machine_wait.h"

namespace {

// The machine alone leaves the runtime's numbers free; this one stands for a waiting built-in.
const uint16_t WAITING = BUILTIN_SYNC;

// The waiting built-in repeats until the instruction count reaches target. With a stretch of
// 2 or more it declares up to that many repetitions idle at a time; else it repeats plainly.
struct WAITER {
    uint64_t target = 0, stretch = 0;
    bool on_time = false;
    std::vector<uint64_t> executed_at; // instruction count at each execution
};
WAITER waiter;

int waiting_builtin() {
    uint64_t count = machine.instruction_count;
    waiter.executed_at.push_back(count);
    if (count >= waiter.target) return 0;
    if (waiter.stretch > 1)
        return repeat_idle_until(std::min(waiter.target, count + waiter.stretch), waiter.on_time);
    repeat_instruction();
    return 0;
}

std::atomic<uint64_t> ticks{0}, stop_at_tick{0};
void counting_tick() {
    if (++ticks == stop_at_tick.load()) stop_request.store(1);
}

// The waiting built-in, then the end: target + 1 executed instructions.
std::vector<uint8_t> waiting_program() {
    ASSEMBLER a;
    a.builtin(WAITING).ret();
    return stored_file(a.image());
}

class IdleRepeat : public ::testing::Test {
  protected:
    MACHINE_HOOKS saved_hooks;
    BUILTIN_ROUTINE saved_builtin;
    void SetUp() override {
        saved_hooks = machine_hooks;
        saved_builtin = get_builtin(WAITING);
        set_builtin(WAITING, waiting_builtin);
        machine_hooks.sound_tick = counting_tick;
        waiter = WAITER{};
        ticks = 0;
        stop_at_tick = 0;
        stop_request.store(0);
    }
    void TearDown() override {
        stop_machine();
        stop_request.store(0);
        machine_hooks = saved_hooks;
        set_builtin(WAITING, saved_builtin);
        set_synchronous_mode(false);
    }
};

TEST_F(IdleRepeat, CountedLikeExecutedRepetitions) {
    const uint64_t target = 3001;
    for (uint64_t stretch : {0, 2, 7, 250, 1000, 5000}) {
        SCOPED_TRACE(stretch);
        waiter = WAITER{target, stretch, false, {}};
        ticks = 0;
        ASSERT_EQ(load_sync(waiting_program()), 0);
        EXPECT_EQ(run_machine_sync(100000), RUN_ENDED);
        EXPECT_EQ(machine.instruction_count, target + 1);
        EXPECT_EQ(ticks.load(), target + 1); // one sound tick per repetition, idle or not
        // Executed at the start of every stretch and at the target, nowhere else.
        std::vector<uint64_t> expected;
        uint64_t step = stretch > 1 ? stretch : 1;
        for (uint64_t c = 0; c < target; c += step) expected.push_back(c);
        expected.push_back(target);
        EXPECT_EQ(waiter.executed_at, expected);
        release_machine();
    }
}

TEST_F(IdleRepeat, LimitAndStopRequestInsideAStretch) {
    waiter = WAITER{3001, 1000, false, {}};
    ASSERT_EQ(load_sync(waiting_program()), 0);
    // The limit falls inside the second stretch: exactly that many instructions and ticks.
    EXPECT_EQ(run_machine_sync(1500), 0);
    EXPECT_EQ(machine.instruction_count, 1500u);
    EXPECT_EQ(ticks.load(), 1500u);
    // A stop request seen after tick 2222: the machine leaves before the next repetition.
    stop_at_tick = 2222;
    EXPECT_EQ(run_machine_sync(100000), 0);
    EXPECT_EQ(machine.instruction_count, 2222u);
    stop_request.store(0);
    // Resumed, the instruction runs again where it stood and finishes as before.
    EXPECT_EQ(run_machine_sync(100000), RUN_ENDED);
    EXPECT_EQ(machine.instruction_count, 3002u);
    EXPECT_EQ(ticks.load(), 3002u);
    EXPECT_EQ(waiter.executed_at, (std::vector<uint64_t>{0, 1000, 1500, 2222, 3001}));
    release_machine();
}

// ---- paced, on a simulated host clock that only sleeps advance ----

std::atomic<uint64_t> now_ns{0}, sleeps{0};
uint64_t fake_clock() {
    return now_ns.load();
}
void fake_sleep(uint64_t ns) {
    sleeps++;
    now_ns += ns;
}

// Waits once until machine time `wait_ns`, through paced_count_at.
struct TIMED_WAIT {
    uint64_t wait_ns = 0, until = 0, due_time = 0;
    bool on_time = true;
    std::vector<uint64_t> times; // machine time at each execution
};
TIMED_WAIT timed;

int timed_builtin() {
    timed.times.push_back(machine_time_ns());
    if (timed.until) return 0;
    timed.until = paced_count_at(timed.wait_ns);
    return repeat_idle_until(timed.until, timed.on_time);
}

class PacedIdleRepeat : public IdleRepeat {
  protected:
    void SetUp() override {
        IdleRepeat::SetUp();
        set_builtin(WAITING, timed_builtin);
        machine_hooks.host_clock_ns = fake_clock;
        machine_hooks.host_sleep_ns = fake_sleep;
        now_ns = 1000000000000;
        sleeps = 0;
        set_synchronous_mode(false);
    }
    // Runs the program on the VM thread to its end.
    void run() {
        auto file = waiting_program();
        ASSERT_EQ(load_application(file.data(), (uint32_t)file.size(), 640, 480), 0);
        wait_machine_idle(std::chrono::seconds(8));
        ASSERT_EQ(machine_state.load(), MACHINE_IDLE);
    }
};

TEST_F(PacedIdleRepeat, OnTimeStretchSleepsOnceUntilItsEnd) {
    timed = TIMED_WAIT{};
    // Four sleep thresholds long: the pacing alone would sleep about four times.
    const uint64_t wait = 4 * PACING_SLEEP_THRESHOLD_NS, count = wait / NS_PER_INSTRUCTION;
    timed.wait_ns = wait;
    run();
    EXPECT_EQ(timed.until, count);
    ASSERT_EQ(timed.times.size(), 2u);
    EXPECT_EQ(timed.times[1], wait); // due exactly, not a moment earlier
    EXPECT_EQ(sleeps.load(), 1u);
    EXPECT_EQ(ticks.load(), count + 1);
}

TEST_F(PacedIdleRepeat, OtherStretchesSleepOnlyWhenThePacingWould) {
    struct CASE {
        uint64_t wait_ns, sleeps;
    } cases[] = {{1000000, 0},
                 {PACING_SLEEP_THRESHOLD_NS - 1000000, 0},
                 {PACING_SLEEP_THRESHOLD_NS, 1},
                 {3 * PACING_SLEEP_THRESHOLD_NS, 1}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.wait_ns);
        timed = TIMED_WAIT{};
        timed.wait_ns = c.wait_ns;
        timed.on_time = false;
        sleeps = 0;
        ticks = 0;
        run();
        EXPECT_EQ(sleeps.load(), c.sleeps);
        ASSERT_EQ(timed.times.size(), 2u);
        // Never more than the pacing's lead ahead.
        EXPECT_GE(timed.times[1] + PACING_SLEEP_THRESHOLD_NS, c.wait_ns);
        EXPECT_EQ(ticks.load(), timed.until + 1);
    }
}

} // namespace
