// The built-in table against what runs: once the runtime is installed, every built-in number
// that the compiler accepts has a routine (a row without one would compile and then fail at
// run time as an unknown instruction), and the compiler finds each row under its name.
#include <gtest/gtest.h>

#include "console/run/compiler/routines.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/builtin_table.h"
#include "console/run/vm/machine.h"

TEST(BuiltinTable, EveryRowHasARoutineAndIsFoundByName) {
    install_runtime();
    for (const BUILTIN_SIGNATURE &b : BUILTIN_SIGNATURES) {
        SCOPED_TRACE(b.name);
        EXPECT_NE(get_builtin(b.number), nullptr);
        const ROUTINE *r = find_builtin(b.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->address, b.number);
    }
}
