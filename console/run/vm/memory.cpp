// Machine memory and registers, the machine settings, machine time, and the string space with
// its bump allocator and compacting collector (mark, forward, update, slide).
#include <algorithm>
#include <chrono>
#include "console/lib/allocation.h"
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/run/vm/internal.h"

MACHINE machine;
std::atomic<uint8_t> machine_state{MACHINE_IDLE};
std::atomic<uint8_t> stop_request{0};

static uint64_t steady_clock_ns() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sleeps for a relative number of nanoseconds on the monotonic clock, resuming after signals.
static void monotonic_sleep_ns(uint64_t ns) {
    struct timespec t;
    t.tv_sec = (time_t)(ns / 1000000000);
    t.tv_nsec = (long)(ns % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
    }
}

MACHINE_HOOKS machine_hooks = {
    nullptr, nullptr, nullptr, nullptr, print_run_error, steady_clock_ns, monotonic_sleep_ns,
    nullptr, nullptr, nullptr, nullptr, nullptr};

static bool fast_setting = false;
static bool synchronous_setting = false;
static uint64_t instruction_limit_setting = 0;

void set_fast_mode(bool on) {
    fast_setting = on;
}
bool fast_mode() {
    return fast_setting;
}
void set_instruction_limit(uint64_t count) {
    instruction_limit_setting = count;
}
uint64_t instruction_limit() {
    return instruction_limit_setting;
}
void set_synchronous_mode(bool on) {
    synchronous_setting = on;
}
bool synchronous_mode() {
    return synchronous_setting;
}

uint64_t host_clock_ns() {
    return machine_hooks.host_clock_ns ? machine_hooks.host_clock_ns() : steady_clock_ns();
}

void host_sleep_ns(uint64_t ns) {
    if (machine_hooks.host_sleep_ns)
        machine_hooks.host_sleep_ns(ns);
    else
        monotonic_sleep_ns(ns);
}

uint64_t machine_time_ns() {
    if (machine.virtual_time) return machine.instruction_count * NS_PER_INSTRUCTION;
    return host_clock_ns() - machine.load_time_ns;
}

bool allocate_machine_memory() {
    free_machine_memory();
    machine.memory = (uint8_t *)allocate_zeroed(MACHINE_MEMORY_SIZE, 1);
    return machine.memory != nullptr;
}

void free_machine_memory() {
    release(machine.memory);
    machine.memory = nullptr;
    release(machine.threaded);
    release(machine.threaded_index);
    machine.threaded = nullptr;
    machine.threaded_index = nullptr;
    machine.threaded_size = 0;
}

int32_t machine_word(uint32_t address) {
    if (!machine.memory) return 0;
    return (int32_t)load_word(address);
}

// ---- String space ----------------------------------------------------------------------------

// One bit per byte of machine memory: set where a block starts. The collector uses it to accept
// only roots that are real block references: a string variable or flagged stack entry can hold
// any integer an application stored there, and marking at an arbitrary address would corrupt
// the blocks that the later passes walk.
static uint8_t block_start_bits[MACHINE_MEMORY_SIZE / 8];

static inline bool is_block_start(uint32_t address) {
    return (block_start_bits[address >> 3] >> (address & 7)) & 1;
}

// Walks the blocks from the base, recording their starts and clearing their mark words, up to
// the top or a damaged length word (the blocks after it are not recorded and go). A mark word is
// zero at rest, but a word stored at the last variable addresses spills up to three bytes into
// the first one; left there, it would keep a dead block or misplace the blocks behind it.
static void record_block_starts(uint32_t base, uint32_t top) {
    uint32_t first = base >> 3, last = (top + 7) >> 3;
    memset(block_start_bits + first, 0, last - first);
    uint32_t p = base;
    while (top - p >= 8) {
        uint32_t length = load_word(p + 4);
        if (length > top - p - 8) break;
        block_start_bits[p >> 3] |= (uint8_t)(1 << (p & 7));
        store_word(p, 0);
        p += 8 + length;
    }
}

// Block start of root value r, or 0 when r is not the reference of a block below top.
static inline uint32_t root_block(uint32_t r, uint32_t base, uint32_t top) {
    if (r < base + 4 || r >= top) return 0;
    return is_block_start(r - 4) ? r - 4 : 0;
}

// The live blocks found by the mark, at most one per 8 bytes of string space: the forward and
// slide passes visit only them, in address order, never the dead blocks between them.
static uint32_t live_blocks[MACHINE_MEMORY_SIZE / 8];
static uint32_t live_count;

static void mark_root(uint32_t r, uint32_t base, uint32_t top) {
    uint32_t block = root_block(r, base, top);
    if (block && machine.memory[block] == 0) {
        machine.memory[block] = 1;
        live_blocks[live_count++] = block;
    }
}

static uint32_t updated_root(uint32_t r, uint32_t base, uint32_t top) {
    uint32_t block = root_block(r, base, top);
    return block ? load_word(block) + 4 : r;
}

void compact_string_space() {
    MACHINE &m = machine;
    uint32_t base = m.string_space_base, top = m.string_space_top;
    record_block_starts(base, top);
    uint32_t zone_end = m.string_variable_end;

    // Mark: string variables and flagged stack entries.
    live_count = 0;
    for (uint32_t a = m.integer_variable_end; zone_end - a >= 4 && a < zone_end; a += 4)
        mark_root(load_word(a), base, top);
    for (uint32_t i = 0; i < m.stack_count; i++)
        if (m.stack[i].heap) mark_root(m.stack[i].value, base, top);
    std::sort(live_blocks, live_blocks + live_count);

    // Forward: every live block's mark word becomes its new address.
    uint32_t d = base;
    for (uint32_t i = 0; i < live_count; i++) {
        uint32_t p = live_blocks[i];
        store_word(p, d);
        d += 8 + load_word(p + 4);
    }

    // Update the roots.
    for (uint32_t a = m.integer_variable_end; zone_end - a >= 4 && a < zone_end; a += 4)
        store_word(a, updated_root(load_word(a), base, top));
    for (uint32_t i = 0; i < m.stack_count; i++)
        if (m.stack[i].heap) m.stack[i].value = updated_root(m.stack[i].value, base, top);

    // Slide the live blocks down in address order; each lands below the next one's bytes, and
    // a move may overlap its own source.
    for (uint32_t i = 0; i < live_count; i++) {
        uint32_t p = live_blocks[i], to = load_word(p), size = 8 + load_word(p + 4);
        if (to != p) memmove(m.memory + to, m.memory + p, size);
        store_word(to, 0);
    }
    m.string_space_top = d;
}

uint32_t alloc_string(uint32_t length) {
    MACHINE &m = machine;
    uint64_t need = (uint64_t)length + 8;
    if (m.string_space_end - m.string_space_top < need) {
        compact_string_space();
        if (m.string_space_end - m.string_space_top < need) return 0;
    }
    uint32_t top = m.string_space_top;
    store_word(top, 0);
    store_word(top + 4, length);
    m.string_space_top = top + (uint32_t)need;
    return top + 4;
}
