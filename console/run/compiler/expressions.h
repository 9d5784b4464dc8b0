// Expression compiler: the two types, the operator levels and their P-code, and the variable
// references shared with assignments and by-address arguments.
#pragma once
#include "console/run/compiler/scanner.h"

// Each routine starts at the current token, leaves the first token after what it compiled as
// current, and gives 0, or -1 with the compile error set. The compiled code leaves one value on
// the machine's stack; *type receives its type code (TYPE_INTEGER or TYPE_STRING).
int compile_expression(char *type);
int compile_integer_expression();
int compile_typed_expression(char type);
// `(` integer expression `)`, the condition of if and while.
int compile_condition();

// Pushes the address of the variable, array element or block named name (already consumed;
// the current token is the one after it). *type gets the type code, *is_block 1 for an image
// or data name.
int compile_variable_reference(const char *name, SOURCE_POSITION name_position, char *type,
                               int *is_block);
