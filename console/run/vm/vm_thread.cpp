// The VM thread: runs the loaded application to its end, shows a run-time error, and shuts the
// machine down; started detached by the loader.
#include <pthread.h>

#include "console/run/vm/internal.h"

static std::atomic<bool> thread_active{false};

bool vm_thread_active() {
    return thread_active.load();
}
void vm_thread_ended() {
    thread_active.store(false);
}

// Only a fast machine has an instruction limit: a paced one's machine time is the host's.
static void *vm_thread_main(void *) {
    uint64_t limit = machine.virtual_time && instruction_limit() ? instruction_limit() : 0;
    int r = machine_hooks.run_driver
                ? machine_hooks.run_driver(limit ? limit : UINT64_MAX)
                : run_instructions(limit ? limit : UINT64_MAX, !machine.virtual_time);
    if (r == 0 && limit && machine.instruction_count >= limit && machine_hooks.limit_reached) {
        machine_hooks.limit_reached();
        wait_for_stop_request();
    }
    if (r < 0) {
        if (machine_hooks.show_error)
            machine_hooks.show_error(r);
        else
            print_run_error(r);
    }
    shut_down_machine();
    return nullptr;
}

bool start_vm_thread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    thread_active.store(true);
    pthread_t thread;
    int e = pthread_create(&thread, &attributes, vm_thread_main, nullptr);
    pthread_attr_destroy(&attributes);
    if (e != 0) thread_active.store(false);
    return e == 0;
}
