// Compiler driver and application file: runs the compiler phases over one source and writes
// the result as a .run file (one storage flag byte, then the image stored or deflated).
#pragma once
#include <cstdint>
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/listing.h"

// The .run file bytes for an image: flag 1 and a raw DEFLATE stream when that is not longer
// than the image, else flag 0 and the image itself. *file receives a malloc'ed buffer.
// 0, or -1 when memory runs out.
int pack_application(const uint8_t *image, int image_size, uint8_t **file, int *file_size);

// Writes the file bytes as run_path through a temporary file of its own, which replaces an
// older .run only once complete; with kept, the whole temporary file is left there for the
// caller to rename (finish_replacement) or abandon. 0, or -1 with a compile error without
// position that names the file and the reason.
int write_application_file(const std::string &run_path, const uint8_t *bytes, int count,
                           FILE_REPLACEMENT *kept = nullptr);
