// The allocation point: the system's heap and page calls behind one counter, which a test sets
// to fail a chosen allocation (or every one from there on). Counting is atomic, since the
// compiler and the machine take memory on threads of their own.
#include "console/lib/allocation.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/mman.h>

namespace {

std::atomic<int64_t> made{0};
std::atomic<int64_t> failed{0};
std::atomic<int64_t> first_failing{0};
std::atomic<bool> failing_persistently{false};

// Counts one allocation; true when it is to fail.
bool refused() {
    int64_t number = made.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t first = first_failing.load(std::memory_order_relaxed);
    if (first <= 0) return false;
    bool fails = number == first || (number > first && failing_persistently.load());
    if (fails) {
        failed.fetch_add(1, std::memory_order_relaxed);
        errno = ENOMEM; // as the system's own calls say it
    }
    return fails;
}

} // namespace

void *allocate(size_t size) {
    return refused() ? nullptr : malloc(size > 0 ? size : 1);
}

void *allocate_zeroed(size_t count, size_t size) {
    if (refused()) return nullptr;
    return count == 0 || size == 0 ? calloc(1, 1) : calloc(count, size);
}

void *reallocate(void *block, size_t size) {
    return refused() ? nullptr : realloc(block, size > 0 ? size : 1);
}

void release(void *block) {
    free(block);
}

void *allocate_picture(size_t size) {
    const size_t HUGE_PAGE = 2u << 20;
    if (size < HUGE_PAGE / 2) return allocate(size);
    if (refused()) return nullptr;
    size_t whole = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void *block = aligned_alloc(HUGE_PAGE, whole);
#ifdef MADV_HUGEPAGE
    // Before the first touch, so that the first fault brings the huge page; where the kernel
    // declines, only the speed changes.
    if (block) madvise(block, whole, MADV_HUGEPAGE);
#endif
    return block;
}

void *allocate_pages(size_t size) {
    if (refused()) return nullptr;
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void release_pages(void *pages, size_t size) {
    if (pages != nullptr) munmap(pages, size);
}

void fail_allocations(int64_t first, bool persistent) {
    first_failing.store(0);
    failing_persistently.store(persistent);
    made.store(0);
    failed.store(0);
    first_failing.store(first);
}

int64_t allocations_made() {
    return made.load();
}

int64_t allocations_failed() {
    return failed.load();
}
