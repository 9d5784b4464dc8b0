// The loader's checks in order, stored and compressed payloads, file size limits, and the VM
// thread: hooks at load and shutdown, run-time error display, sound ticks and stop_machine.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <random>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/run/vm/assembler.h"
#include "tests/run/vm/machine_wait.h"
#include "tests/support/scratch.h"

namespace {

// A small valid program with code, constants and data.
ASSEMBLER sample_program() {
    // The results are chosen so that a run can be checked by two words: "hello" has length 5,
    // stored at integer offset 0, and the data byte at offset 4 is the fifth of 1 to 5, so also 5,
    // stored at integer offset 4.
    ASSEMBLER a;
    uint32_t hello = a.constant("hello");
    for (uint8_t b = 1; b <= 5; b++) a.data.push_back(b);
    a.push_address(ZONE_CONSTANT, hello).builtin(BUILTIN_LEN).store(ZONE_INTEGER, 0);
    a.push_address(ZONE_DATA, 4).builtin(BUILTIN_PEEK).store(ZONE_INTEGER, 4).ret();
    return a;
}

// Idle means both that the state says so and that the machine's memory has been given up, so a
// load that fails halfway cannot pass by resetting only one of them.
void expect_idle() {
    EXPECT_EQ(machine_state.load(), MACHINE_IDLE);
    EXPECT_EQ(machine.memory, nullptr);
}

// Tests start in synchronous mode, where a load leaves the machine loaded and the test itself
// executes it with run_machine_sync. Tests of the VM thread switch that mode off before they load.
class Loader : public ::testing::Test {
  protected:
    // The hooks are global, so each test puts back what it found; otherwise its counters would go
    // on receiving calls from later tests.
    MACHINE_HOOKS saved_hooks;
    void SetUp() override {
        saved_hooks = machine_hooks;
        set_synchronous_mode(true);
        set_fast_mode(false);
    }
    void TearDown() override {
        // Released while the test's own hooks are still installed, because the release calls
        // video_shutdown and that call belongs to the hooks that saw the load.
        release_machine();
        machine_hooks = saved_hooks;
        set_synchronous_mode(false);
        set_fast_mode(false);
    }
    int load(const std::vector<uint8_t> &file) {
        return load_application(file.data(), (uint32_t)file.size(), 640, 480);
    }
};

// Loads the same image in both forms and compares memory and registers. The program runs only
// after the comparisons, since running it changes the variables.
TEST_F(Loader, StoredAndCompressedLoadAlike) {
    ASSEMBLER a = sample_program();
    std::vector<uint8_t> image = a.image();
    std::vector<uint8_t> stored = stored_file(image), packed = deflated_file(image);
    ASSERT_EQ(load(stored), 0);
    // Copied out because the next load replaces the machine's memory. The 64 bytes beyond the
    // string end are included to compare a piece of the string space as well.
    std::vector<uint8_t> body(machine.memory, machine.memory + a.string_end + 64);
    MACHINE registers = machine;
    ASSERT_EQ(load(packed), 0);
    EXPECT_EQ(0, memcmp(body.data(), machine.memory, body.size()));
    // The image's 64-byte header does not stay in memory: the byte after it, the first of the
    // code, lands at address 0, so zone addresses count from the start of the code.
    EXPECT_EQ(0, memcmp(machine.memory, image.data() + 64, image.size() - 64));
    EXPECT_EQ(registers.data_end, machine.data_end);
    EXPECT_EQ(machine.code_end, a.code_end);
    EXPECT_EQ(machine.string_constant_end, a.constant_end);
    EXPECT_EQ(machine.integer_variable_end, a.integer_end);
    EXPECT_EQ(machine.string_variable_end, a.string_end);
    EXPECT_EQ(machine.pc, 0u);
    // A fresh machine already has one call level, before any call has been executed.
    EXPECT_EQ(machine.call_depth, 1u);
    EXPECT_EQ(machine.stack_count, 0u);
    // The string space is empty at first: base and top coincide at the end of the string
    // variables, and it may grow up to the end of memory.
    EXPECT_EQ(machine.string_space_base, a.string_end);
    EXPECT_EQ(machine.string_space_top, a.string_end);
    EXPECT_EQ(machine.string_space_end, MACHINE_MEMORY_SIZE);
    EXPECT_EQ(machine_state.load(), MACHINE_RUNNING);
    // Above the body everything is zero again, the header's old place included.
    for (uint32_t i = a.data_end; i < a.data_end + 128; i++) ASSERT_EQ(machine.memory[i], 0) << i;
    ASSERT_EQ(run_machine_sync(100), RUN_ENDED);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 0)), 5);
    EXPECT_EQ(machine_word(a.address(ZONE_INTEGER, 4)), 5);
}

// Each header check, with the checksum recomputed so that the check itself is what refuses.
TEST_F(Loader, HeaderChecks) {
    struct {
        const char *name;
        // Receives the whole image, header and body, so a case can change the body's length as
        // well as a header word.
        std::function<void(std::vector<uint8_t> &)> change;
        // What load must return, the same for the stored and the compressed form of the changed
        // image.
        int result;
    } cases[] = {
        {"valid", [](std::vector<uint8_t> &) {}, 0},
        {"magic", [](std::vector<uint8_t> &b) { b[0] ^= 1; }, -1},
        {"version 1", [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 4, 1); }, -1},
        {"version 3", [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 4, 3); }, -1},
        {"entry = code end",
         [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 12, ASSEMBLER::get32(b, 16)); }, -1},
        {"entry inside the code",
         [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 12, ASSEMBLER::get32(b, 16) - 1); }, 0},
        {"constant end below code end",
         [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 20, ASSEMBLER::get32(b, 16) - 1); }, -1},
        {"data end below constant end",
         [](std::vector<uint8_t> &b) {
             // Keep the body length equal to data end: move constant end above it instead.
             ASSEMBLER::put32(b, 20, ASSEMBLER::get32(b, 24) + 1);
         },
         -1},
        {"integer end below data end",
         [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 28, ASSEMBLER::get32(b, 24) - 1); }, -1},
        {"string end below integer end",
         [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 32, ASSEMBLER::get32(b, 28) - 1); }, -1},
        {"string end 0x600000", [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 32, 0x600000); },
         0},
        {"string end 0x600001", [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 32, 0x600001); },
         -1},
        {"string end wraps", [](std::vector<uint8_t> &b) { ASSEMBLER::put32(b, 32, 0xFFF00000); },
         -1},
        {"body one byte short", [](std::vector<uint8_t> &b) { b.pop_back(); }, -1},
        {"body one byte long", [](std::vector<uint8_t> &b) { b.push_back(0); }, -1},
    };
    // Every case starts from a fresh image, so changes do not add up.
    for (auto &c : cases) {
        ASSEMBLER a = sample_program();
        std::vector<uint8_t> image = a.image();
        c.change(image);
        ASSEMBLER::seal(image);
        EXPECT_EQ(load(stored_file(image)), c.result) << c.name;
        EXPECT_EQ(load(deflated_file(image)), c.result) << c.name;
        // The "valid" case leaves a loaded machine behind, so the refusal that follows it also
        // shows that a refused load does not keep the previous program.
        if (c.result != 0) expect_idle();
    }
}

// Unlike HeaderChecks, the image is not sealed again after the change, so the old checksum stands
// against the new bytes.
TEST_F(Loader, EveryFlippedByteIsRefused) {
    ASSEMBLER a = sample_program();
    std::vector<uint8_t> image = a.image();
    ASSERT_EQ(load(stored_file(image)), 0);
    for (size_t i = 0; i < image.size(); i++) {
        std::vector<uint8_t> changed = image;
        // Exclusive or with a non-zero value changes the byte whatever it held, so no round can
        // load the original image by accident.
        changed[i] ^= 0x40;
        int expected = -1;
        EXPECT_EQ(load(stored_file(changed)), expected) << "byte " << i;
    }
}

TEST_F(Loader, BrokenPayloads) {
    ASSEMBLER a = sample_program();
    std::vector<uint8_t> image = a.image();
    std::vector<uint8_t> packed = deflated_file(image);
    // Truncated stream, garbage stream, image shorter than a header, flag only.
    std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_EQ(load(truncated), -1);
    // The leading 1 is the flag for a compressed payload; the bytes after it are not a valid
    // stream.
    std::vector<uint8_t> garbage = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(load(garbage), -1);
    // One byte less than the 64-byte header, the longest image that is still too short to have
    // one.
    std::vector<uint8_t> short_image(image.begin(), image.begin() + 63);
    EXPECT_EQ(load(stored_file(short_image)), -1);
    EXPECT_EQ(load(deflated_file(short_image)), -1);
    EXPECT_EQ(load(std::vector<uint8_t>{0}), -1);
    EXPECT_EQ(load(std::vector<uint8_t>{1}), -1);
    EXPECT_EQ(load_application(nullptr, 0, 640, 480), -1);
    // Any non-zero flag means a DEFLATE payload.
    std::vector<uint8_t> flag7 = packed;
    // Only the flag differs from the file packed above, whose flag is also non-zero, so the stream
    // itself is valid.
    flag7[0] = 7;
    EXPECT_EQ(load(flag7), 0);
    // A stream that unpacks to more than machine memory is cut there, and then refused.
    std::vector<uint8_t> huge(9 << 20, 0);
    // With the real header in front, the refusal cannot come from a wrong magic or version; it has
    // to come from the oversized body.
    memcpy(huge.data(), image.data(), 64);
    EXPECT_EQ(load(deflated_file(huge)), -1);
    // The load with flag 7 succeeded just before, so idle here means the refused load also gave up
    // that machine.
    expect_idle();
}

// A valid stored file of exactly `size` bytes (padding in the data zone).
std::vector<uint8_t> file_of_size(size_t size) {
    ASSEMBLER a;
    a.ret();
    // The file is one flag byte, the 64-byte header, the code and the data. For 65535 bytes that
    // leaves 65470 for code and data together. The size must be large enough for the other parts,
    // since the unsigned subtraction would wrap.
    a.data.assign(size - 1 - 64 - a.code.size(), 0xAA);
    return stored_file(a.image());
}

TEST_F(Loader, FileSizeLimits) {
    SCRATCH scratch("vm-loader");
    std::string folder = scratch.dir;
    std::string path = scratch.path("app.run");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(write_bytes(path, file_of_size(65535)));
    // 65535 bytes is the largest size accepted and 65536 the smallest refused, counted on the file
    // with its flag byte.
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), 0);
    ASSERT_TRUE(write_bytes(path, file_of_size(65536)));
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), -1);
    ASSERT_TRUE(write_bytes(path, file_of_size(200000)));
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), -1);
    ASSERT_TRUE(write_bytes(path, {}));
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), -1);
    ASSERT_TRUE(write_bytes(path, deflated_file(sample_program().image())));
    // A good file after several refused ones shows that a refusal does not spoil later loads.
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), 0);
    EXPECT_EQ(run_machine_sync(100), RUN_ENDED);
    unlink(path.c_str());
    EXPECT_EQ(read_application_file(path.c_str(), 640, 480), -1);
    // A folder exists but is no application file; it is refused like the missing file above.
    EXPECT_EQ(read_application_file(folder.c_str(), 640, 480), -1);
}

// ---- Hooks and the VM thread ----------------------------------------------------------------

std::atomic<int> video_inits{0}, video_shutdowns{0}, synth_inits{0}, errors_shown{0};
// Atomic, like the counters, because the VM thread calls the hooks while the test's thread reads
// the results.
std::atomic<int> last_error{0};
std::atomic<uint64_t> ticks{0};
int init_width = 0, init_height = 0;
// What the video hook returns; a test sets it to -1 to make the load fail at that step.
int video_init_result = 0;

int count_video_init(int w, int h) {
    init_width = w;
    init_height = h;
    video_inits++;
    return video_init_result;
}
void count_video_shutdown() {
    video_shutdowns++;
}
void count_synth_init() {
    synth_inits++;
}
void count_tick() {
    // Called once per executed instruction. Relaxed order is enough for a plain total that orders
    // no other data.
    ticks.fetch_add(1, std::memory_order_relaxed);
}
void record_error(int code) {
    // The code is stored before the count goes up, so whoever sees the new count also sees its
    // code.
    last_error = code;
    errors_shown++;
}

// Must run before the load whose calls are to be counted. It also clears what earlier tests in the
// same process left in the globals. The clock and sleep hooks stay as they were.
void install_counting_hooks() {
    video_inits = video_shutdowns = synth_inits = errors_shown = 0;
    last_error = 0;
    ticks = 0;
    video_init_result = 0;
    machine_hooks.video_init = count_video_init;
    machine_hooks.video_shutdown = count_video_shutdown;
    machine_hooks.synth_init = count_synth_init;
    machine_hooks.sound_tick = count_tick;
    machine_hooks.show_error = record_error;
}

void wait_idle() {
    // The result is not needed: the assertion below looks at the state itself and reports a
    // timeout. A failed assertion here ends only this helper, not the calling test.
    wait_machine_idle(std::chrono::seconds(10));
    ASSERT_EQ(machine_state.load(), MACHINE_IDLE);
}

TEST_F(Loader, HooksAtLoadAndFailedVideo) {
    install_counting_hooks();
    ASSERT_EQ(load(stored_file(sample_program().image())), 0);
    EXPECT_EQ(video_inits.load(), 1);
    EXPECT_EQ(init_width, 640);
    EXPECT_EQ(init_height, 480);
    EXPECT_EQ(synth_inits.load(), 1);
    release_machine();
    EXPECT_EQ(video_shutdowns.load(), 1);
    expect_idle();
    // From here on video fails to start. The counts then stay at 1: the synthesizer is not
    // initialized after a failed video start, and a video that never started is not shut down.
    video_init_result = -1;
    EXPECT_EQ(load(stored_file(sample_program().image())), -1);
    EXPECT_EQ(synth_inits.load(), 1);
    EXPECT_EQ(video_shutdowns.load(), 1);
    expect_idle();
}

TEST_F(Loader, VmThreadRunsToTheEndInFastMode) {
    install_counting_hooks();
    // Set before the load, which takes the mode into account when it decides who runs the program.
    set_synchronous_mode(false);
    set_fast_mode(true);
    // 1000 rounds of a 6-instruction loop body.
    ASSEMBLER a;
    int loop = a.label(), done = a.label();
    a.push(1000).store(ZONE_INTEGER, 0);
    // A round is 7 instructions: load is two (push the address, fetch the value), then the
    // conditional jump, two pushes, the subtraction and the jump back. The last test executes only
    // the first three.
    a.bind(loop).load(ZONE_INTEGER, 0).jump(OP_JUMP_FALSE, done);
    a.push_address(ZONE_INTEGER, 0).op(OP_PUSH_1).op(OP_SUB_IND).jump(OP_JUMP, loop);
    a.bind(done).ret();
    ASSERT_EQ(load(stored_file(a.image())), 0);
    wait_idle();
    // Nobody called release_machine here; the VM thread shuts the video down itself at the
    // program's end.
    EXPECT_EQ(video_shutdowns.load(), 1);
    EXPECT_EQ(errors_shown.load(), 0);
    // 2 + 1000 * 7 + 3 (the last test) instructions; the final RETURN ends and is not counted.
    EXPECT_EQ(ticks.load(), 2u + 1000 * 7 + 3);
    EXPECT_EQ(machine.memory, nullptr);
}

TEST_F(Loader, VmThreadShowsRunTimeErrors) {
    install_counting_hooks();
    set_synchronous_mode(false);
    ASSEMBLER a;
    // Computes 1 modulo 0, so the machine stops with an error before it reaches the return.
    a.push(1).push(0).op(OP_MOD).ret();
    ASSERT_EQ(load(stored_file(a.image())), 0);
    wait_idle();
    EXPECT_EQ(errors_shown.load(), 1);
    EXPECT_EQ(last_error.load(), RUN_DIVISION_BY_ZERO);
    EXPECT_EQ(video_shutdowns.load(), 1);
}

TEST_F(Loader, StopMachineEndsAnEndlessLoop) {
    install_counting_hooks();
    set_synchronous_mode(false);
    for (bool fast : {false, true}) {
        set_fast_mode(fast);
        ASSEMBLER a;
        // A jump at offset 0 to offset 0: the program repeats this one instruction and never ends
        // by itself.
        a.jump_raw(OP_JUMP, 0);
        ASSERT_EQ(load(stored_file(a.image())), 0);
        // Not a wait for an event: real time passes while the loop runs (the sound clock ticks
        // meanwhile, checked below), so that the stop ends a loop under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(machine_running());
        stop_machine();
        // Checked without a wait, because stop_machine returns only after the machine has become
        // idle.
        expect_idle();
        EXPECT_GT(ticks.load(), 0u);
    }
    // A new load stops nothing when idle and starts again.
    ASSEMBLER b;
    b.ret();
    ASSERT_EQ(load(stored_file(b.image())), 0);
    wait_idle();
    EXPECT_EQ(errors_shown.load(), 0);
}

// The next load stops a running machine first.
TEST_F(Loader, LoadStopsTheRunningMachine) {
    install_counting_hooks();
    set_synchronous_mode(false);
    ASSEMBLER a;
    a.jump_raw(OP_JUMP, 0);
    ASSERT_EQ(load(stored_file(a.image())), 0);
    ASSEMBLER b;
    b.push(3).store(ZONE_INTEGER, 0).ret();
    // The second program is loaded synchronously so that its variables can be read after the run;
    // on the VM thread the memory would be gone once the machine is idle.
    set_synchronous_mode(true);
    ASSERT_EQ(load(stored_file(b.image())), 0);
    // The one shutdown belongs to the endless loop; the second program is still loaded at this
    // point.
    EXPECT_EQ(video_shutdowns.load(), 1);
    EXPECT_EQ(run_machine_sync(10), RUN_ENDED);
    EXPECT_EQ(machine_word(b.address(ZONE_INTEGER, 0)), 3);
}

} // namespace

namespace {

// Random files, and valid files cut or with random bytes changed, are refused or loaded, never
// crash; a refused load leaves the machine idle.
TEST_F(Loader, RandomFilesNeverCrash) {
    // A fixed seed gives the same 2000 files in every run, so a failure can be repeated.
    std::mt19937 random(99);
    std::vector<uint8_t> packed = deflated_file(sample_program().image());
    std::vector<uint8_t> stored = stored_file(sample_program().image());
    int accepted = 0;
    for (int i = 0; i < 2000; i++) {
        std::vector<uint8_t> file;
        switch (i % 3) {
        case 0:
            file.resize(1 + random() % 400);
            for (uint8_t &b : file) b = (uint8_t)random();
            break;
        case 1:
            // Keeps between 1 byte and the whole file, so now and then the file is uncut and
            // loads.
            file.assign(packed.begin(), packed.begin() + 1 + random() % packed.size());
            break;
        default:
            // Round 2 takes the stored file and round 5 the packed one, and so on in turn. The
            // three changes may hit the same byte or write the value already there.
            file = i % 2 ? packed : stored;
            for (int k = 0; k < 3; k++) file[random() % file.size()] = (uint8_t)random();
            break;
        }
        int r = load(file);
        ASSERT_TRUE(r == 0 || r == -1);
        if (r == 0)
            accepted++;
        else
            expect_idle();
    }
    // Only files whose cut or changed bytes missed everything that counts still load.
    EXPECT_LT(accepted, 200);
}

} // namespace
