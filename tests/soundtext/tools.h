// The converter tests' old helper header, now only the shared test support under the name the
// converter benchmarks still use; new code includes tests/support/ directly.
#pragma once
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

using TEMP_DIR = SCRATCH;
