// Inflate decompressor: reads a raw DEFLATE stream block by block through a caller's read
// function and hands the decoded bytes to its write function in 32768-byte pieces.
#include "console/lib/check.h"
#include "console/lib/allocation.h"
#include "console/lib/inflate.h"
#include "console/lib/inflate_internal.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

constexpr int IN_SIZE = 32768;
constexpr int HISTORY = 32768;
constexpr int PIECE = 32768;                   // bytes per call of the write function
constexpr int OUT_LIMIT = HISTORY + 8 * PIECE; // pieces kept before the history moves down

// The output follows the 32768-byte history window in one buffer, so that a back-reference is
// a plain copy; the history moves down only every few pieces. The history starts zero-filled:
// distances reaching before the first output byte copy zeros.
struct UNPACK_STATE {
    void *context;
    INFLATE_READ read;
    INFLATE_WRITE write;
    // Next input bits, least significant first. Above nbits it may hold the first bits of the
    // next byte to load (in[pos]), put there by a refill of eight bytes at once: loading that
    // byte again ORs in the same bits, and lookups commit only to codes within nbits.
    uint64_t bits;
    int nbits;
    int pos;     // next byte of in to load into bits
    int count;   // bytes in in
    int op;      // output position in out
    int flushed; // output before this has been written; at least HISTORY
    int out_end; // flushed + PIECE: a piece is full when op reaches it
    uint8_t in[IN_SIZE];
    uint8_t out[OUT_LIMIT + IN_SIZE + 258 + 16];
    UNPACK_TREE tree;
    uint32_t lit[LIT_TABLE_SIZE];
    uint32_t dist[DIST_TABLE_SIZE];
    uint32_t code_lengths[CODE_LENGTH_TABLE_SIZE];
    uint8_t lengths[288 + 32];
};

// Loads bytes of the input buffer into the bit buffer (up to 56 or more bits, never 64, so
// that shifts by nbits stay defined); never calls the read function.
static inline void refill(UNPACK_STATE *u) {
    if (u->pos + 8 <= u->count) {
        uint64_t w;
        memcpy(&w, u->in + u->pos, 8);
        const int n = u->nbits | 56;
        u->bits |= w << u->nbits;
        u->pos += (63 - u->nbits) >> 3;
        u->nbits = n;
    } else {
        while (u->nbits <= 48 && u->pos < u->count) {
            u->bits |= (uint64_t)u->in[u->pos++] << u->nbits;
            u->nbits += 8;
        }
    }
}

// Asks the read function for the next piece of input; only called when every bit already
// loaded is about to be consumed, so the bit buffer always holds bytes of the current piece.
static inline int read_more(UNPACK_STATE *u) {
    const int n = u->read(u->context, u->in, IN_SIZE);
    if (n <= 0 || n > IN_SIZE) return INFLATE_INPUT_ENDED;
    u->count = n;
    u->pos = 0;
    refill(u);
    return 0;
}

// Takes k (0..16) bits as a number, least significant first.
static inline int get_bits(UNPACK_STATE *u, int k, int *value) {
    while (u->nbits < k) {
        if (u->pos < u->count) {
            refill(u);
        } else if (read_more(u) < 0) {
            return INFLATE_INPUT_ENDED;
        }
    }
    *value = (int)(u->bits & ((1u << k) - 1));
    u->bits >>= k;
    u->nbits -= k;
    return 0;
}

// Table entry for the next bits: one lookup, or two when the code is longer than the root.
static inline uint32_t lookup(const uint32_t *table, int root_bits, uint64_t bits) {
    uint32_t e = table[bits & ((1u << root_bits) - 1)];
    const uint32_t tag = e >> 24;
    if (tag != 0 && tag != TAG_INVALID)
        e = table[(e & 0xffff) + ((bits >> root_bits) & ((1u << tag) - 1))];
    return e;
}

// Decodes one symbol; INFLATE_INVALID_CODE where the tree has no code for the bits read,
// INFLATE_INPUT_ENDED when the input ends.
static inline int decode(UNPACK_STATE *u, const uint32_t *table, int root_bits) {
    if (u->nbits < 15) refill(u);
    for (;;) {
        const uint32_t e = lookup(table, root_bits, u->bits);
        const int len = (int)((e >> 16) & 0xff);
        if (len <= u->nbits) {
            u->bits >>= len;
            u->nbits -= len;
            return (e >> 24) == TAG_INVALID ? INFLATE_INVALID_CODE : (int)(e & SYMBOL_MASK);
        }
        if (u->pos < u->count) {
            refill(u);
        } else if (read_more(u) < 0) {
            return INFLATE_INPUT_ENDED;
        }
    }
}

// Passes a full piece to the write function; when the buffer has no room for another piece,
// moves the last 32768 bytes written (the history) and the rest down to the start.
static int flush_full(UNPACK_STATE *u) {
    if (u->write(u->context, u->out + u->flushed, PIECE) != PIECE) return INFLATE_WRITE_FAILED;
    u->flushed += PIECE;
    if (u->flushed + PIECE > OUT_LIMIT) {
        const int shift = u->flushed - HISTORY;
        memmove(u->out, u->out + shift, u->op - shift);
        u->op -= shift;
        u->flushed = HISTORY;
    }
    u->out_end = u->flushed + PIECE;
    return 0;
}

static int copy_stored(UNPACK_STATE *u) {
    const int skip = u->nbits & 7;
    u->bits >>= skip;
    u->nbits -= skip;
    int len, nlen;
    if (get_bits(u, 16, &len) < 0 || get_bits(u, 16, &nlen) < 0) return INFLATE_INPUT_ENDED;
    if (nlen != (~len & 0xffff)) return INFLATE_BAD_STORED_LENGTH;
    while (len > 0) {
        while (u->op >= u->out_end)
            if (flush_full(u) < 0) return INFLATE_WRITE_FAILED;
        if (u->nbits >= 8) {
            u->out[u->op++] = (uint8_t)u->bits;
            u->bits >>= 8;
            u->nbits -= 8;
            len--;
            continue;
        }
        // The bit buffer is empty: clear the next byte's bits a refill may have put above, as
        // the bytes are now taken straight from the input.
        LIB_ASSERT(u->nbits == 0);
        u->bits = 0;
        if (u->pos == u->count) {
            if (len >= IN_SIZE) {
                // A stored run of a whole read or more is read straight into the output, saving
                // a copy through the input buffer; the output has a read's room past out_end.
                const int n = u->read(u->context, u->out + u->op, IN_SIZE);
                if (n <= 0 || n > IN_SIZE) return INFLATE_INPUT_ENDED;
                u->op += n;
                len -= n;
                continue;
            }
            const int n = u->read(u->context, u->in, IN_SIZE);
            if (n <= 0 || n > IN_SIZE) return INFLATE_INPUT_ENDED;
            u->count = n;
            u->pos = 0;
        }
        int n = len;
        if (n > u->count - u->pos) n = u->count - u->pos;
        if (n > u->out_end - u->op) n = u->out_end - u->op;
        memcpy(u->out + u->op, u->in + u->pos, n);
        u->op += n;
        u->pos += n;
        len -= n;
    }
    return 0;
}

static int read_dynamic_header(UNPACK_STATE *u) {
    int hlit, hdist, hclen;
    if (get_bits(u, 5, &hlit) < 0 || get_bits(u, 5, &hdist) < 0 || get_bits(u, 4, &hclen) < 0)
        return INFLATE_INPUT_ENDED;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t cl[CODE_LENGTH_SYMBOLS] = {0};
    for (int i = 0; i < hclen; i++) {
        int v;
        if (get_bits(u, 3, &v) < 0) return INFLATE_INPUT_ENDED;
        cl[CODE_LENGTH_ORDER[i]] = (uint8_t)v;
    }
    int r = build_tree(&u->tree, CODE_LENGTH_SYMBOLS, cl, CODE_LENGTH_SYMBOLS);
    if (r < 0) return r;
    build_table(&u->tree, CODE_LENGTH_SYMBOLS, u->code_lengths, CODE_LENGTH_TABLE_SIZE,
                CODE_LENGTH_ROOT_BITS, nullptr, 0);

    const int total = hlit + hdist;
    int i = 0;
    int prev = 0;
    while (i < total) {
        const int code = decode(u, u->code_lengths, CODE_LENGTH_ROOT_BITS);
        if (code < 0) return code;
        LIB_ASSERT(code >= 0 && code <= 18);
        if (code < 16) {
            u->lengths[i++] = (uint8_t)code;
            prev = code;
            continue;
        }
        int rep, value = 0;
        if (code == 16) {
            if (i == 0) return INFLATE_REPEAT_WITHOUT_LENGTH;
            if (get_bits(u, 2, &rep) < 0) return INFLATE_INPUT_ENDED;
            rep += 3;
            value = prev;
        } else if (code == 17) {
            if (get_bits(u, 3, &rep) < 0) return INFLATE_INPUT_ENDED;
            rep += 3;
            prev = 0;
        } else {
            if (get_bits(u, 7, &rep) < 0) return INFLATE_INPUT_ENDED;
            rep += 11;
            prev = 0;
        }
        if (i + rep > total) return INFLATE_TOO_MANY_LENGTHS;
        memset(u->lengths + i, value, rep);
        i += rep;
    }

    r = build_tree(&u->tree, MAX_NODES_A, u->lengths, hlit);
    if (r < 0) return r;
    build_table(&u->tree, MAX_NODES_A, u->lit, LIT_TABLE_SIZE, LIT_ROOT_BITS, LENGTH_EXTRA, 257);
    r = build_tree(&u->tree, MAX_NODES_B, u->lengths + hlit, hdist);
    if (r < 0) return r;
    build_table(&u->tree, MAX_NODES_B, u->dist, DIST_TABLE_SIZE, DIST_ROOT_BITS, DIST_EXTRA, 0);
    return 0;
}

static inline void copy_match(uint8_t *out, int op, int len, int dist) {
    uint8_t *dst = out + op;
    const uint8_t *src = dst - dist;
    if (dist >= 16) {
        // As below in steps of 16; may write up to 15 bytes past the match.
        for (int i = 0; i < len; i += 16) memcpy(dst + i, src + i, 16);
    } else if (dist >= 8) {
        // Forward copy in steps no longer than the distance, so each step reads bytes already
        // written. May write up to 7 bytes past the match, which the next symbol overwrites.
        for (int i = 0; i < len; i += 8) memcpy(dst + i, src + i, 8);
    } else if (dist == 1) {
        memset(dst, *src, len);
    } else if (dist >= 4) {
        for (int i = 0; i < len; i += 4) memcpy(dst + i, src + i, 4);
    } else {
        for (int i = 0; i < len; i++) dst[i] = src[i];
    }
}

static int decode_fast(UNPACK_STATE *u, const uint32_t *lit, const uint32_t *dist) {
    uint64_t bits = u->bits;
    int nbits = u->nbits;
    int pos = u->pos;
    int op = u->op;
    const int count = u->count;
    const uint8_t *const in = u->in;
    uint8_t *const out = u->out;
    int result = 0;
    const int out_end = u->out_end;
    while (pos + 8 <= count && op < out_end) {
        // At least 56 bits at hand: enough for a length/distance pair with its extra bits.
        uint64_t w;
        memcpy(&w, in + pos, 8);
        bits |= w << nbits;
        pos += (63 - nbits) >> 3;
        nbits |= 56;

        uint32_t e = lookup(lit, LIT_ROOT_BITS, bits);
        if ((e & LITERAL_TEST) == 0) {
            // A literal, and up to two more from the bits at hand: each code takes at most 15
            // of the 56. Anything else goes round through the refill, which keeps its bits.
            bits >>= (e >> 16);
            nbits -= (int)(e >> 16);
            out[op++] = (uint8_t)e;
            e = lookup(lit, LIT_ROOT_BITS, bits);
            if ((e & LITERAL_TEST) != 0) continue;
            bits >>= (e >> 16);
            nbits -= (int)(e >> 16);
            out[op++] = (uint8_t)e;
            e = lookup(lit, LIT_ROOT_BITS, bits);
            if ((e & LITERAL_TEST) != 0) continue;
            bits >>= (e >> 16);
            nbits -= (int)(e >> 16);
            out[op++] = (uint8_t)e;
            continue;
        }
        // A code and its extra bits (none for an invalid entry or the end) go in one shift.
        int n = (int)((e >> 16) & 0xff);
        int x = (int)((e >> 12) & 15); // the entry carries the extra-bit count
        int extra = (int)((bits >> n) & ((1u << x) - 1));
        bits >>= n + x;
        nbits -= n + x;
        if ((e >> 24) == TAG_INVALID) {
            result = INFLATE_INVALID_CODE;
            break;
        }
        int code = (int)(e & SYMBOL_MASK);
        if (code == 256) {
            result = 1;
            break;
        }
        LIB_ASSERT(code >= 257 && code < MAX_NODES_A);
        if (code == 284 && extra == 31) {
            result = INFLATE_BAD_LENGTH_CODE;
            break;
        }
        const int len = LENGTH_BASE[code - 257] + extra;
        e = lookup(dist, DIST_ROOT_BITS, bits);
        n = (int)((e >> 16) & 0xff);
        x = (int)((e >> 12) & 15);
        extra = (int)((bits >> n) & ((1u << x) - 1));
        bits >>= n + x;
        nbits -= n + x;
        if ((e >> 24) == TAG_INVALID) {
            result = INFLATE_INVALID_CODE;
            break;
        }
        code = (int)(e & SYMBOL_MASK);
        LIB_ASSERT(code >= 0 && code < MAX_NODES_B);
        copy_match(out, op, len, DIST_BASE[code] + extra);
        op += len;
    }
    u->bits = bits;
    u->nbits = nbits;
    u->pos = pos;
    u->op = op;
    return result;
}

static int decode_block(UNPACK_STATE *u, const uint32_t *lit, const uint32_t *dist) {
    for (;;) {
        if (u->op >= u->out_end && flush_full(u) < 0) return INFLATE_WRITE_FAILED;
        const int r = decode_fast(u, lit, dist);
        if (r != 0) return r > 0 ? 0 : r;
        if (u->op >= u->out_end) continue;
        int code = decode(u, lit, LIT_ROOT_BITS);
        if (code < 256) {
            if (code < 0) return code;
            u->out[u->op++] = (uint8_t)code;
            continue;
        }
        if (code == 256) return 0;
        LIB_ASSERT(code >= 257 && code < MAX_NODES_A);
        int extra;
        if (get_bits(u, LENGTH_EXTRA[code - 257], &extra) < 0) return INFLATE_INPUT_ENDED;
        if (code == 284 && extra == 31) return INFLATE_BAD_LENGTH_CODE;
        const int len = LENGTH_BASE[code - 257] + extra;
        code = decode(u, dist, DIST_ROOT_BITS);
        if (code < 0) return code;
        LIB_ASSERT(code >= 0 && code < MAX_NODES_B);
        if (get_bits(u, DIST_EXTRA[code], &extra) < 0) return INFLATE_INPUT_ENDED;
        copy_match(u->out, u->op, len, DIST_BASE[code] + extra);
        u->op += len;
    }
}

static int inflate_blocks(UNPACK_STATE *u) {
    int final;
    do {
        int header;
        if (get_bits(u, 3, &header) < 0) return INFLATE_INPUT_ENDED;
        final = header & 1;
        int r = 0;
        switch (header >> 1) {
        case 0:
            r = copy_stored(u);
            break;
        case 1:
            r = decode_block(u, fixed_lit_table(), fixed_dist_table());
            break;
        case 2:
            r = read_dynamic_header(u);
            if (r == 0) r = decode_block(u, u->lit, u->dist);
            break;
        default:
            return INFLATE_BAD_BLOCK_TYPE;
        }
        if (r < 0) return r;
    } while (!final);
    return 0;
}

int inflate(void *context, INFLATE_READ read, INFLATE_WRITE write, INFLATE_REMAINDER *remainder) {
    // A few hundred KB: kept off the stack so that small thread stacks are safe. Only the
    // fields, the history and the code lengths need zeros; the buffers and tables are filled
    // before they are read, and clearing them all would cost a fifth of a short stream's time.
    UNPACK_STATE *u = (UNPACK_STATE *)allocate(sizeof(UNPACK_STATE));
    if (u == nullptr) return INFLATE_NO_MEMORY;
    memset(u, 0, offsetof(UNPACK_STATE, in));
    memset(u->out, 0, HISTORY);
    memset(u->lengths, 0, sizeof u->lengths);
    u->context = context;
    u->read = read;
    u->write = write;
    u->op = HISTORY;
    u->flushed = HISTORY;
    u->out_end = HISTORY + PIECE;
    int r = inflate_blocks(u);
    if (r == 0) {
        while (r == 0 && u->op >= u->out_end) r = flush_full(u);
        const int n = u->op - u->flushed;
        if (r == 0 && n > 0 && write(context, u->out + u->flushed, n) != n) r = -2;
    }
    if (r == 0 && remainder != nullptr) {
        const int skip = u->nbits & 7;
        const int start = u->pos - ((u->nbits - skip) >> 3);
        LIB_ASSERT(start >= 0);
        remainder->count = u->count - start;
        memcpy(remainder->bytes, u->in + start, remainder->count);
    }
    release(u);
    return r;
}
