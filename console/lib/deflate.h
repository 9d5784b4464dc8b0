// Deflate compressor (deflate.cpp, deflate_blocks.cpp, huffman_lengths.cpp, bit_writer.cpp):
// writes a raw DEFLATE stream with fixed encoder choices, so that the same input always gives
// the same output.
#pragma once
#include <cstdint>

constexpr int MAX_CODE_BITS = 15;

// read(context, buffer, maximum): bytes placed in buffer, 0 at end of input, <0 on failure.
typedef int (*DEFLATE_READ)(void *context, uint8_t *buffer, int maximum);
// write(context, bytes, count): must give count.
typedef int (*DEFLATE_WRITE)(void *context, const uint8_t *bytes, int count);

// Results of deflate.
enum DEFLATE_RESULT {
    DEFLATE_OK = 0,
    DEFLATE_READ_FAILED = -1,  // the read function failed
    DEFLATE_WRITE_FAILED = -2, // the write function fell short
    DEFLATE_NO_MEMORY = -3,    // memory ran out
};

// One of DEFLATE_RESULT.
int deflate(void *context, DEFLATE_READ read, DEFLATE_WRITE write);
