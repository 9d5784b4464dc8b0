// Internal to the deflate units: the compressor's state, the bit writer, the block encoder and
// the length-limited Huffman code construction.
#pragma once
#include "console/lib/deflate.h"
#include "console/lib/inflate_internal.h"

#include <cstddef>
#include <cstdint>

constexpr int WINDOW_SIZE = 65536;
constexpr int HALF_WINDOW = 32768;
constexpr int BLOCK_LIMIT = 65280; // a block ends at this window position at the latest
constexpr int RING_SIZE = 32512;   // positions remembered by the hash chains
constexpr int HASH_SIZE = 32768;
constexpr int MAX_CANDIDATES = 20;
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 258;
constexpr int LIT_SYMBOLS = 286;
constexpr int DIST_SYMBOLS = 30;
constexpr int OUT_BUFFER_SIZE = 32768;
constexpr uint32_t PAIR_FLAG = 0x80000000u;

// Bit writer: packs bits from the least significant end and passes each full 32768-byte
// buffer to the write function.
struct PACK_BITS {
    void *context;
    DEFLATE_WRITE write;
    uint64_t acc; // pending bits, least significant first
    int nacc;
    int fill;
    int failed; // the write function fell short; nothing more is written
    uint8_t buffer[OUT_BUFFER_SIZE];
};

// Everything one call of deflate needs (about 0.45 MB).
struct PACK_STATE {
    // Input window, with room past the end so that word-wise comparisons and the hashes of
    // the last positions read zeros rather than beyond the array.
    uint8_t window[WINDOW_SIZE + 16];
    // Hash heads (0 .. HASH_SIZE-1) followed by the ring entries' next links; -1 ends a chain.
    int16_t slots[HASH_SIZE + RING_SIZE];
    // For each ring entry, the index in slots of the link that refers to it (NO_REF: none).
    uint16_t ref[RING_SIZE];
    // Symbols of the current block, 4 bytes each: a literal byte, or PAIR_FLAG | len << 16 | dist.
    uint8_t output[0x20000];
    size_t output_i;
    uint32_t lit_freq[LIT_SYMBOLS];
    uint32_t dist_freq[DIST_SYMBOLS];
    PACK_BITS bits;
};
constexpr uint16_t NO_REF = 0xffff;

// deflate_blocks.cpp
void encode_block(PACK_STATE *s, int start, int end, int final);

// huffman_lengths.cpp: code lengths of n symbols, at most max_code_bits, and their canonical codes.
void build_code_lengths(const uint32_t *freq, int n, int max_code_bits, uint8_t *lengths);
void canonical_codes(const uint8_t *lengths, int n, uint16_t *codes);

// bit_writer.cpp. Huffman codes are handed over bit-reversed, so that every write is least
// significant bit first.
void bits_init(PACK_BITS *b, void *context, DEFLATE_WRITE write);
void put_bits(PACK_BITS *b, int code, int nb_bits);
void put_raw(PACK_BITS *b, const uint8_t *bytes, int length);
void bits_flush(PACK_BITS *b);
