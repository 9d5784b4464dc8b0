// Random generator: an AES-128 chain for random_range and an entropy pool, stirred by the
// window layer, that random_bytes hashes.
#pragma once
#include <cstdint>

int32_t random_range(int32_t first, int32_t last);
void random_bytes(uint8_t *destination, int n);
void stir_pool(uint32_t w);
// From now on both generators give a fixed sequence for seed: the chain and the pool start
// from it, and stirring no longer changes the pool.
void random_seed(uint64_t seed);

// Both generators' state (RANDOM_STATE_SIZE bytes: the chain, the pool and whether it is
// seeded) and the return to one kept before (a debugger's snapshot), under their locks.
constexpr int RANDOM_STATE_SIZE = 32 + 64 * 4 + 3 * 4;
void random_state(void *out);
void set_random_state(const void *in);

// AES-128 (FIPS-197) of one block.
void aes128_encrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// A snapshot of the entropy pool (64 words, the stirring index and the rotation), taken under
// the pool's lock; for diagnostics and checks.
void copy_pool(uint32_t words[64], uint32_t *index, uint32_t *rotation);
