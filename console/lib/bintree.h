// Binary tree store: variable-length records kept in key order in a height-balanced tree,
// ordered by a caller-supplied compare routine. The compiler keeps all its tables here.
#pragma once
#include <cstdint>
#include "console/lib/block.h"

constexpr uint32_t MAGIC_OPEN = 0x7403A0B3;
constexpr uint32_t MAGIC_VALID = 0x34A67246;

// compare(user data, key, key length, record, record length): <0, 0, >0 as key < = > record.
typedef int (*BTREE_COMPARE)(intptr_t user_data, const void *key, int key_length,
                             const void *record, int record_length);
// visit(user data, record, record length): 0 to continue the walk.
typedef int (*BTREE_VISIT)(intptr_t user_data, const void *record, int record_length);

struct BINARY_TREE {
    BLOCK root;
    uint32_t open;  // MAGIC_OPEN while open, 0 after closing
    uint32_t valid; // MAGIC_VALID while consistent
    intptr_t user_data;
    BTREE_COMPARE compare;
};

void open_btree(BINARY_TREE *btree, intptr_t user_data, BTREE_COMPARE compare);
void close_btree(BINARY_TREE *btree);
int insert_btree(BINARY_TREE *btree, const void *record, int record_length);
int retrieve_btree(BINARY_TREE *btree, void *buffer, int key_length, int buffer_size,
                   int *record_length, int retrieve_mode);
int update_btree(BINARY_TREE *btree, const void *record, int record_length);
int traverse_btree(BINARY_TREE *btree, BTREE_VISIT visit, int order);

// Height of the tree (0 when empty) after checking every stored balance against the real
// subtree heights; -5 when one disagrees, -4, -5, -6 as above. Used by consistency checks.
int height_btree(BINARY_TREE *btree);
