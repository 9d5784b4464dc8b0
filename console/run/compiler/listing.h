// Listing file and compile error report: the source with its line numbers next to it, marked
// either with the compile error or with the code addresses of the position map.
#pragma once

// The source path (its first 250 characters) cut at the last '.' of its file name, if the file
// name has one after its first character. base receives BASE_NAME_SIZE bytes at most.
constexpr int BASE_NAME_SIZE = 251;
void make_base_name(const char *source_path, char (&base)[BASE_NAME_SIZE]);

// Writes the listing (base name plus ".lis") for source_path. line and column are both 0 after
// a successful compilation; otherwise the listing carries message at that place (line 1,
// column 1 meaning no position), a diagnostic line goes to stderr and the listing is shown to
// the user. In success mode the position map of the emitter must still be alive.
void write_listing(const char *source_path, int line, int column, const char *message);
