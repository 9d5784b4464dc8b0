// Huffman code construction of the deflate compressor: code lengths limited to a maximum
// depth, built the same way every time so that the compressed size is reproducible.
#include "console/lib/check.h"
#include "console/lib/deflate_internal.h"

#include <cstring>

constexpr int MAX_SYMBOLS = LIT_SYMBOLS;

// Max-heap sift-down over heap[1..size], ordered by frequency only.
static void sift_down(int *heap, const uint32_t *freq, int k, int size) {
    while (2 * k <= size) {
        int j = 2 * k;
        if (j < size && freq[heap[j]] < freq[heap[j + 1]]) j++;
        if (!(freq[heap[k]] < freq[heap[j]])) break;
        const int t = heap[k];
        heap[k] = heap[j];
        heap[j] = t;
        k = j;
    }
}

// sorted[0..n-1]: the symbols by ascending frequency, in heapsort order among equals.
static void sort_by_frequency(const uint32_t *freq, int n, int *sorted) {
    int heap[MAX_SYMBOLS + 1];
    for (int i = 1; i <= n; i++) heap[i] = i - 1;
    for (int k = n / 2; k >= 1; k--) sift_down(heap, freq, k, n);
    for (int size = n; size > 1;) {
        const int t = heap[1];
        heap[1] = heap[size];
        heap[size] = t;
        size--;
        sift_down(heap, freq, 1, size);
    }
    memcpy(sorted, heap + 1, n * sizeof(int));
}

void build_code_lengths(const uint32_t *freq, int n, int max_code_bits, uint8_t *lengths) {
    LIB_ASSERT(max_code_bits >= 1 && max_code_bits <= MAX_CODE_BITS);
    LIB_ASSERT(n >= 2 && n <= MAX_SYMBOLS);
    int sorted[MAX_SYMBOLS];
    sort_by_frequency(freq, n, sorted);
    memset(lengths, 0, n);

    // The tree holds the symbols with a frequency, but never fewer than two.
    int first = 0;
    while (first < n && freq[sorted[first]] == 0) first++;
    if (n - first < 2) first = n - 2;
    const int leaves = n - first;

    // Nodes 0..leaves-1 are the leaves in sorted order, internal nodes follow.
    uint32_t weight[2 * MAX_SYMBOLS];
    int child[2 * MAX_SYMBOLS][2];
    int depth[2 * MAX_SYMBOLS];
    int list[MAX_SYMBOLS]; // entries still to merge, by ascending weight
    for (int i = 0; i < leaves; i++) {
        weight[i] = freq[sorted[first + i]];
        list[i] = i;
    }
    int entries = leaves;
    int nodes = leaves;
    while (entries > 1) {
        const int node = nodes++;
        child[node][0] = list[0];
        child[node][1] = list[1];
        weight[node] = weight[list[0]] + weight[list[1]];
        entries -= 2;
        memmove(list, list + 2, entries * sizeof(int));
        // After all entries of strictly smaller weight, before those of equal weight.
        int at = 0;
        while (at < entries && weight[list[at]] < weight[node]) at++;
        memmove(list + at + 1, list + at, (entries - at) * sizeof(int));
        list[at] = node;
        entries++;
    }
    depth[nodes - 1] = 0;
    int deepest = 0;
    for (int node = nodes - 1; node >= leaves; node--) {
        for (int c = 0; c < 2; c++) {
            depth[child[node][c]] = depth[node] + 1;
            if (depth[node] + 1 > deepest) deepest = depth[node] + 1;
        }
    }

    if (deepest <= max_code_bits) {
        for (int i = 0; i < leaves; i++) lengths[sorted[first + i]] = (uint8_t)depth[i];
        return;
    }

    // Too deep: fold the levels below the limit into it, then split shallower leaves until
    // every symbol has a slot again; the code stays complete throughout.
    int bl_count[2 * MAX_SYMBOLS] = {0};
    for (int i = 0; i < leaves; i++) bl_count[depth[i]]++;
    int overflow = 0;
    for (int high_code_len = deepest; high_code_len > max_code_bits; high_code_len--) {
        int *count = bl_count;
        LIB_ASSERT((count[high_code_len] & 1) == 0);
        count[high_code_len - 1] += count[high_code_len] / 2;
        overflow += count[high_code_len] / 2;
        count[high_code_len] = 0;
    }
    int lev = max_code_bits - 1;
    for (int i = 0; i < overflow; i++) {
        while (bl_count[lev] == 0) {
            lev--;
            LIB_ASSERT(lev >= 1);
        }
        bl_count[lev]--;
        bl_count[lev + 1] += 2;
        if (lev < max_code_bits - 1) lev++;
    }
    int len = max_code_bits;
    for (int i = first; i < n; i++) {
        const int sym = sorted[i];
        if (freq[sym] == 0) continue;
        while (bl_count[len] == 0) len--;
        lengths[sym] = (uint8_t)len;
        bl_count[len]--;
    }
}

void canonical_codes(const uint8_t *lengths, int n, uint16_t *codes) {
    int bl_count[MAX_CODE_BITS + 1] = {0};
    for (int s = 0; s < n; s++) bl_count[lengths[s]]++;
    bl_count[0] = 0;
    int next_code[MAX_CODE_BITS + 1];
    int code = 0;
    for (int bits = 1; bits <= MAX_CODE_BITS; bits++) {
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    for (int s = 0; s < n; s++) codes[s] = lengths[s] ? (uint16_t)next_code[lengths[s]]++ : 0;
}
