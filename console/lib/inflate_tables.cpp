// Decoding trees of the inflate decompressor: canonical codes inserted into a slot tree (whose
// failures define the decoder's error codes), and lookup tables that reproduce a bit-by-bit
// walk of that tree in one or two steps.
#include "console/lib/check.h"
#include "console/lib/inflate.h"
#include "console/lib/inflate_internal.h"

#include <cstring>

// Turns code lengths into a linked tree, then expands that tree into arrays indexed by upcoming
// stream bits. build_table reads the slots build_tree filled, so the tree must first have been
// built without error for the same n. From the root slot, fill_node recurses through the links;
// where the index bits run out, subtree_height sizes a subtable that is appended behind those
// already in the array. The fixed block's two codes take the same path once and stay in static
// storage.
int build_tree(UNPACK_TREE *tree, int n, const uint8_t *lengths, int count) {
    int bl_count[16] = {0};
    for (int s = 0; s < count; s++) bl_count[lengths[s]]++;
    // Length 0 marks an unused symbol; counting those would shift the first code of every length.
    bl_count[0] = 0;
    int next_code[16];
    int code = 0;
    for (int bits = 1; bits <= 15; bits++) {
        // The fixed literal code has 24 codes of 7 bits and 152 of 8, so 7-bit codes start at 0,
        // 8-bit ones at (0 + 24) << 1 = 48 and 9-bit ones at (48 + 152) << 1 = 400.
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    // All bytes 0xff make each int16_t link -1, so a tree can be reused without traces of the
    // previous code.
    memset(tree->link, 0xff, sizeof(tree->link[0]) * 2 * n);
    const int root = 2 * n - 1;
    int next_free = n;
    for (int s = 0; s < count; s++) {
        const int nb_bits = lengths[s];
        if (nb_bits == 0) continue;
        LIB_ASSERT(nb_bits >= 1 && nb_bits <= 15);
        const int c = next_code[nb_bits]++;
        if (s >= n) continue; // beyond the alphabet: counted, but no code
        int node = root;
        for (int i = nb_bits - 1; i >= 1; i--) {
            int16_t *slot = &tree->link[node][(c >> i) & 1];
            if (*slot == -1) {
                if (next_free >= root) return INFLATE_CODES_OVERSUBSCRIBED;
                *slot = (int16_t)next_free++;
            } else if (*slot < n) {
                return INFLATE_CODE_PREFIX_TAKEN;
            }
            node = *slot;
        }
        int16_t *slot = &tree->link[node][c & 1];
        if (*slot != -1) return INFLATE_CODE_PREFIX_TAKEN;
        *slot = (int16_t)s;
    }
    return 0;
}

struct TABLE_FILL {
    const UNPACK_TREE *tree;
    int n;
    uint32_t *table;
    int capacity;
    int used;
    int root_bits;
    const uint8_t *extra;
    int first_extra;
};

// Depth of the deepest leaf or missing link below node, counted from node.
static int subtree_height(const TABLE_FILL *f, int node) {
    int h = 1;
    for (int b = 0; b < 2; b++) {
        const int l = f->tree->link[node][b];
        if (l >= f->n) {
            const int sub = 1 + subtree_height(f, l);
            if (sub > h) h = sub;
        }
    }
    return h;
}

// Fills the entries below node (at depth, reached by the stream bits pat) of the table at base,
// which is indexed by the stream bits shift .. shift+bits-1.
static void fill_node(TABLE_FILL *f, int node, int depth, uint32_t pat, uint32_t *base, int shift,
                      int bits) {
    for (int b = 0; b < 2; b++) {
        const int l = f->tree->link[node][b];
        const int nd = depth + 1;
        // Codes arrive with their top bit first while the index takes the earliest stream bit as
        // bit 0, so the bit read at this depth lands at position depth.
        const uint32_t np = pat | ((uint32_t)b << depth);
        if (l < f->n) {
            uint32_t entry = (uint32_t)nd << 16;
            if (l < 0) {
                entry |= TAG_INVALID << 24;
            } else {
                entry |= (uint32_t)l;
                if (f->extra != nullptr && l >= f->first_extra)
                    entry |= (uint32_t)f->extra[l - f->first_extra] << 12;
            }
            // Index bits beyond the code can hold anything, so the entry is repeated for each
            // value of them: a 7-bit code in the 10-bit root table has step 128 and fills 8
            // entries.
            const int step = 1 << (nd - shift);
            for (int i = (int)(np >> shift); i < (1 << bits); i += step) base[i] = entry;
        } else if (nd == shift + bits) {
            // The subtable gets as many index bits as the deepest path below l, so no internal
            // node is left at its edge and subtables never nest.
            const int h = subtree_height(f, l);
            const int off = f->used;
            f->used += 1 << h;
            LIB_ASSERT(f->used <= f->capacity);
            base[np >> shift] =
                (uint32_t)off | ((uint32_t)f->root_bits << 16) | ((uint32_t)h << 24);
            fill_node(f, l, nd, np, f->table + off, nd, h);
        } else {
            fill_node(f, l, nd, np, base, shift, bits);
        }
    }
}

void build_table(const UNPACK_TREE *tree, int n, uint32_t *table, int capacity, int root_bits,
                 const uint8_t *extra, int first_extra) {
    TABLE_FILL f = {tree, n, table, capacity, 1 << root_bits, root_bits, extra, first_extra};
    fill_node(&f, 2 * n - 1, 0, 0, table, 0, root_bits);
}

struct FIXED_TABLES {
    uint32_t lit[LIT_TABLE_SIZE];
    uint32_t dist[DIST_TABLE_SIZE];
};

static const FIXED_TABLES *fixed_tables() {
    static const FIXED_TABLES *tables = [] {
        static FIXED_TABLES t;
        static UNPACK_TREE tree;
        uint8_t lengths[288];
        for (int s = 0; s < 288; s++) lengths[s] = fixed_lit_length(s);
        LIB_ASSERT(build_tree(&tree, MAX_NODES_A, lengths, 288) == 0);
        build_table(&tree, MAX_NODES_A, t.lit, LIT_TABLE_SIZE, LIT_ROOT_BITS, LENGTH_EXTRA, 257);
        // Thirty 5-bit codes leave 30 and 31 (1111x) unassigned: the missing link at depth 4
        // becomes 16 TAG_INVALID entries in the 8-bit root table.
        memset(lengths, 5, MAX_NODES_B);
        LIB_ASSERT(build_tree(&tree, MAX_NODES_B, lengths, MAX_NODES_B) == 0);
        build_table(&tree, MAX_NODES_B, t.dist, DIST_TABLE_SIZE, DIST_ROOT_BITS, DIST_EXTRA, 0);
        return &t;
    }();
    return tables;
}

const uint32_t *fixed_lit_table() {
    return fixed_tables()->lit;
}
const uint32_t *fixed_dist_table() {
    return fixed_tables()->dist;
}
