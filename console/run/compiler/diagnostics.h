// Diagnostics in the form compilers print them on stderr ("SOURCE:LINE:COLUMN: KIND: MESSAGE",
// the source line and a caret under the column), and the position map of the last successful
// compilation, kept so that a run-time error of its application can name its source place.
#pragma once
#include <cstdint>
#include "console/run/compiler/emit.h"
#include "console/run/compiler/scanner.h"
#include <cstddef>

// "path:line:column: kind: message" and, when that line of the file can be read, the line and a
// caret under the column (its tabs repeated, so the caret lines up); line 0 means no position
// ("path: kind: message" alone). A name, when given, ends the message in quotes.
void print_diagnostic(const char *path, SOURCE_POSITION position, const char *kind,
                      const char *message, const char *name = nullptr);

// Takes a copy of the emitter's position map (which must still be alive) for source_path,
// replacing the one kept before.
void keep_position_map(const char *source_path);
// Drops the kept map: an application loaded from its file alone has none.
void forget_position_map();
// The kept map's records in address order and their number (0 when none is kept), for
// carrying the map elsewhere (the web page names the source place of a run-time error too).
const POSITION_RECORD *kept_positions(size_t *count);
// The source place recorded for the instruction at address: 0, or -1 when there is none.
int kept_position(uint32_t address, SOURCE_POSITION *position);

// A run-time error at the source: "SOURCE:LINE:COLUMN: run-time error: MESSAGE (code N, PC=P)"
// with the source line and caret, from the kept map. 0, or -1 (nothing printed) when the map
// has no place for pc. Safe on the VM thread while no compilation runs.
int print_run_time_diagnostic(uint32_t pc, const char *message, int code);
