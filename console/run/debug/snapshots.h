// The rewind history of a debug run (VM thread): snapshots of the machine's memory pages and
// the runtime's state parts at an interval of machine time, each keeping only the pages that
// changed since the one before, within a memory budget (the oldest go first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint64_t SNAPSHOT_INTERVAL = 250000;          // instructions: a second of machine time
constexpr size_t SNAPSHOT_BUDGET = size_t(64) << 20; // bytes of history, its full images included

// Forgets the history and takes the first snapshot of the machine as it is now.
void snapshots_begin();
// A snapshot when the interval has passed since the last one.
void snapshot_if_due();
// Restores the latest snapshot at or before count: the instruction count it was taken at, or
// UINT64_MAX when none is kept that early. Later snapshots are forgotten (the run may differ).
uint64_t restore_snapshot(uint64_t count);
// The whole state as it is now into *image, and back from it (the window's debugger keeps the
// application's state while it draws itself with the console's own operations).
void save_state_image(std::vector<uint8_t> *image);
void restore_state_image(const std::vector<uint8_t> &image);
// The latest instruction count a snapshot was taken at.
uint64_t latest_snapshot();

// The oldest instruction count kept and the bytes the history takes.
uint64_t oldest_snapshot();
size_t snapshot_bytes();
int snapshot_count();
