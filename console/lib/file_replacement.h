// Replacing a file whole: the new content goes into a temporary file of its own in the target's
// folder and takes the target's name only once complete, so that a reader, a failure or another
// process writing the same file at the same time never sees or leaves half a file.
#pragma once
#include <cstdio>

constexpr int REPLACEMENT_PATH_SIZE = 4096;

struct FILE_REPLACEMENT {
    int file; // the temporary file, open for writing; -1 once closed
    char temporary[REPLACEMENT_PATH_SIZE];
    char target[REPLACEMENT_PATH_SIZE];
};

// Creates the temporary file for target (a name nobody else holds, made exclusively, mode
// `mode` less the umask). 0, or -1 with errno set and nothing created.
int begin_replacement(FILE_REPLACEMENT *replacement, const char *target, int mode = 0666);
// Writes all bytes to the temporary file: 0, or -1.
int write_replacement(FILE_REPLACEMENT *replacement, const void *bytes, size_t count);
// A stream over the temporary file (the replacement's descriptor then belongs to it: close it
// with finish_replacement_stream), or null, the replacement being abandoned then.
FILE *replacement_stream(FILE_REPLACEMENT *replacement);
// Closes the temporary file and renames it over the target: 0, or -1 with the temporary file
// removed and the target as it was.
int finish_replacement(FILE_REPLACEMENT *replacement);
// The same for a file written through replacement_stream; a stream with a write error fails.
int finish_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream);
// Closes and removes the temporary file; the target stays as it was.
void abandon_replacement(FILE_REPLACEMENT *replacement);
