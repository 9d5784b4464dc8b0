// Frames against the machine's pacing: hand-overs at the same instruction counts however the
// machine is driven, paced applications on a simulated host clock getting their frames on
// time (60 per second, never more), one sound tick per instruction, and a machine that waits
// for its next frame waking once per frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

#include "console/run/runtime/sound.h"
#include "tests/run/runtime/program.h"
#include "tests/run/vm/machine_wait.h"

namespace {

const uint64_t FRAME_NS = 16666667;       // a 60th of a second, rounded up as the frame clock does
const uint64_t FRAME_INSTRUCTIONS = 4167; // the same in machine time of a synchronous run

// Instruction counts and machine times at which frames were handed over, recorded on the
// machine's thread; the runner it stands for takes every frame at once.
std::vector<uint64_t> frame_counts, frame_times;
std::atomic<uint64_t> frames_wanted{0};

void take_frame(unsigned signals) {
    if (!(signals & SIGNAL_FRAME)) return;
    frame_counts.push_back(machine.instruction_count);
    frame_times.push_back(machine_time_ns());
    display_frame(0);
    if (frame_counts.size() == frames_wanted.load()) stop_request.store(1);
}

// Frames of back-to-back syncs when machine time is the instruction count: the first one after
// its 608 composition steps, each later one after its steps too and once a 60th of a second of
// instructions has passed since the last.
std::vector<uint64_t> model_counts(uint64_t first_sync, int frames) {
    std::vector<uint64_t> counts;
    uint64_t count = first_sync;
    for (int f = 0; f < frames; f++) {
        count += 608;
        if (f > 0) count = std::max(count, counts.back() + FRAME_INSTRUCTIONS);
        counts.push_back(count);
        count++;
    }
    return counts;
}

TEST(FrameCounts, SyncHandsOverWhereItsStepsWould) {
    const char *source = "proc main() { sync(); sync(); sync(); sync(); sync(); }\n";
    for (uint64_t slice : {1, 7, 100, 609, 2000, 1000000}) {
        for (bool fast : {false, true}) {
            SCOPED_TRACE(testing::Message() << "slice " << slice << " fast " << fast);
            ASSERT_TRUE(load_source(source));
            set_fast_mode(fast);
            video_signal = take_frame;
            frame_counts.clear();
            frames_wanted = 0;
            uint64_t ticks_before = synth_ticks(), runs = 0;
            int r = 0;
            while (r == 0 && runs++ < 100000) r = run_machine_sync(slice);
            EXPECT_EQ(r, RUN_ENDED);
            ASSERT_EQ(frame_counts.size(), 5u);
            EXPECT_EQ(frame_counts, model_counts(frame_counts[0] - 608, 5));
            EXPECT_EQ(synth_ticks() - ticks_before, machine.instruction_count);
            release_machine();
            set_fast_mode(false);
        }
    }
}

// ---- paced, on a simulated host clock ----

// Every clock read costs read_cost ns; a sleep advances the clock exactly.
std::atomic<uint64_t> now_ns{0}, read_cost{0}, reads{0}, sleeps{0};
uint64_t fake_clock() {
    reads++;
    return now_ns.fetch_add(read_cost.load()) + read_cost.load();
}
void fake_sleep(uint64_t ns) {
    sleeps++;
    now_ns += ns;
}

class PacedFrames : public ::testing::Test {
  protected:
    MACHINE_HOOKS saved_hooks;
    void SetUp() override {
        install_runtime();
        saved_hooks = machine_hooks;
        machine_hooks.host_clock_ns = fake_clock;
        machine_hooks.host_sleep_ns = fake_sleep;
        now_ns = 1000000000000;
        read_cost = 0;
        set_synchronous_mode(false);
        set_fast_mode(false);
    }
    void TearDown() override {
        stop_machine();
        stop_request.store(0);
        machine_hooks = saved_hooks;
    }
    // Runs source on the VM thread until it has handed over `frames` frames.
    void run(const char *source, uint64_t frames) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(compile_source(source, "frame_pacing", &file));
        frame_counts.clear();
        frame_times.clear();
        frames_wanted = frames;
        reads = sleeps = 0;
        video_signal = take_frame;
        ASSERT_EQ(load_application(file.data(), uint32_t(file.size()), 640, 480), 0);
        wait_machine_idle(std::chrono::seconds(15));
        ASSERT_EQ(machine_state.load(), MACHINE_IDLE);
        ASSERT_GE(frame_counts.size(), frames);
    }
};

const char *WAITING_APP = "proc main() { while (1) { sync(); } }\n";
// About 7 ms of instructions per frame before its sync.
const char *WORKING_APP = "var k, n;\nproc main() {\n"
                          "  while (1) { for (k = 0; k < 200; k++) { n = n + k; } sync(); }\n}\n";

TEST_F(PacedFrames, FramesComeOnTimeAtTheMachinesPace) {
    for (const char *source : {WAITING_APP, WORKING_APP}) {
        SCOPED_TRACE(source);
        run(source, 61);
        // Each frame a 60th of a second after the last, late by less than an instruction.
        for (size_t f = 2; f < 61; f++) {
            uint64_t interval = frame_times[f] - frame_times[f - 1];
            EXPECT_GE(interval, FRAME_NS) << "frame " << f;
            EXPECT_LT(interval, FRAME_NS + 4000) << "frame " << f;
        }
        // 250 instructions per millisecond: the count stays within the pacing's lead of the
        // time.
        const int64_t lead = int64_t(PACING_SLEEP_THRESHOLD_NS) + 1000000;
        for (size_t f = 1; f < 61; f++) {
            int64_t ahead_ns = int64_t(frame_counts[f] * 4000) - int64_t(frame_times[f]);
            EXPECT_LT(ahead_ns, lead) << "frame " << f;
            EXPECT_GT(ahead_ns, -lead) << "frame " << f;
        }
    }
}

TEST_F(PacedFrames, WaitingForTheFrameWakesOnce) {
    run(WAITING_APP, 61);
    // One sleep per frame and a few clock reads, where the pacing alone would read the clock
    // every millisecond.
    EXPECT_LE(sleeps.load(), 61u);
    EXPECT_LE(reads.load(), 61u * 6);
}

TEST_F(PacedFrames, SlowHostStillAtMostSixtyFrames) {
    read_cost = 2000000; // 250 instructions take 2 ms: the machine falls behind
    run(WORKING_APP, 10);
    for (size_t f = 1; f < 10; f++) EXPECT_GE(frame_times[f] - frame_times[f - 1], FRAME_NS);
}

TEST_F(PacedFrames, OneSoundTickPerInstruction) {
    uint64_t before = synth_ticks();
    run(WORKING_APP, 20);
    EXPECT_EQ(synth_ticks() - before, machine.instruction_count);
}

} // namespace
