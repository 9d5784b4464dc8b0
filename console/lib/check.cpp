// Assertion failure report shared by the support library and the compiler's tables.
#include "console/lib/check.h"

#include <cstdio>
#include <cstdlib>

void lib_assert_failed(const char *text, const char *unit, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, unit, line);
    fflush(stderr);
    abort();
}
