// Adler-32 checksum of the application image: two running sums modulo 65521, carried in one
// 32-bit state so that the caller can feed the bytes in pieces; 32 bytes a step.
#include "console/lib/adler32.h"

constexpr uint32_t ADLER_BASE = 65521;
// Bytes that can be summed before b can overflow 32 bits (largest n with
// 255 n (n + 1) / 2 + (n + 1) (ADLER_BASE - 1) below 2^32).
constexpr int ADLER_RUN = 5552;
constexpr int ADLER_STEP = 32;

void adler32(uint32_t *state, const uint8_t *bytes, int count) {
    uint32_t a = *state & 0xffff;
    uint32_t b = *state >> 16;
    while (count > 0) {
        const int n = count < ADLER_RUN ? count : ADLER_RUN;
        // Thirty-two columns summed side by side (which the compiler turns into vector adds):
        // column[k] sums byte k of every 32-byte step, before[k] sums column[k] as it stood at
        // each step, so a byte at step j, position k, enters b 32 (steps - 1 - j) + 32 - k
        // times, as byte by byte. The parts add up to the byte-by-byte b, so ADLER_RUN holds.
        const int steps = n / ADLER_STEP;
        uint32_t column[ADLER_STEP] = {0};
        uint32_t before[ADLER_STEP] = {0};
        for (int j = 0; j < steps; j++)
            for (int k = 0; k < ADLER_STEP; k++) {
                before[k] += column[k];
                column[k] += bytes[j * ADLER_STEP + k];
            }
        b += ADLER_STEP * (uint32_t)steps * a;
        for (int k = 0; k < ADLER_STEP; k++) {
            b += ADLER_STEP * before[k] + (uint32_t)(ADLER_STEP - k) * column[k];
            a += column[k];
        }
        for (int i = steps * ADLER_STEP; i < n; i++) {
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
