// Adler-32 as the application image uses it: two running sums modulo 65521 in one 32-bit state.
#pragma once
#include <cstdint>

// Updates an Adler-32 state (start it at 1) with count bytes.
void adler32(uint32_t *state, const uint8_t *bytes, int count);
