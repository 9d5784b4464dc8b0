// Listing file and compile error report: the source with its line numbers next to it, marked
// either with the compile error or with the code addresses of the position map.
#pragma once

// Writes the listing (base name plus ".lis") for source_path. line and column are both 0 after
// a successful compilation; otherwise the listing carries message at that place (line 1,
// column 1 meaning no position), a diagnostic line goes to stderr and the listing is shown to
// the user. In success mode the position map of the emitter must still be alive.
void write_listing(const char *source_path, int line, int column, const char *message);
