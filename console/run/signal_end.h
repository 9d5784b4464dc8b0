// Ending on SIGINT, SIGTERM and SIGHUP: while the application runs, the run ends as by Esc
// (saved memory and recordings written, exit status 1); before (compiling, loading) the
// temporary files under way are removed and the process ends with status 1 at once.
#pragma once

// GUI thread (the main thread), at the start: installs the handlers and the thread that acts on them.
void start_signal_end();
// The runner's loop serves the application from now on (true) or no more (false): a signal
// then only asks it to end.
void signal_end_serving(bool serving);
// True once a signal asked the runner to end (any thread).
bool signal_end_requested();
