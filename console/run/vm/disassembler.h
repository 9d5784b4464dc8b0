// The disassembler behind `run --disassemble`: a .run file's header and every instruction of
// its code zone in words, string constants quoted, with the source lines that the listing
// written beside it (NAME.lis) marks with the instructions' addresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes the disassembly of the .run file bytes to out. listing is the text of the listing
// (null or empty: no source lines). The file is checked as the loader checks it: null, or why
// the loader would refuse it (nothing is written then).
const char *disassemble_application(const uint8_t *bytes, uint32_t count, const char *listing,
                                    size_t listing_size, FILE *out);

// Reads run_path and, when there is one, the listing beside it (run_path with .lis for .run)
// and disassembles them to out: 0, or -1 after the reason went to stderr.
int disassemble_file(const char *run_path, FILE *out);
