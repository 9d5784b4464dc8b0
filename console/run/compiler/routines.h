// Procedures, functions and built-in routines: the top level of a source, routine
// declarations with their code frame, calls, the rules for main and the built-in table.
#pragma once
#include "console/run/compiler/scanner.h"
#include "console/run/compiler/symbols.h"

// Exact, case-sensitive search of the built-in table (console/run/vm/builtin_table.h); null
// when absent. The record's address field holds the built-in number.
const ROUTINE *find_builtin(const char *name);

// Everything after the global `var` part: image, data, proc and func declarations until the
// first token that starts none of them (left current).
int compile_top_level();
int compile_routine();
// A call whose name has been consumed; the current token should be `(`. procedure_wanted
// selects the statement form (1) or the function form (0); *result_type gets the routine's
// kind. Gives 0, or -1 with the compile error set.
int compile_call(const char *name, SOURCE_POSITION name_position, int procedure_wanted,
                 char *result_type);
// After the END token: main must exist, be a procedure without parameters; patches the first
// JUMP with its address.
int check_main();

// The kind of the routine being compiled (ROUTINE_PROCEDURE, TYPE_INTEGER, TYPE_STRING).
char current_routine_kind();
// RETURN with the current routine's integer and string variable ranges.
void emit_routine_return();
