// The machine's and the runtime's state as one list of known records, so that a debugger's
// snapshot is a few copies: each unit adds its records at install time (VM thread state only;
// what the runner owns, such as the shown copy, stays out). Machine memory is the snapshot's
// own first part.
#pragma once
#include <cstddef>

struct STATE_PART {
    const char *name;
    void *data; // a plain record, copied as it is; null for a part with save and restore
    size_t size;
    // For state behind atomics or a lock: into / from size bytes.
    void (*save)(void *out);
    void (*restore)(const void *in);
};

void add_state_record(const char *name, void *data, size_t size);
void add_state_part(const char *name, size_t size, void (*save)(void *), void (*restore)(const void *));
int state_part_count();
const STATE_PART &state_part(int index);
