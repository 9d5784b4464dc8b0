// Block encoder of the deflate compressor: counts the block's symbols, builds its codes,
// estimates the stored, fixed and dynamic sizes and writes the block in the cheapest form.
#include "console/lib/check.h"
#include "console/lib/deflate_internal.h"

#include <cstring>

// Turns the symbols that find_matches left in the output buffer of PACK_STATE into one deflate
// block. encode_block first counts them, derives code lengths from the counts and compares the
// sizes of the three block forms; write_symbols then goes over them again with the fixed codes or
// the block's own. A stored block skips that second pass and copies the input bytes, so the window
// must still hold them. The lookup tables are built on first use and shared by later blocks.
struct CODE_TABLES {
    uint8_t length_code[MAX_MATCH + 1]; // match length -> length code 0..28
    uint8_t dist_code_low[256];         // distance - 1 below 256 -> distance code
    uint8_t dist_code_high[256];        // (distance - 1) >> 7 -> distance code
    uint8_t fixed_len[LIT_SYMBOLS];
    uint16_t fixed_rev[LIT_SYMBOLS]; // fixed literal/length codes, bit-reversed
    uint8_t fixed_dist_len[DIST_SYMBOLS];
    uint16_t fixed_dist_rev[DIST_SYMBOLS];
};

// Deflate sends Huffman codes from their top bit, but other fields from their lowest, so codes are
// turned round before put_bits. The 3-bit code 110 (6) becomes 011 (3); zero bits give 0.
static uint16_t reverse_bits(uint16_t code, int nb_bits) {
    uint16_t r = 0;
    for (int i = 0; i < nb_bits; i++) r = (uint16_t)((r << 1) | ((code >> i) & 1));
    return r;
}

static CODE_TABLES make_code_tables() {
    CODE_TABLES t = {};
    for (int c = 0; c < 29; c++) {
        const int last = c == 28 ? MAX_MATCH : LENGTH_BASE[c] + (1 << LENGTH_EXTRA[c]) - 1;
        for (int len = LENGTH_BASE[c]; len <= last && len <= MAX_MATCH; len++)
            t.length_code[len] = (uint8_t)c;
    }
    t.length_code[MAX_MATCH] = 28; // 258 has a code of its own, not 284 with extra bits 31
    for (int c = 0; c < DIST_SYMBOLS; c++) {
        const int first = DIST_BASE[c] - 1;
        const int last = first + (1 << DIST_EXTRA[c]) - 1;
        for (int d = first; d <= last; d++) {
            if (d < 256) t.dist_code_low[d] = (uint8_t)c;
            // Steps of 128 are fine enough, as each code for distances above 256 covers whole
            // steps. Distance 300 gives 299 >> 7 = 2, the entry of code 16 (257 to 384).
            if (d >= 256) t.dist_code_high[d >> 7] = (uint8_t)c;
        }
    }
    // All 288 symbols take part, although the last two are never written: they have 8-bit codes,
    // and leaving them out would shift the 9-bit codes, which start at (48 + 152) * 2 = 400.
    uint8_t lengths[288];
    for (int s = 0; s < 288; s++) lengths[s] = fixed_lit_length(s);
    uint16_t codes[288];
    canonical_codes(lengths, 288, codes);
    for (int s = 0; s < LIT_SYMBOLS; s++) {
        t.fixed_len[s] = lengths[s];
        t.fixed_rev[s] = reverse_bits(codes[s], lengths[s]);
    }
    for (int d = 0; d < DIST_SYMBOLS; d++) {
        t.fixed_dist_len[d] = 5;
        // The fixed distance codes are simply the symbol numbers in 5 bits.
        t.fixed_dist_rev[d] = reverse_bits((uint16_t)d, 5);
    }
    return t;
}

// The language makes the first call build the tables once, even when threads arrive together.
static const CODE_TABLES &code_tables() {
    static const CODE_TABLES tables = make_code_tables();
    return tables;
}

// Distance code (0..29) of a distance.
static int dist_code(int dist) {
    const CODE_TABLES &t = code_tables();
    return dist <= 256 ? t.dist_code_low[dist - 1] : t.dist_code_high[(dist - 1) >> 7];
}

// The codes a block is written with: lengths and bit-reversed canonical codes.
struct BLOCK_CODES {
    const uint8_t *lit_len;
    const uint16_t *lit_rev;
    const uint8_t *dist_len;
    const uint16_t *dist_rev;
};

static void reversed_codes(const uint8_t *lengths, int n, uint16_t *rev) {
    // rev first receives the plain codes and is then reversed in place.
    canonical_codes(lengths, n, rev);
    for (int s = 0; s < n; s++) rev[s] = reverse_bits(rev[s], lengths[s]);
}

// A symbol is a literal byte, or a pair with the length from bit 16 and the distance less 1 in the
// low 16 bits. Length 10 at distance 300 is PAIR_FLAG | 0x000A012B: it is sent as symbol 264
// without extra bits, then distance code 16 with 300 - 257 = 43 in 7 extra bits.
static void write_symbols(PACK_STATE *s, const BLOCK_CODES *c) {
    const CODE_TABLES &t = code_tables();
    PACK_BITS *b = &s->bits;
    for (size_t i = 0; i < s->output_i; i += 4) {
        uint32_t symbol;
        memcpy(&symbol, s->output + i, 4);
        if (!(symbol & PAIR_FLAG)) {
            put_bits(b, c->lit_rev[symbol], c->lit_len[symbol]);
            continue;
        }
        const int len = (int)((symbol >> 16) & 0x7fff);
        const int dist = (int)(symbol & 0xffff) + 1;
        LIB_ASSERT(len <= 258);
        LIB_ASSERT(dist <= 32768);
        const int lc = t.length_code[len];
        put_bits(b, c->lit_rev[257 + lc], c->lit_len[257 + lc]);
        if (LENGTH_EXTRA[lc]) put_bits(b, len - LENGTH_BASE[lc], LENGTH_EXTRA[lc]);
        const int dc = dist_code(dist);
        put_bits(b, c->dist_rev[dc], c->dist_len[dc]);
        if (DIST_EXTRA[dc]) put_bits(b, dist - DIST_BASE[dc], DIST_EXTRA[dc]);
    }
    // The end-of-block symbol; a decoder has no other sign that the block is over.
    put_bits(b, c->lit_rev[256], c->lit_len[256]);
}

// Run-length codes the code lengths; returns the number of code-length symbols.
static int run_length_code(const uint8_t *lengths, int n, uint8_t *sym, uint8_t *extra) {
    // Each symbol written stands for at least one length, so sym and extra need no more than n
    // entries.
    int k = 0;
    for (int i = 0; i < n;) {
        const int value = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == value) run++;
        i += run;
        if (value == 0) {
            // Symbol 18 stands for 11 to 138 zeros, 17 for 3 to 10. A run of 140 gives 18 with
            // extra 127, and the two zeros left are written singly below.
            while (run >= 11) {
                const int r = run < 138 ? run : 138;
                sym[k] = 18;
                extra[k++] = (uint8_t)(r - 11);
                run -= r;
            }
            if (run >= 3) {
                sym[k] = 17;
                extra[k++] = (uint8_t)(run - 3);
                run = 0;
            }
        } else {
            // The value itself must come first, because symbol 16 repeats the previous length 3 to
            // 6 times. Eight fives become 5, 16 with extra 3 (six more), 5.
            sym[k] = (uint8_t)value;
            extra[k++] = 0;
            run--;
            while (run >= 3) {
                const int r = run < 6 ? run : 6;
                sym[k] = 16;
                extra[k++] = (uint8_t)(r - 3);
                run -= r;
            }
        }
        for (; run > 0; run--) {
            sym[k] = (uint8_t)value;
            extra[k++] = 0;
        }
    }
    return k;
}

// final must be 0 or 1, since it is merged with the block type bits. The symbols must describe
// exactly the window bytes from start to end, and end - start must fit the 16-bit length of a
// stored block.
void encode_block(PACK_STATE *s, int start, int end, int final) {
    const CODE_TABLES &t = code_tables();
    uint32_t *lit_freq = s->lit_freq;
    uint32_t *dist_freq = s->dist_freq;
    memset(s->lit_freq, 0, sizeof(s->lit_freq));
    memset(s->dist_freq, 0, sizeof(s->dist_freq));
    for (size_t i = 0; i < s->output_i; i += 4) {
        uint32_t symbol;
        memcpy(&symbol, s->output + i, 4);
        if (symbol & PAIR_FLAG) {
            lit_freq[257 + t.length_code[(symbol >> 16) & 0x7fff]]++;
            dist_freq[dist_code((int)(symbol & 0xffff) + 1)]++;
        } else {
            lit_freq[symbol]++;
        }
    }
    // Counted once so that the end-of-block symbol gets a code, even in a block without input.
    lit_freq[256]++;

    uint8_t lit_len[LIT_SYMBOLS];
    uint8_t dist_len[DIST_SYMBOLS];
    build_code_lengths(lit_freq, LIT_SYMBOLS, MAX_CODE_BITS, lit_len);
    build_code_lengths(dist_freq, DIST_SYMBOLS, MAX_CODE_BITS, dist_len);
    // Unused codes at the end of each alphabet are not sent. The lower limits 257 and 1 are the
    // smallest counts the header can express.
    int hlit = LIT_SYMBOLS;
    while (hlit > 257 && lit_len[hlit - 1] == 0) hlit--;
    int hdist = DIST_SYMBOLS;
    while (hdist > 1 && dist_len[hdist - 1] == 0) hdist--;
    // Runs may cross from one alphabet to the other, which deflate allows.
    uint8_t lengths[LIT_SYMBOLS + DIST_SYMBOLS]; // both alphabets as one sequence
    memcpy(lengths, lit_len, hlit);
    memcpy(lengths + hlit, dist_len, hdist);

    uint8_t rle_sym[LIT_SYMBOLS + DIST_SYMBOLS];
    uint8_t rle_extra[LIT_SYMBOLS + DIST_SYMBOLS];
    const int rle_count = run_length_code(lengths, hlit + hdist, rle_sym, rle_extra);
    uint32_t cl_freq[CODE_LENGTH_SYMBOLS] = {0};
    for (int i = 0; i < rle_count; i++) cl_freq[rle_sym[i]]++;
    uint8_t cl_len[CODE_LENGTH_SYMBOLS];
    // At most 7 bits, because these lengths are themselves sent in 3 bits each.
    build_code_lengths(cl_freq, CODE_LENGTH_SYMBOLS, 7, cl_len);
    int hclen = CODE_LENGTH_SYMBOLS;
    while (hclen > 4 && cl_len[CODE_LENGTH_ORDER[hclen - 1]] == 0) hclen--;

    static const uint8_t CL_EXTRA[CODE_LENGTH_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 2, 3, 7};
    // 3 bits of block header, 5 + 5 + 4 for the three counts, then 3 for each code-length length.
    uint64_t dynamic_bits = 17 + 3 * (uint64_t)hclen;
    for (int i = 0; i < CODE_LENGTH_SYMBOLS; i++)
        dynamic_bits += (uint64_t)cl_freq[i] * (cl_len[i] + CL_EXTRA[i]);
    uint64_t fixed_bits = 3;
    for (int i = 0; i < LIT_SYMBOLS; i++) {
        const int extra = i >= 257 ? LENGTH_EXTRA[i - 257] : 0;
        dynamic_bits += (uint64_t)lit_freq[i] * (lit_len[i] + extra);
        fixed_bits += (uint64_t)lit_freq[i] * (t.fixed_len[i] + extra);
    }
    for (int i = 0; i < DIST_SYMBOLS; i++) {
        dynamic_bits += (uint64_t)dist_freq[i] * (dist_len[i] + DIST_EXTRA[i]);
        fixed_bits += (uint64_t)dist_freq[i] * (5 + DIST_EXTRA[i]);
    }
    // 3 header bits and 32 for the length and its complement; padding to a byte boundary is not
    // counted.
    const uint64_t stored_bits = 8 * (uint64_t)(end - start) + 35;
    // On a tie fixed codes win over dynamic ones, and stored wins over both. Empty input takes the
    // fixed form: 3 + 7 = 10 bits against 35 stored and at least 29 dynamic.
    const int dynamic = dynamic_bits < fixed_bits;
    const uint64_t chosen = dynamic ? dynamic_bits : fixed_bits;

    PACK_BITS *b = &s->bits;
    if (chosen >= stored_bits) {
        // Bit 0 marks the last block, bits 1 and 2 hold the type: 0 stored, 1 fixed (hence final |
        // 2), 2 dynamic (final | 4).
        put_bits(b, final, 3);
        const int len = end - start;
        // Low byte first: a length of 5 gives 05 00 FA FF.
        const uint8_t header[4] = {(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)~len,
                                   (uint8_t)(~len >> 8)};
        put_raw(b, header, 4);
        put_raw(b, s->window + start, len);
    } else if (!dynamic) {
        put_bits(b, final | 2, 3);
        const BLOCK_CODES c = {t.fixed_len, t.fixed_rev, t.fixed_dist_len, t.fixed_dist_rev};
        write_symbols(s, &c);
    } else {
        put_bits(b, final | 4, 3);
        put_bits(b, hlit - 257, 5);
        put_bits(b, hdist - 1, 5);
        put_bits(b, hclen - 4, 4);
        // Sent in the order of CODE_LENGTH_ORDER, the same order in which hclen was trimmed; a
        // decoder takes the rest as 0.
        for (int i = 0; i < hclen; i++) put_bits(b, cl_len[CODE_LENGTH_ORDER[i]], 3);
        uint16_t cl_rev[CODE_LENGTH_SYMBOLS];
        reversed_codes(cl_len, CODE_LENGTH_SYMBOLS, cl_rev);
        for (int i = 0; i < rle_count; i++) {
            const int sym = rle_sym[i];
            put_bits(b, cl_rev[sym], cl_len[sym]);
            if (CL_EXTRA[sym]) put_bits(b, rle_extra[i], CL_EXTRA[sym]);
        }
        uint16_t lit_rev[LIT_SYMBOLS];
        uint16_t dist_rev[DIST_SYMBOLS];
        reversed_codes(lit_len, LIT_SYMBOLS, lit_rev);
        reversed_codes(dist_len, DIST_SYMBOLS, dist_rev);
        const BLOCK_CODES c = {lit_len, lit_rev, dist_len, dist_rev};
        write_symbols(s, &c);
    }
    // Empties the buffer, so that the next find_matches starts a new block.
    s->output_i = 0;
}
