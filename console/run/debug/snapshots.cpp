// Snapshots as page deltas: the image of the state (machine memory, then every state part) is
// compared page by page with the image at the last snapshot, and only the pages that differ are
// kept. The image at the oldest snapshot is kept whole, so that any snapshot is the oldest image
// with the deltas after it applied in order.
#include "console/run/debug/snapshots.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/state.h"
#include "console/run/vm/machine.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t PAGE = 4096;

struct SNAPSHOT {
    uint64_t count;
    std::vector<uint32_t> pages; // page numbers in the image
    std::vector<uint8_t> bytes;  // their contents, PAGE bytes each
};

struct HISTORY {
    size_t image_size;
    std::vector<uint8_t> oldest; // the image at snapshots[0]
    std::vector<uint8_t> latest; // the image at snapshots.back()
    std::vector<uint8_t> scratch;
    std::vector<SNAPSHOT> snapshots;
    size_t delta_bytes;
    uint64_t next;
};
HISTORY history = {0, {}, {}, {}, {}, 0, 0};

size_t image_size() {
    size_t size = MACHINE_MEMORY_SIZE;
    for (int i = 0; i < state_part_count(); i++) size += state_part(i).size;
    return (size + PAGE - 1) / PAGE * PAGE;
}

// The state as it is now, into image.
void gather(uint8_t *image) {
    memcpy(image, machine.memory, MACHINE_MEMORY_SIZE);
    size_t at = MACHINE_MEMORY_SIZE;
    for (int i = 0; i < state_part_count(); i++) {
        const STATE_PART &p = state_part(i);
        if (p.data)
            memcpy(image + at, p.data, p.size);
        else
            p.save(image + at);
        at += p.size;
    }
    memset(image + at, 0, history.image_size - at);
}

// The state from image; the machine's memory pointer stays the loaded one.
void scatter(const uint8_t *image) {
    uint8_t *memory = machine.memory;
    memcpy(memory, image, MACHINE_MEMORY_SIZE);
    size_t at = MACHINE_MEMORY_SIZE;
    for (int i = 0; i < state_part_count(); i++) {
        const STATE_PART &p = state_part(i);
        if (p.data)
            memcpy(p.data, image + at, p.size);
        else
            p.restore(image + at);
        at += p.size;
    }
    machine.memory = memory;
}

void apply(std::vector<uint8_t> &image, const SNAPSHOT &s) {
    for (size_t i = 0; i < s.pages.size(); i++)
        memcpy(image.data() + size_t(s.pages[i]) * PAGE, s.bytes.data() + i * PAGE, PAGE);
}

// The oldest, the latest and the scratch image.
size_t full_images() {
    return 3 * history.image_size;
}

// The oldest snapshot goes into the kept image until the history fits its budget again.
void keep_budget() {
    while (history.snapshots.size() > 1 &&
           full_images() + history.delta_bytes > SNAPSHOT_BUDGET) {
        SNAPSHOT &second = history.snapshots[1];
        apply(history.oldest, second);
        history.delta_bytes -= history.snapshots[0].bytes.size();
        history.snapshots.erase(history.snapshots.begin());
    }
}

void take() {
    gather(history.scratch.data());
    SNAPSHOT s;
    s.count = machine.instruction_count;
    const uint8_t *now = history.scratch.data();
    uint8_t *last = history.latest.data();
    for (size_t page = 0; page < history.image_size / PAGE; page++) {
        size_t at = page * PAGE;
        if (memcmp(now + at, last + at, PAGE) == 0) continue;
        s.pages.push_back(uint32_t(page));
        s.bytes.insert(s.bytes.end(), now + at, now + at + PAGE);
    }
    history.latest.swap(history.scratch);
    history.delta_bytes += s.bytes.size();
    history.snapshots.push_back(std::move(s));
    history.next = machine.instruction_count + SNAPSHOT_INTERVAL;
    keep_budget();
}

} // namespace

void snapshots_begin() {
    history.image_size = image_size();
    history.oldest.assign(history.image_size, 0);
    history.latest.assign(history.image_size, 0);
    history.scratch.assign(history.image_size, 0);
    history.snapshots.clear();
    history.delta_bytes = 0;
    gather(history.oldest.data());
    history.latest = history.oldest;
    history.snapshots.push_back({machine.instruction_count, {}, {}});
    history.next = machine.instruction_count + SNAPSHOT_INTERVAL;
}

void snapshot_if_due() {
    // Only at the start of a frame: the frame buffers are no part of the state then.
    if (machine.instruction_count >= history.next && history.image_size && frame_at_start()) take();
}

uint64_t restore_snapshot(uint64_t count) {
    if (history.snapshots.empty() || history.snapshots[0].count > count) return UINT64_MAX;
    size_t k = 0;
    while (k + 1 < history.snapshots.size() && history.snapshots[k + 1].count <= count) k++;
    std::vector<uint8_t> &image = history.scratch;
    image = history.oldest;
    for (size_t i = 1; i <= k; i++) apply(image, history.snapshots[i]);
    scatter(image.data());
    frame_buffers_forgotten();
    // The run from here may differ from the one recorded: the later snapshots go.
    for (size_t i = k + 1; i < history.snapshots.size(); i++)
        history.delta_bytes -= history.snapshots[i].bytes.size();
    history.snapshots.resize(k + 1);
    history.latest = image;
    history.next = machine.instruction_count + SNAPSHOT_INTERVAL;
    return history.snapshots[k].count;
}

void save_state_image(std::vector<uint8_t> *image) {
    if (!history.image_size) history.image_size = image_size();
    image->assign(history.image_size, 0);
    gather(image->data());
}

void restore_state_image(const std::vector<uint8_t> &image) {
    scatter(image.data());
    frame_buffers_forgotten();
}

uint64_t latest_snapshot() {
    return history.snapshots.empty() ? 0 : history.snapshots.back().count;
}

uint64_t oldest_snapshot() {
    return history.snapshots.empty() ? UINT64_MAX : history.snapshots[0].count;
}

size_t snapshot_bytes() {
    return full_images() + history.delta_bytes;
}

int snapshot_count() {
    return int(history.snapshots.size());
}
