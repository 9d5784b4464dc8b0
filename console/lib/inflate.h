// Inflate decompressor (inflate.cpp, inflate_tables.cpp).
#pragma once
#include <cstdint>

// read(context, buffer, 32768): bytes placed in buffer; 0 or less means no more input.
typedef int (*INFLATE_READ)(void *context, uint8_t *buffer, int maximum);
// write(context, bytes, count): must give count.
typedef int (*INFLATE_WRITE)(void *context, const uint8_t *bytes, int count);

// The input that followed the end of the stream, from the next byte boundary on.
struct INFLATE_REMAINDER {
    int count;
    uint8_t bytes[32768];
};

// 0 on success or -1, -2, -4 .. -11 (see inflate.cpp), -3 when memory ran out; remainder may
// be null.
int inflate(void *context, INFLATE_READ read, INFLATE_WRITE write, INFLATE_REMAINDER *remainder);
