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

// Results of inflate: 0, or what went wrong.
enum INFLATE_RESULT {
    INFLATE_OK = 0,
    INFLATE_INPUT_ENDED = -1,           // the input ended inside the stream
    INFLATE_WRITE_FAILED = -2,          // the write function fell short
    INFLATE_NO_MEMORY = -3,             // the state could not be allocated
    INFLATE_BAD_BLOCK_TYPE = -4,        // block type 3
    INFLATE_BAD_STORED_LENGTH = -5,     // a stored block's length and its complement disagree
    INFLATE_CODES_OVERSUBSCRIBED = -6,  // code lengths that give more codes than fit
    INFLATE_CODE_PREFIX_TAKEN = -7,     // a code that another code begins with
    INFLATE_INVALID_CODE = -8,          // bits that are no code of the table
    INFLATE_REPEAT_WITHOUT_LENGTH = -9, // a repeat of the previous length before any length
    INFLATE_TOO_MANY_LENGTHS = -10,     // repeats beyond the number of code lengths
    INFLATE_BAD_LENGTH_CODE = -11,      // length code 284 with the extra bits of length 259
};

// One of INFLATE_RESULT; remainder may be null.
int inflate(void *context, INFLATE_READ read, INFLATE_WRITE write, INFLATE_REMAINDER *remainder);
