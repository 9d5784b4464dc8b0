// The page has one thread: the loader's VM thread is never started (the page runs the machine
// in synchronous mode), so these stand for the VM thread unit.
#include "console/run/vm/internal.h"

bool vm_thread_active() {
    return false;
}

void vm_thread_ended() {}

bool start_vm_thread() {
    return false;
}
