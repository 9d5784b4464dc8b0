// Running out of memory on purpose: an operation is repeated with its 1st, 2nd, ... allocation
// failing (once, then from there on) until a run makes no allocation fail. The caller checks
// each run; LeakSanitizer, in the sanitized build, checks at exit that none leaked.
#pragma once
#include "console/lib/allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

// The number of allocations of a run in which none failed. attempt runs the operation and
// checks its outcome, asking allocations_failed() whether anything failed; the walk stops at
// the first fatal failure of the test.
inline int64_t fail_each_allocation(const std::function<void()> &attempt) {
    for (int64_t first = 1;; first++) {
        bool any_failed = false;
        for (bool persistent : {false, true}) {
            SCOPED_TRACE("allocation " + std::to_string(first) + (persistent ? " and later" : "") +
                         " failing");
            fail_allocations(first, persistent);
            attempt();
            any_failed = any_failed || allocations_failed() > 0;
            fail_allocations(0, false);
            if (::testing::Test::HasFailure()) return -1;
        }
        if (!any_failed) return first - 1;
    }
}
