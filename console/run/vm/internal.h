// Internal interfaces between the units of the P-code machine (memory, interpreter, built-ins,
// loader, VM thread, errors); nothing outside console/run/vm includes this.
#pragma once
#include <cstdint>

#include "console/run/vm/machine.h"

// The built-in dispatch table, by built-in number; entries that are null fail with
// RUN_UNKNOWN_PCODE.
struct BUILTIN_DISPATCH {
    BUILTIN_ROUTINE routine[BUILTIN_COUNT];
};
extern BUILTIN_DISPATCH builtin_dispatch;

// Host steady clock in nanoseconds, and a sleep on it, through the hooks.
uint64_t host_clock_ns();
void host_sleep_ns(uint64_t ns);

// Allocates zeroed machine memory (false on failure) / releases it.
bool allocate_machine_memory();
void free_machine_memory();

// Runs instructions until an end, an error, a stop request or max_instructions; paced unless
// machine.virtual_time. Gives the last execute_instruction result (0 on stop or limit).
int run_instructions(uint64_t max_instructions, bool paced);

// Starts the detached VM thread; false when it cannot be started.
bool start_vm_thread();
// True while a VM thread owns the machine; vm_thread_ended clears it during the shutdown.
bool vm_thread_active();
void vm_thread_ended();

// Leaves the machine idle: state stopping, video shut down, memory released, state idle.
void shut_down_machine();
