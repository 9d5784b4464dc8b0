// Reading a file that must be a regular one: a FIFO, a device or a folder given in its place is
// refused at once, never waited on (a FIFO without a writer would block the open).
#pragma once
#include <cstdio>

// The file open for reading (close-on-exec), or null with errno set; ENOTSUP: no regular file.
FILE *open_regular_file(const char *path);
// The same as a descriptor, or -1.
int open_regular_descriptor(const char *path);
// Moves past a UTF-8 byte-order mark at the start of a file just opened (some editors write
// one before the text); elsewhere the stream stays at its start.
void skip_byte_order_mark(FILE *file);
