// Adler-32 checksum of the application image: two running sums modulo 65521, carried in one
// 32-bit state so that the caller can feed the bytes in pieces.
#include "console/lib/adler32.h"

constexpr uint32_t ADLER_BASE = 65521;
// Bytes that can be summed before b can overflow 32 bits (largest n with
// 255 n (n + 1) / 2 + (n + 1) (ADLER_BASE - 1) below 2^32).
constexpr int ADLER_RUN = 5552;

void adler32(uint32_t *state, const uint8_t *bytes, int count) {
    uint32_t a = *state & 0xffff;
    uint32_t b = *state >> 16;
    while (count > 0) {
        const int n = count < ADLER_RUN ? count : ADLER_RUN;
        for (int i = 0; i < n; i++) {
            a += bytes[i];
            b += a;
        }
        a %= ADLER_BASE;
        b %= ADLER_BASE;
        bytes += n;
        count -= n;
    }
    *state = (b << 16) | a;
}
