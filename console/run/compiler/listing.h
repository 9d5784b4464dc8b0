// Listing file and compile error report: the source with its line numbers next to it, marked
// either with the compile error or with the code addresses of the position map.
#pragma once
#include "console/lib/file_replacement.h"
#include <string>

// The source path, whole, cut at the last '.' of its file name, if the file name has one after
// its first character.
std::string base_name(const char *source_path);

// The base name of the files a compilation writes (NAME.run, NAME.lis): beside the source, or,
// when the source's folder cannot be written (an installed example), in
// $XDG_CACHE_HOME/console/ (else ~/.cache/console/); the first such compilation in a process
// says where on stderr.
std::string output_base(const char *source_path);

// Writes the listing (base name plus ".lis") for source_path. message is empty after a
// successful compilation; otherwise the listing carries message at line and column (line 0:
// no position) and a diagnostic goes to stderr (ending with name in quotes when one is given).
// In success mode the position map of the emitter must still be alive, and the listing is left
// whole in *kept for the caller to rename (finish_replacement) or abandon; 0, or -1 with
// compile_error set (memory ran out, or the listing cannot be written, which fails the
// compilation: the .run would point at the lines of an older one). In error mode nothing is
// kept and a listing that cannot be written is only missing: 0.
int write_listing(const char *source_path, int line, int column, const char *message,
                  const char *name = nullptr, FILE_REPLACEMENT *kept = nullptr);
// The path of the listing the last write_listing wrote whole with an error, or null.
const char *written_error_listing();
