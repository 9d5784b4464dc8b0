// libFuzzer target: .run files (and listings) through the disassembler, which must accept
// exactly what the loader accepts.
// A non-zero result of the entry point is a failed oracle check, reported as a crash.
#include "fuzz/fuzz_entries.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int r = fuzz_disassembler(data, size);
    if (r != 0) {
        fprintf(stderr, "oracle check %d failed\n", r);
        __builtin_trap();
    }
    return 0;
}
