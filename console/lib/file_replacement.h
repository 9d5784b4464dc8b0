// Replacing a file whole: the new content goes into a temporary file of its own in the target's
// folder and takes the target's name only once complete, so that a reader, a failure or another
// process writing the same file at the same time never sees or leaves half a file.
#pragma once
#include <cstdio>
#include <string>

struct FILE_REPLACEMENT {
    int file = -1;         // the temporary file, open for writing; -1 once closed
    std::string temporary; // empty: none (never begun, renamed or removed)
    std::string target;
};

// Creates the temporary file for target (a name nobody else holds, made exclusively, mode
// `mode` less the umask), after removing the temporaries of target that processes now gone
// left (killed while writing). 0, or -1 with errno set and nothing created. Until it is
// renamed or removed, remove_replacement_temporaries removes the temporary file.
int begin_replacement(FILE_REPLACEMENT *replacement, const char *target, int mode = 0666);
// Writes all bytes to the temporary file: 0, or -1 with errno set.
int write_replacement(FILE_REPLACEMENT *replacement, const void *bytes, size_t count);
// A stream over the temporary file (the replacement's descriptor then belongs to it: close it
// with finish_replacement_stream or close_replacement_stream), or null, the replacement being
// abandoned then.
FILE *replacement_stream(FILE_REPLACEMENT *replacement);
// Closes the temporary file and renames it over the target: 0, or -1 with errno set, the
// temporary file removed and the target as it was.
int finish_replacement(FILE_REPLACEMENT *replacement);
// The same for a file written through replacement_stream; a stream with a write error fails.
int finish_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream);
// Closes a stream of replacement_stream without the rename, so that several files can be made
// whole before any of them takes its name (finish_replacement then renames): 0, or -1 with
// errno set and the replacement abandoned.
int close_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream);
// Closes and removes the temporary file; the target stays as it was.
void abandon_replacement(FILE_REPLACEMENT *replacement);

// Removes every temporary file of a replacement still under way in this process (a signal ends
// it): any thread. Replacements begun afterwards wait until the process has ended.
void remove_replacement_temporaries();

// A file written whole by a stream: a regular file (or a new one; through a link, the file it
// names) through a replacement, a device or a pipe in place.
struct OUTPUT_FILE {
    FILE_REPLACEMENT replacement;
    FILE *stream = nullptr;
    bool direct = false; // written in place
};
// The stream for path, or null with errno set (nothing created).
FILE *open_output_file(OUTPUT_FILE *output, const char *path);
// Ends the writing. keep: the content takes the name; 0, or -1 with errno set (a write error of
// the stream, a full disk) and the earlier file as it was. Not keep: abandoned (0).
int close_output_file(OUTPUT_FILE *output, bool keep);
// The bytes as the whole new content of path: 0, or -1 with errno set.
int write_whole_file(const char *path, const void *bytes, size_t count);
