// Listing file and compile error report: the source with its line numbers next to it, marked
// either with the compile error or with the code addresses of the position map.
#pragma once

// The source path (its first 250 characters) cut at the last '.' of its file name, if the file
// name has one after its first character. base receives BASE_NAME_SIZE bytes at most.
constexpr int BASE_NAME_SIZE = 251;
void make_base_name(const char *source_path, char (&base)[BASE_NAME_SIZE]);

// The base name of the files a compilation writes (NAME.run, NAME.lis): beside the source, or,
// when the source's folder cannot be written (an installed example), in
// $XDG_CACHE_HOME/console/ (else ~/.cache/console/); the first such compilation in a process
// says where on stderr.
void make_output_base(const char *source_path, char (&base)[BASE_NAME_SIZE]);

// Writes the listing (base name plus ".lis") for source_path. message is empty after a
// successful compilation; otherwise the listing carries message at line and column (line 0:
// no position) and a diagnostic goes to stderr (ending with name in quotes when one is given).
// In success mode the position map of the emitter must still be alive. 0, or -1 when memory ran out
// before anything was written (success mode only); a listing that cannot be written is no failure
// of the compilation.
int write_listing(const char *source_path, int line, int column, const char *message,
                  const char *name = nullptr);
// The path of the listing the last write_listing wrote whole with an error, or null.
const char *written_error_listing();
