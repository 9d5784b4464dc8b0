// Assertions of the support library and the compiler's tables: they guard internal invariants,
// are kept in every build, and name the failing expression with its source unit and line.
#pragma once

[[noreturn]] void lib_assert_failed(const char *text, const char *unit, int line);

#define LIB_ASSERT(expr)                                                                           \
    do {                                                                                           \
        if (!(expr)) lib_assert_failed(#expr, __FILE__, __LINE__);                                 \
    } while (0)
