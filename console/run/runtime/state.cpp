// The list of state parts: filled once by the install functions (installing twice adds
// nothing new), read by the debugger's snapshots on the VM thread.
#include "console/run/runtime/state.h"
#include <cstring>

namespace {

constexpr int MAX_PARTS = 64;
STATE_PART parts[MAX_PARTS];
int part_count = 0;

void add(const STATE_PART &part) {
    for (int i = 0; i < part_count; i++)
        if (strcmp(parts[i].name, part.name) == 0) return;
    if (part_count < MAX_PARTS) parts[part_count++] = part;
}

} // namespace

void add_state_record(const char *name, void *data, size_t size) {
    add({name, data, size, nullptr, nullptr});
}

void add_state_part(const char *name, size_t size, void (*save)(void *),
                    void (*restore)(const void *)) {
    add({name, nullptr, size, save, restore});
}

int state_part_count() {
    return part_count;
}

const STATE_PART &state_part(int index) {
    return parts[index];
}
