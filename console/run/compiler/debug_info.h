// Debug information of a compilation: the code ranges of the routines, every variable with its
// kind, address and scope, and the code address where each statement starts. Written beside
// the listing as NAME.dbg (docs/format.md); the .run file does not change.
#pragma once
#include <cstdint>
#include <string>
#include "console/run/compiler/scanner.h"
#include "console/run/compiler/symbols.h"

// Lifecycle, with the emitter's (begin_emission / end_emission).
void begin_debug_info();
void end_debug_info();

// The parser's notes. A routine begins at its first code address with its name and the place of
// its declaration, and ends at the address after its last instruction.
void debug_begin_routine(const char *name, int32_t address, SOURCE_POSITION position);
void debug_end_routine(int32_t end_address);
// A variable just declared (in the scope of the routine begun, or global at level 0).
void debug_note_variable(const VARIABLE *variable);
// Code compiled from position starts at address (a statement, a loop step, a routine's end).
void debug_note_line(int32_t address, SOURCE_POSITION position);

// Writes base + ".dbg" for source_path after a successful compilation (the zone sizes of the
// emitter must still be alive). A file that cannot be written is no failure of the compilation.
void write_debug_info(const char *source_path, const char *base);

// After a compilation, before end_emission: the image and data blocks as "NAME BYTES", the
// largest first, at most count of them, in one line separated by ", " (their bytes are what
// the blocks take of the data zone).
std::string largest_blocks(int count);
