// Public entry of the compiler: turns an application source into a .run file and a listing
// next to it. The compile error record is the one of the scanner (compile_error).
#pragma once
#include <cstdint>
#include <string>
#include "console/run/compiler/scanner.h"

// Compiles source_path, writes the .run file and the .lis listing beside it (the source path
// cut at the last '.' of its file name, plus ".run" and ".lis"; both are renamed into place
// only once both are whole). 0 with the .run path in *run_path, or -1 with compile_error set;
// on failure the listing carries the error and a diagnostic line went to stderr (showing the
// listing to the user is the program's business: error_listing), and no new .run was written.
// Compiler memory is released in both cases.
int compile_application(const char *source_path, std::string *run_path);
// After compile_application failed: the path of the listing that carries the error, or null
// when none could be written.
const char *error_listing();

// Compiles source_path without writing any file: *image receives the application image
// (64-byte header, code, string constants, data) in a malloc'ed buffer that the caller frees,
// *image_size its length. 0, or -1 with compile_error set (then *image is null).
int compile_to_image(const char *source_path, uint8_t **image, int *image_size);
