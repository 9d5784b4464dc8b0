// Statement compiler: assignments, calls, blocks, if, while, for, break, continue, return,
// with the loop stack that break and continue jump through.
#pragma once
#include "console/run/compiler/scanner.h"

// At most this many loops nest inside one routine body.
constexpr int MAX_LOOP_DEPTH = 32;

// One statement from the current token; leaves the token after it current. 0, or -1 with the
// compile error set.
int compile_statement();
// Statements up to the body's closing `}` (left current for the caller), loop depth 0.
int compile_body_statements();
// An assignment whose target name has been consumed (statements and for headers).
int compile_assignment(const char *name, SOURCE_POSITION name_position);
