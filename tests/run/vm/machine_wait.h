// The tests' wait for the VM thread to shut the machine down: the loader notifies machine_state
// when it becomes idle, so the wait blocks on it (std::atomic::wait) instead of looking again.
#pragma once
#include "console/run/vm/machine.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// True once the machine is idle, false when it is not within limit. The unbounded atomic wait
// runs on a helper thread that owns its share of the state, so that a wait that gives up leaves
// nothing behind that could touch this one's stack.
inline bool wait_machine_idle(std::chrono::milliseconds limit) {
    struct SHARED {
        std::mutex lock;
        std::condition_variable idle;
        bool seen = false;
    };
    auto shared = std::make_shared<SHARED>();
    std::thread([shared] {
        for (uint8_t s; (s = machine_state.load()) != MACHINE_IDLE;) machine_state.wait(s);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->seen = true;
        shared->idle.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->lock);
    return shared->idle.wait_for(hold, limit, [&] { return shared->seen; });
}
