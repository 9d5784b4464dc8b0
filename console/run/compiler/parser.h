// Entry of the recursive-descent parser: compiles a whole application source, already opened
// with open_source, into the zones of the emitter in one pass.
#pragma once

// Run by the driver between begin_emission/open_source and close_source/finish_emission.
// It emits the program's first instruction (JUMP to main, at code address 0), reads the first
// token, compiles the global declarations and the top level, requires the end of the source
// ("end of source expected") and applies the rules for main, which patch that first JUMP.
// The symbol tables live only inside this call: they are created at its start and freed before
// it returns, also on failure. Gives 0, or -1 with compile_error set.
int parse_application();
