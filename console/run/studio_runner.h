// `run --edit SOURCE` on the runner's side: the studio is loaded as an application whose run
// driver is the studio; when it asks to run the source, the compiled application is loaded in
// its place, and when that ends (or Esc is pressed) the studio comes back with its state.
#pragma once

// Opens the studio on the source (null: the start screen) and loads it: 0, or -1 after a
// message on stderr. saved_for (may be null) opens the saved memory of a source; it is called
// before the application of a source other than the one it was last called for runs (the
// start screen opens sources of its own), so that each game keeps its own slots.
int studio_runner_start(const char *source, void (*saved_for)(const char *source_path));
// The machine ended (its screen closed): true when the next one (the application or the
// studio again) was loaded, false when the studio has ended.
bool studio_runner_next();
// Esc: 0 to end the run, 1 handled (nothing to rebuild), 2 handled with a new machine loaded
// (the window is built again for its screen).
int studio_runner_escape();
// After the run: the studio's work folder goes.
void studio_runner_end();
