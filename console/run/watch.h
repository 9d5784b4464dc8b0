// Live reload of `run --watch`: a thread that watches the source's folder and reports every
// save of the source, whether the editor rewrites the file or renames a new one over it.
#pragma once
#include <atomic>

// Saves seen so far; the runner compares it with the count it last compiled.
extern std::atomic<unsigned> source_saves;

// Starts watching source_path; each save (once the writes have been quiet for a moment)
// counts in source_saves and calls saved() on the watching thread. 0, or -1 with a message
// on stderr when the folder cannot be watched.
int watch_source(const char *source_path, void (*saved)());
