// Deflate compressor, driver and match finder: reads the input into a 64 KB window, finds
// greedy matches through hash chains of bounded length and hands each block to the encoder.
#include "console/lib/check.h"
#include "console/lib/allocation.h"
#include "console/lib/deflate_internal.h"

#include <cstdlib>
#include <cstring>

static inline int hash3(const uint8_t *p) {
    return p[0] ^ ((p[1] ^ (p[2] << 3)) << 4);
}

// Length of the common prefix of a and b, at most max.
static inline int match_length(const uint8_t *a, const uint8_t *b, int max) {
    int n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) n++;
    return n;
}

// Enters the position with hash h as the newest entry of its chain, reusing the oldest ring
// entry: cutting the link that refers to it drops it (and nothing newer) from its chain.
static inline void insert_position(int16_t *slots, uint16_t *ref, int *ring, int h) {
    const int c = *ring;
    if (ref[c] != NO_REF) slots[ref[c]] = -1;
    const int old = slots[h];
    slots[HASH_SIZE + c] = (int16_t)old;
    if (old >= 0) ref[old] = (uint16_t)(HASH_SIZE + c);
    slots[h] = (int16_t)c;
    ref[c] = (uint16_t)h;
    *ring = c + 1 == RING_SIZE ? 0 : c + 1;
}

// Encodes the window positions from *pos up to limit (a last match may run on to fill). The
// state that changes per position is kept in locals: stores into the symbol buffer could
// otherwise alias it.
static void find_matches(PACK_STATE *s, int *pos_place, int limit, int fill, int *ring_place) {
    const uint8_t *const window = s->window;
    int16_t *const slots = s->slots;
    uint16_t *const ref = s->ref;
    uint8_t(&output)[sizeof(s->output)] = s->output;
    size_t output_i = s->output_i;
    int pos = *pos_place;
    int ring = *ring_place;
    while (pos < limit) {
        const uint8_t *cur = window + pos;
        const int max = fill - pos < MAX_MATCH ? fill - pos : MAX_MATCH;
        const int h = hash3(cur);
        int best_len = MIN_MATCH - 1;
        int best_dist = 0;
        if (max >= MIN_MATCH) {
            int cand = slots[h];
            for (int examined = 0; cand >= 0 && examined < MAX_CANDIDATES; examined++) {
                int dist = ring - cand;
                if (dist <= 0) dist += RING_SIZE;
                const uint8_t *m = cur - dist;
                if (m[best_len] == cur[best_len]) {
                    const int len = match_length(m, cur, max);
                    if (len > best_len) {
                        best_len = len;
                        best_dist = dist;
                        if (len >= max) break;
                    }
                }
                cand = slots[HASH_SIZE + cand];
            }
        }
        insert_position(slots, ref, &ring, h);
        uint32_t symbol;
        if (best_len >= MIN_MATCH) {
            symbol = PAIR_FLAG | (uint32_t)best_len << 16 | (uint32_t)(best_dist - 1);
            for (int q = pos + 1; q < pos + best_len; q++)
                insert_position(slots, ref, &ring, hash3(window + q));
            pos += best_len;
        } else {
            symbol = *cur;
            pos++;
        }
        LIB_ASSERT(output_i < sizeof(output));
        memcpy(output + output_i, &symbol, 4);
        output_i += 4;
    }
    s->output_i = output_i;
    *pos_place = pos;
    *ring_place = ring;
}

int deflate(void *context, DEFLATE_READ read, DEFLATE_WRITE write) {
    // About 0.45 MB, one heap block per call rather than locals, so that callers on threads
    // with small stacks are safe. The zero fill makes the bytes past the input defined.
    PACK_STATE *s = (PACK_STATE *)allocate_zeroed(1, sizeof(PACK_STATE));
    if (s == nullptr) return DEFLATE_NO_MEMORY;
    memset(s->slots, 0xff, sizeof(s->slots));
    memset(s->ref, 0xff, sizeof(s->ref));
    bits_init(&s->bits, context, write);

    int fill = HALF_WINDOW; // the lower half is (at first empty) history
    int pos = HALF_WINDOW;
    int ring = 0;
    int end_seen = 0;
    int result = 0;
    for (;;) {
        while (fill < WINDOW_SIZE && !end_seen) {
            const int max = WINDOW_SIZE - fill < HALF_WINDOW ? WINDOW_SIZE - fill : HALF_WINDOW;
            const int n = read(context, s->window + fill, max);
            if (n < 0 || n > max) {
                result = DEFLATE_READ_FAILED;
                break;
            }
            if (n == 0) end_seen = 1;
            fill += n;
        }
        if (result < 0) break;
        const int limit = fill < BLOCK_LIMIT ? fill : BLOCK_LIMIT;
        const int start = pos;
        find_matches(s, &pos, limit, fill, &ring);
        const int final = limit == fill;
        encode_block(s, start, pos, final);
        if (final) bits_flush(&s->bits);
        if (s->bits.failed) {
            result = DEFLATE_WRITE_FAILED;
            break;
        }
        if (final) break;
        memmove(s->window, s->window + HALF_WINDOW, HALF_WINDOW);
        fill -= HALF_WINDOW;
        pos -= HALF_WINDOW;
    }
    release(s);
    return result;
}
