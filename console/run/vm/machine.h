// The P-code machine as the rest of the console sees it: machine memory and registers, the
// string allocator, the built-in table and hooks that the runtime fills, the loader, the VM
// thread and machine time. Change only by adding: the compiler and runtime code against it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/lib/byte_order.h"
#include "console/run/vm/builtin_table.h"
#include "console/run/vm/opcodes.h"

// ---- Memory layout ------------------------------------------------------------------------

constexpr uint32_t MACHINE_MEMORY_SIZE = 0x800000; // 8 MB
constexpr uint32_t MIN_STRING_SPACE = 0x200000;    // the loader guarantees at least this much
constexpr uint32_t MAX_STRING_LENGTH = 8192;       // longest string an instruction builds
constexpr uint32_t STACK_SIZE = 128;               // arithmetic stack entries
constexpr uint32_t CALL_STACK_SIZE = 128;          // return addresses

// One arithmetic stack slot. heap = 1 when value is a string reference the collector must
// update (it may lie in the string space); 0 for integers, addresses and literals.
struct STACK_ENTRY {
    uint32_t value;
    uint32_t heap;
};

struct THREADED;

// Machine registers and memory. One loaded application exists at a time. Everything here
// belongs to the VM thread while the machine runs.
struct MACHINE {
    uint8_t *memory; // MACHINE_MEMORY_SIZE bytes while loaded, null when idle

    // Zone bounds from the application header.
    uint32_t code_end;
    uint32_t string_constant_end;
    uint32_t data_end;
    uint32_t integer_variable_end;
    uint32_t string_variable_end;
    uint32_t entry;

    uint32_t pc;                // next instruction byte
    uint32_t instruction_start; // opcode of the instruction being executed

    STACK_ENTRY stack[STACK_SIZE];
    uint32_t stack_count;
    uint32_t call_stack[CALL_STACK_SIZE];
    uint32_t call_depth;

    uint32_t string_space_base; // = string_variable_end
    uint32_t string_space_top;  // first free byte
    uint32_t string_space_end;  // = MACHINE_MEMORY_SIZE

    int32_t sleep_counter; // sub-millisecond counter of `sleep`; not reset by a load

    // Instructions executed since the load (each instruction repeat counts). Machine time in
    // fast mode and in synchronous runs derives from it: 250 instructions = 1 ms.
    uint64_t instruction_count;
    bool virtual_time;     // machine time comes from instruction_count
    uint64_t load_time_ns; // host steady clock at load (paced machine time origin)

    // Set with RUN_REPEAT_IDLE (see repeat_idle_until); read by the instruction loop only then.
    uint64_t idle_until;
    bool idle_on_time;
    // Pacing schedule of a paced run (VM thread): the instruction count pace_base_count is due
    // at host time pace_origin_ns, each further instruction 4 us later.
    bool paced;
    uint64_t pace_origin_ns, pace_base_count;

    // The code zone translated for the instruction loop (interpreter.cpp), made at the first
    // run after a load from the code as it is then, released with the memory. The code zone
    // never changes while the machine runs.
    THREADED *threaded;
    int32_t *threaded_index; // entry of each code address, -1 where none starts
    uint32_t threaded_size;  // code addresses in threaded_index
};

extern MACHINE machine;

// ---- Machine state shared with the runner ------------------------------------------------

enum MACHINE_STATE_VALUE : uint8_t {
    MACHINE_IDLE = 0,     // nothing loaded, memory released
    MACHINE_RUNNING = 1,  // executing, or showing the error line
    MACHINE_STOPPING = 2, // releasing video state and memory
};

extern std::atomic<uint8_t> machine_state;
// Set by request_machine_stop (stop_machine), looked at by the VM thread's loops.
extern std::atomic<uint8_t> stop_request;

inline bool machine_running() {
    return machine_state.load() == MACHINE_RUNNING;
}

// ---- Settings (set before a load) ---------------------------------------------------------

// Fast mode: no pacing, machine time from the instruction count; runs are reproducible.
void set_fast_mode(bool on);
bool fast_mode();

// Fast mode: the VM thread runs at most count instructions after a load (0: no limit), then
// calls machine_hooks.limit_reached. S seconds of machine time are S x 250,000 instructions, so
// a time limit costs nothing per instruction.
void set_instruction_limit(uint64_t count);
uint64_t instruction_limit();

// Synchronous mode (tests): load_application and read_application_file prepare the machine but
// start no VM thread; run it with run_machine_sync on the caller's thread.
void set_synchronous_mode(bool on);
bool synchronous_mode();

// ---- Bounds-checked memory access (little-endian, unaligned) -------------------------------

// True when [address, address + count) lies inside machine memory.
inline bool memory_range_ok(uint32_t address, uint32_t count) {
    return address <= MACHINE_MEMORY_SIZE && count <= MACHINE_MEMORY_SIZE - address;
}

// Reads outside memory give 0; writes outside memory are ignored.
inline uint8_t load_byte(uint32_t address) {
    return address < MACHINE_MEMORY_SIZE ? machine.memory[address] : 0;
}
inline void store_byte(uint32_t address, uint8_t value) {
    if (address < MACHINE_MEMORY_SIZE) machine.memory[address] = value;
}
inline uint32_t load_word(uint32_t address) {
    return address <= MACHINE_MEMORY_SIZE - 4 ? load_le32(machine.memory + address) : 0;
}
inline void store_word(uint32_t address, uint32_t value) {
    if (address <= MACHINE_MEMORY_SIZE - 4) store_le32(machine.memory + address, value);
}

// Variable zone test: data end <= address < string-variable end, else RUN_OUTSIDE_VAR.
// A passing address may still be within 3 bytes of the zone end; its word lies in memory
// because the string space follows.
inline int check_variable_address(uint32_t address) {
    return (address >= machine.data_end && address < machine.string_variable_end) ? 0
                                                                                  : RUN_OUTSIDE_VAR;
}

// String operand test: 0 is the empty string; any other reference must be below the string
// space top and its length word and bytes must lie inside memory, else RUN_OUTSIDE_VAR.
// On success *length is set; the bytes are at string_bytes(reference).
inline int check_string(uint32_t reference, uint32_t *length) {
    if (reference == 0) {
        *length = 0;
        return 0;
    }
    if (reference >= machine.string_space_top || reference > MACHINE_MEMORY_SIZE - 4)
        return RUN_OUTSIDE_VAR;
    uint32_t n = load_word(reference);
    if (n > MACHINE_MEMORY_SIZE - 4 - reference) return RUN_OUTSIDE_VAR;
    *length = n;
    return 0;
}
inline const uint8_t *string_bytes(uint32_t reference) {
    return machine.memory + reference + 4;
}

// ---- Arithmetic stack helpers for built-ins ------------------------------------------------

// RUN_STACK_EMPTY unless at least n entries are on the stack.
inline int stack_needs(uint32_t n) {
    return machine.stack_count >= n ? 0 : RUN_STACK_EMPTY;
}
// Entry depth places below the top (0 = top). Only after stack_needs(depth + 1).
inline STACK_ENTRY &stack_entry(uint32_t depth) {
    return machine.stack[machine.stack_count - 1 - depth];
}
inline int32_t stack_int(uint32_t depth) {
    return (int32_t)stack_entry(depth).value;
}
inline void stack_drop(uint32_t n) {
    machine.stack_count -= n;
}
// Push with the overflow check: RUN_EXPRESSION_TOO_COMPLEX on a full stack.
inline int stack_push(uint32_t value, uint32_t heap) {
    if (machine.stack_count >= STACK_SIZE) return RUN_EXPRESSION_TOO_COMPLEX;
    machine.stack[machine.stack_count].value = value;
    machine.stack[machine.stack_count].heap = heap;
    machine.stack_count++;
    return 0;
}

// Instruction repeat: the current instruction runs again on the next execute_instruction.
inline void repeat_instruction() {
    machine.pc = machine.instruction_start;
}

// An instruction repeat whose repetitions are known to change nothing that anyone sees, and
// to give the same repeat, while the instruction count is below `until`. A built-in gives the
// result of this instead of 0: the instruction loop then counts those repetitions (each with
// its sound tick) without executing them, and executes the instruction again at `until`.
// execute_instruction gives 0 for it, as for any repeat. A paced machine sleeps at most once
// for them, at their end: with on_time until the instruction at `until` is due (see
// paced_count_at), else only when the pacing would.
constexpr int RUN_REPEAT_IDLE = 2;
inline int repeat_idle_until(uint64_t until, bool on_time) {
    machine.pc = machine.instruction_start;
    machine.idle_until = until;
    machine.idle_on_time = on_time;
    return RUN_REPEAT_IDLE;
}

// ---- String space --------------------------------------------------------------------------

// Reference of a new block of length bytes (text not cleared), or 0 when it does not fit even
// after compaction (the caller fails with RUN_OUT_OF_STRING_SPACE). May move every string:
// keep operands on the stack with heap flag 1 and re-read them afterwards.
uint32_t alloc_string(uint32_t length);
// The collector (mark, forward, update, slide); only alloc_string calls it.
void compact_string_space();

// ---- Interpreter ---------------------------------------------------------------------------

// Executes one instruction: 0 go on (or repeat), 1 normal end, negative run-time error.
int execute_instruction();

// The single step of a debugger or profiler (VM thread): one instruction as the instruction
// loop runs it (executed, counted, its sound tick): 0 go on, 1 normal end, or the error code.
int step_instruction();
// The instruction loop without pacing for at most max_instructions (VM thread, from a run
// driver): as run_machine_sync, but machine time stays as the load set it.
int run_machine_steps(uint64_t max_instructions);

// Runs the loaded machine on the caller's thread, without pacing, for at most max_instructions
// instructions (sound ticks included). Gives the last execute_instruction result: 0 when the
// limit was reached, 1 at the normal end, or the error code (machine.instruction_start names
// the failing instruction). Memory stays loaded for inspection until release_machine. With no
// machine loaded it gives RUN_OUTSIDE_CODE at once.
int run_machine_sync(uint64_t max_instructions);

// Integer at a machine address after a run (for tests): 0 outside memory or when unloaded.
int32_t machine_word(uint32_t address);

// Frees machine memory of a machine that no VM thread owns (synchronous runs) and sets the
// state to idle.
void release_machine();

// ---- Built-in table ----------------------------------------------------------------------

// A built-in works on the machine stack (calling convention of CALL_BUILTIN) and gives 0 or a
// run-time error code. Unregistered numbers fail with RUN_UNKNOWN_PCODE.
typedef int (*BUILTIN_ROUTINE)();

void set_builtin(int number, BUILTIN_ROUTINE routine); // number 0..BUILTIN_COUNT-1
BUILTIN_ROUTINE get_builtin(int number);
// The machine's own routine for a built-in it runs itself (len, peek, poke, ...), whatever is
// installed now; null for the others.
BUILTIN_ROUTINE machine_builtin(int number);

// ---- Hooks the runtime fills ----------------------------------------------------------------

struct MACHINE_HOOKS {
    // Loader: video state for a new application (0 or -1) and its shutdown (VM thread end,
    // failed start). Null: nothing to do.
    int (*video_init)(int max_width, int max_height);
    void (*video_shutdown)();
    // Loader: synthesizer reset. Null: nothing.
    void (*synth_init)();
    // VM thread: one sound tick after every executed instruction. Null: none.
    void (*sound_tick)();
    // VM thread: show a run-time error and wait (reads stop_request). Default: print the error
    // line to stderr and return.
    void (*show_error)(int code);
    // Host steady clock in nanoseconds (pacing and paced machine time). Default: steady_clock.
    uint64_t (*host_clock_ns)();
    // Pacing sleep of the VM thread for ns nanoseconds of that clock. Default: clock_nanosleep
    // on the monotonic clock (the steady clock).
    void (*host_sleep_ns)(uint64_t ns);
    // The sound tick as a countdown the instruction loop can keep in a register: while
    // sound_tick == countdown_tick, a tick is exactly `if (--*tick_countdown == 0) tick_event();`
    // and the loop counts down itself, storing the count back before anything else can read
    // it. Null: every tick is a call of sound_tick.
    void (*countdown_tick)();
    uint32_t *tick_countdown;
    void (*tick_event)();
    // VM thread: the instruction limit of set_instruction_limit was reached; the thread then
    // waits for the stop request. Null: the run ends there as at a normal end.
    void (*limit_reached)();
    // VM thread: runs the loaded application in place of the instruction loop (a debugger's or
    // profiler's driver, on step_instruction and run_machine_steps) up to the instruction count
    // limit and gives what the loop would: 1 at the normal end, an error code, or 0 when
    // stopped or at the limit. Null: the loop.
    int (*run_driver)(uint64_t limit);
};

extern MACHINE_HOOKS machine_hooks;

// ---- Run-time errors -----------------------------------------------------------------------

// Message of a code -1..-14; "" for anything else.
const char *run_error_message(int code);
// "error at PC=%lu : (%.64s) code %d (see LISTING)         " into buffer (always
// terminated). Gives the length written.
int format_error_line(char *buffer, size_t size, uint32_t pc, int code);
// The listing the error line names ("program.lis" until set; null or empty restores it). Set
// before the application is loaded.
void set_listing_name(const char *name);
// The error line of the instruction being executed, on stderr without its trailing blanks
// (the default run-time error display).
void print_run_error(int code);

// ---- Machine time --------------------------------------------------------------------------

// The machine clock: one instruction every 4 us, 250 a millisecond. The pacing holds a paced
// machine to it, machine time in fast mode counts by it, and the synthesizer ticks once per
// instruction.
constexpr uint64_t NS_PER_INSTRUCTION = 4000;
constexpr uint32_t INSTRUCTIONS_PER_MS = 1000000 / NS_PER_INSTRUCTION;
constexpr uint32_t INSTRUCTIONS_PER_SECOND = 1000 * INSTRUCTIONS_PER_MS;
// A paced machine sleeps only once it is this far ahead of its clock, so it is never more than
// about a frame ahead. Nobody sees the lead: frames are handed over at their time, input is
// taken at each hand-over, and the sound device queue holds far more. An application whose
// work for a frame fits in a frame thus sleeps once a frame (every wake-up costs more than a
// frame of its instructions), where a lead of a few milliseconds woke it every few.
constexpr uint64_t PACING_SLEEP_THRESHOLD_NS = 16000000;

// Machine time since the load: in fast mode (and synchronous runs) instruction_count x 4 us,
// otherwise the host steady clock since the load. VM thread only.
uint64_t machine_time_ns();
inline uint64_t machine_time_ms() {
    return machine_time_ns() / 1000000;
}
// Paced runs: the first instruction count whose instruction is due at machine time ns or
// later; an idle repeat up to it ends no earlier than ns. 0 when the machine is not paced.
// VM thread only.
uint64_t paced_count_at(uint64_t ns);

// ---- Loader ----------------------------------------------------------------------------------

// Reads a .run file (below 65536 bytes) and loads it: 0 or -1.
int read_application_file(const char *path, int max_width, int max_height);
// Why the last read_application_file or load_application failed, in words.
const char *load_failure_reason();
// Checks and loads an application from .run file bytes, initialises video and synthesizer and
// starts the VM thread (unless synchronous mode): 0 or -1.
int load_application(const uint8_t *bytes, uint32_t count, int max_width, int max_height);
// Sets the stop request and waits until the machine is idle.
void stop_machine();
// Sets the stop request and wakes whoever waits for it (below).
void request_machine_stop();
// VM thread: blocks until the stop request is set (the request is set under the lock these
// waits hold, so none misses it); the second gives up at deadline and says whether it is set.
void wait_for_stop_request();
bool wait_for_stop_request_until(std::chrono::steady_clock::time_point deadline);
// Blocks until the machine is idle (the VM thread's shutdown notifies machine_state); returns at
// once when it is.
void wait_for_machine_idle();
// The loader's first steps on their own, for tools that read an application without running
// it: the whole .run file (below 65536 bytes) into *bytes (release() it), and the unpacking
// into memory (MACHINE_MEMORY_SIZE zeroed bytes: the body from address 0, the 64-byte header
// into header) with every header check. 0, or -1 with load_failure_reason().
int read_run_file(const char *path, uint8_t **bytes, uint32_t *count);
int unpack_application(const uint8_t *bytes, uint32_t count, uint8_t *header, uint8_t *memory);
