// Internal to the inflate units: the DEFLATE format tables (shared with the compressor), the
// decoding trees and the lookup tables derived from them.
#pragma once
#include <cstdint>

// Alphabet sizes of the decoding trees: literal/length symbols 0..285, distance symbols 0..29.
constexpr int MAX_NODES_A = 286;
constexpr int MAX_NODES_B = 30;
constexpr int CODE_LENGTH_SYMBOLS = 19;

// Base value and extra-bit count of the length symbols 257..285 and the distance symbols 0..29.
inline constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t DIST_BASE[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Code lengths of the fixed literal/length code (symbols 0..287).
constexpr uint8_t fixed_lit_length(int s) {
    return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
}
// Order in which the code-length code lengths are sent.
inline constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

// Decoding tree for an alphabet of n symbols: 2n slots of two links each; the root is slot 2n-1,
// internal nodes come from slot n upward, a link below n is a symbol and -1 is no link.
struct UNPACK_TREE {
    int16_t link[2 * MAX_NODES_A][2];
};

// Builds the tree for symbols 0..n-1 from count lengths (count may exceed n: those symbols take
// part in the canonical code assignment but get no code). 0, -6 (out of slots) or -7 (collision).
int build_tree(UNPACK_TREE *tree, int n, const uint8_t *lengths, int count);

// Lookup table entry: bits consumed counted from the root (bits 16..23) and a tag (bits 24..31):
// 0 a symbol, TAG_INVALID no code at that depth, 1..15 a subtable of that many index bits whose
// offset is in bits 0..15. A symbol entry holds the symbol in bits 0..11 and the number of
// extra bits that follow its code in bits 12..15.
constexpr uint32_t TAG_INVALID = 0x80;
constexpr int LIT_ROOT_BITS = 10;
constexpr int DIST_ROOT_BITS = 8;
constexpr int CODE_LENGTH_ROOT_BITS = 7;
constexpr int LIT_TABLE_SIZE =
    (1 << LIT_ROOT_BITS) + (MAX_NODES_A - 1) * (1 << (15 - LIT_ROOT_BITS));
constexpr int DIST_TABLE_SIZE =
    (1 << DIST_ROOT_BITS) + (MAX_NODES_B - 1) * (1 << (15 - DIST_ROOT_BITS));
constexpr int CODE_LENGTH_TABLE_SIZE = 1 << CODE_LENGTH_ROOT_BITS;

constexpr uint32_t SYMBOL_MASK = 0xfff;
// Zero in exactly the entries of a literal (a symbol below 256, no extra bits, no tag), whose
// entry is then its byte in bits 0..7 and its code length in bits 16..23 with nothing above.
constexpr uint32_t LITERAL_TEST = 0xff00ff00;
// Fills table (capacity entries) from a built tree so that a lookup gives exactly what walking
// the tree bit by bit would give. The root table has root_bits index bits. Symbols from
// first_extra on have extra[symbol - first_extra] extra bits (extra may be null).
void build_table(const UNPACK_TREE *tree, int n, uint32_t *table, int capacity, int root_bits,
                 const uint8_t *extra, int first_extra);

// The fixed block's tables, built once.
const uint32_t *fixed_lit_table();
const uint32_t *fixed_dist_table();
