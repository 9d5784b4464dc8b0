// Interpreter throughput in fast mode (no pacing) with a sound tick installed in countdown form,
// as the synthesizer installs it: machine instructions per second on an integer loop, a string
// loop and an array loop.
#include <benchmark/benchmark.h>

#include "tests/run/vm/assembler.h"

namespace {

uint64_t tick_count = 0;
uint32_t countdown = 1;

// An event every 2000 ticks (the synthesizer's come at its buffers and envelope steps).
__attribute__((noinline)) void tick_event() {
    tick_count++;
    countdown = 2000;
}
void count_tick() {
    if (--countdown == 0) tick_event();
}

// Endless loops; each benchmark iteration runs a fixed number of instructions.
ASSEMBLER integer_loop() {
    ASSEMBLER a;
    int loop = a.label();
    a.bind(loop);
    // i = i + 1; sum = sum + i * 3; if (i & 1023) == 0 then sum = 0
    a.push_address(ZONE_INTEGER, 0).op(OP_PUSH_1).op(OP_ADD_IND);
    a.push_address(ZONE_INTEGER, 4).load(ZONE_INTEGER, 0).push_i8(3).op(OP_MUL).op(OP_ADD_IND);
    int skip = a.label();
    a.load(ZONE_INTEGER, 0).push_i16(1023).op(OP_AND).jump(OP_JUMP_TRUE, skip);
    a.op(OP_PUSH_0).store(ZONE_INTEGER, 4);
    a.bind(skip).jump(OP_JUMP, loop);
    return a;
}

ASSEMBLER string_loop() {
    ASSEMBLER a;
    int loop = a.label(), keep = a.label();
    uint32_t piece = a.constant("abc");
    a.bind(loop);
    // s = s + "abc"; if len(s) > 60 then s = mid$(s, 4, 30); n = pos(s, "ca")
    a.load(ZONE_STRING, 0).push_address(ZONE_CONSTANT, piece).op(OP_CONCAT).store(ZONE_STRING, 0);
    a.load(ZONE_STRING, 0).builtin(BUILTIN_LEN).push_i8(60).cmp_int(CMP_GREATER);
    a.jump(OP_JUMP_FALSE, keep);
    a.load(ZONE_STRING, 0).push_i8(4).push_i8(30).builtin(BUILTIN_MID).store(ZONE_STRING, 0);
    a.bind(keep);
    a.load(ZONE_STRING, 0).push_string("ca").builtin(BUILTIN_POS).store(ZONE_INTEGER, 0);
    a.jump(OP_JUMP, loop);
    return a;
}

ASSEMBLER array_loop() {
    ASSEMBLER a;
    a.integer_size = 4 * 101;
    int loop = a.label();
    a.bind(loop);
    // i = i + 1; a[i mod 100] += i; t = a[(i * 7) mod 100]
    a.push_address(ZONE_INTEGER, 0).op(OP_PUSH_1).op(OP_ADD_IND);
    a.push_address(ZONE_INTEGER, 4).load(ZONE_INTEGER, 0).push_i8(100).op(OP_MOD);
    a.check_index(99).op(OP_INDEX).load(ZONE_INTEGER, 0).op(OP_ADD_IND);
    a.push_address(ZONE_INTEGER, 4).load(ZONE_INTEGER, 0).push_i8(7).op(OP_MUL).push_i8(100);
    a.op(OP_MOD).check_index(99).op(OP_INDEX).op(OP_LOAD).store(ZONE_INTEGER, 8);
    a.jump(OP_JUMP, loop);
    return a;
}

constexpr uint64_t INSTRUCTIONS_PER_ITERATION = 10000000;

void run_loop(benchmark::State &state, ASSEMBLER a) {
    machine_hooks.sound_tick = count_tick;
    machine_hooks.countdown_tick = count_tick;
    machine_hooks.tick_countdown = &countdown;
    machine_hooks.tick_event = tick_event;
    set_fast_mode(true);
    if (load_sync(stored_file(a.image())) != 0) {
        state.SkipWithError("image refused");
        return;
    }
    for (auto _ : state) {
        int r = run_machine_sync(INSTRUCTIONS_PER_ITERATION);
        if (r != 0) {
            state.SkipWithError("program stopped");
            break;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)INSTRUCTIONS_PER_ITERATION);
    benchmark::DoNotOptimize(tick_count);
    release_machine();
}

void BM_integer_loop(benchmark::State &state) {
    run_loop(state, integer_loop());
}
void BM_string_loop(benchmark::State &state) {
    run_loop(state, string_loop());
}
void BM_array_loop(benchmark::State &state) {
    run_loop(state, array_loop());
}

BENCHMARK(BM_integer_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_string_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_array_loop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
