// Binary tree store: an AVL tree whose nodes and records each live in a block of the block
// store. Nodes are read into local copies, changed and written back, so a failing block
// operation in the middle of a rebalance marks the whole tree invalid rather than guessing.
#include "console/lib/bintree.h"
#include "console/lib/allocation.h"

#include <cstdlib>
#include <cstring>

#include "console/lib/check.h"

namespace {

struct NODE {
    BLOCK left;
    BLOCK right;
    BLOCK record;
    int16_t balance; // height(right) - height(left)
};

// Records handed to compare and visit routines are copies; most are short, so a stack buffer
// saves an allocation per comparison. Without memory for a long one the stored bytes
// themselves are handed out, read-only: a walk that frees what the records own must not stop
// when memory has run out.
struct RECORD_COPY {
    uint8_t local[256];
    uint8_t *bytes;
    int length;
    bool owned; // bytes is a heap copy
};

void release_record(RECORD_COPY *copy) {
    if (copy->owned) release(copy->bytes);
    copy->bytes = copy->local;
    copy->owned = false;
}

int copy_record(const BLOCK *record, RECORD_COPY *copy) {
    copy->bytes = copy->local;
    copy->length = 0;
    copy->owned = false;
    if (record->kind != KIND_MEMORY) return -4;
    int size = record->size;
    if (size < 0) return -4;
    if (static_cast<size_t>(size) > sizeof copy->local) {
        copy->bytes = static_cast<uint8_t *>(allocate(static_cast<size_t>(size)));
        copy->owned = copy->bytes != nullptr;
        if (!copy->owned) {
            copy->bytes = record->data;
            copy->length = size;
            return 0;
        }
    }
    int got = 0;
    if (block_read(record, copy->bytes, size, &got) != 0 || got != size) {
        release_record(copy);
        return -4;
    }
    copy->length = size;
    return 0;
}

int read_node(const BLOCK *handle, NODE *node) {
    int got = 0;
    if (block_read(handle, node, sizeof *node, &got) != 0 || got != static_cast<int>(sizeof *node))
        return -4;
    return 0;
}

int write_node(BLOCK *handle, const NODE *node) {
    return block_write(handle, node, sizeof *node) == 0 ? 0 : -5;
}

// Compares the key with the record of a node: <0, 0, >0, or sets *status on a read failure.
int compare_with(BINARY_TREE *btree, const void *key, int key_length, const NODE *node,
                 int *status) {
    RECORD_COPY copy;
    *status = copy_record(&node->record, &copy);
    if (*status != 0) return 0;
    int c = btree->compare(btree->user_data, key, key_length, copy.bytes, copy.length);
    release_record(&copy);
    return c;
}

int check_usable(BINARY_TREE *btree) {
    if (btree->open != MAGIC_OPEN) return -6;
    if (btree->valid != MAGIC_VALID) return -5;
    return 0;
}

// Marks the tree invalid when a status says a change was left half done.
int fail(BINARY_TREE *btree, int status) {
    if (status == -5) btree->valid = 0;
    return status;
}

// Rebalances the subtree whose root *link (read into *a) leans two levels to one side
// (a->balance is -2 or +2). Every block is read before any is written, so a read failure
// leaves the subtree as it was; the caller still reports -5 because the insertion below has
// already happened. On success *link names the new subtree root and all changed nodes are
// written.
int rotate(BLOCK *link, NODE *a) {
    int side = a->balance < 0 ? -1 : +1; // the heavy side
    BLOCK a_handle = *link;
    BLOCK b_handle = side < 0 ? a->left : a->right;
    NODE b;
    if (read_node(&b_handle, &b) != 0) return -5;

    if (b.balance == side) {
        // Single rotation: b rises, a becomes its child on the light side.
        if (side < 0) {
            a->left = b.right;
            b.right = a_handle;
        } else {
            a->right = b.left;
            b.left = a_handle;
        }
        a->balance = 0;
        b.balance = 0;
        if (write_node(&a_handle, a) != 0 || write_node(&b_handle, &b) != 0) return -5;
        *link = b_handle;
        return 0;
    }

    // Double rotation: the inner grandchild c rises above both.
    BLOCK c_handle = side < 0 ? b.right : b.left;
    NODE c;
    if (read_node(&c_handle, &c) != 0) return -5;
    if (side < 0) {
        b.right = c.left;
        a->left = c.right;
        c.left = b_handle;
        c.right = a_handle;
        a->balance = c.balance == -1 ? 1 : 0;
        b.balance = c.balance == 1 ? -1 : 0;
    } else {
        b.left = c.right;
        a->right = c.left;
        c.right = b_handle;
        c.left = a_handle;
        a->balance = c.balance == 1 ? -1 : 0;
        b.balance = c.balance == -1 ? 1 : 0;
    }
    c.balance = 0;
    if (write_node(&a_handle, a) != 0 || write_node(&b_handle, &b) != 0 ||
        write_node(&c_handle, &c) != 0)
        return -5;
    *link = c_handle;
    return 0;
}

// Inserts below *link; *grown tells the caller that the subtree became one level taller.
int insert_below(BINARY_TREE *btree, BLOCK *link, const void *record, int length, bool *grown) {
    if (block_is_null(link)) {
        NODE node;
        memset(&node, 0, sizeof node);
        if (block_create(&node.record, record, length) != 0) return -3;
        BLOCK handle;
        if (block_create(&handle, &node, sizeof node) != 0) {
            block_destroy(&node.record);
            return -3;
        }
        *link = handle;
        *grown = true;
        return 0;
    }

    NODE node;
    if (read_node(link, &node) != 0) return -4;
    int status = 0;
    int c = compare_with(btree, record, length, &node, &status);
    if (status != 0) return status;
    if (c == 0) return -2;

    BLOCK *child = c < 0 ? &node.left : &node.right;
    BLOCK before = *child;
    status = insert_below(btree, child, record, length, grown);
    if (status != 0) return status;

    bool relinked = memcmp(&before, child, sizeof before) != 0;
    if (!*grown) {
        if (relinked && write_node(link, &node) != 0) return -5;
        return 0;
    }
    node.balance = static_cast<int16_t>(node.balance + (c < 0 ? -1 : 1));
    if (node.balance == 0) {
        *grown = false;
    } else if (node.balance == -2 || node.balance == 2) {
        *grown = false;
        return rotate(link, &node);
    }
    return write_node(link, &node);
}

// Node blocks never move while records are replaced, so a copy of a handle names the same
// node as the link it came from.
int update_below(BINARY_TREE *btree, BLOCK link, const void *record, int length) {
    while (!block_is_null(&link)) {
        NODE node;
        if (read_node(&link, &node) != 0) return -4;
        int status = 0;
        int c = compare_with(btree, record, length, &node, &status);
        if (status != 0) return status;
        if (c != 0) {
            link = c < 0 ? node.left : node.right;
            continue;
        }
        if (length == node.record.size && node.record.kind == KIND_MEMORY)
            return block_write(&node.record, record, length) == 0 ? 0 : -5;
        BLOCK fresh;
        if (block_create(&fresh, record, length) != 0) return -3;
        if (block_destroy(&node.record) != 0) {
            block_destroy(&fresh);
            return -5;
        }
        node.record = fresh;
        return write_node(&link, &node);
    }
    return -1;
}

int traverse_below(BINARY_TREE *btree, const BLOCK *link, BTREE_VISIT visit, int order) {
    if (block_is_null(link)) return 0;
    NODE node;
    if (read_node(link, &node) != 0) return -4;
    const BLOCK *first = order > 0 ? &node.left : &node.right;
    const BLOCK *second = order > 0 ? &node.right : &node.left;
    int status = traverse_below(btree, first, visit, order);
    if (status != 0) return status;
    RECORD_COPY copy;
    status = copy_record(&node.record, &copy);
    if (status != 0) return status;
    int stop = visit(btree->user_data, copy.bytes, copy.length);
    release_record(&copy);
    if (stop != 0) return -8;
    return traverse_below(btree, second, visit, order);
}

// Destroys children before their parent so that a failure never strands a reachable node.
int destroy_below(BLOCK *link) {
    if (block_is_null(link)) return 0;
    NODE node;
    if (read_node(link, &node) != 0) return -5;
    if (destroy_below(&node.left) != 0 || destroy_below(&node.right) != 0) return -5;
    if (block_destroy(&node.record) != 0 || block_destroy(link) != 0) return -5;
    return 0;
}

// Height of the subtree, or -5 when a stored balance disagrees with the real heights.
int measure_below(const BLOCK *link) {
    if (block_is_null(link)) return 0;
    NODE node;
    if (read_node(link, &node) != 0) return -4;
    int left = measure_below(&node.left);
    if (left < 0) return left;
    int right = measure_below(&node.right);
    if (right < 0) return right;
    if (node.balance != right - left) return -5;
    return 1 + (left > right ? left : right);
}

} // namespace

void open_btree(BINARY_TREE *btree, intptr_t user_data, BTREE_COMPARE compare) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    memset(&btree->root, 0, sizeof btree->root);
    btree->open = MAGIC_OPEN;
    btree->valid = MAGIC_VALID;
    btree->user_data = user_data;
    btree->compare = compare;
}

void close_btree(BINARY_TREE *btree) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    LIB_ASSERT(btree->open == MAGIC_OPEN);
    if (btree->valid == MAGIC_VALID) {
        if (destroy_below(&btree->root) != 0)
            btree->valid = 0;
        else
            memset(&btree->root, 0, sizeof btree->root);
    }
    btree->open = 0;
}

int insert_btree(BINARY_TREE *btree, const void *record, int record_length) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    int status = check_usable(btree);
    if (status != 0) return status;
    bool grown = false;
    return fail(btree, insert_below(btree, &btree->root, record, record_length, &grown));
}

int retrieve_btree(BINARY_TREE *btree, void *buffer, int key_length, int buffer_size,
                   int *record_length, int retrieve_mode) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    LIB_ASSERT(retrieve_mode >= 0 && retrieve_mode <= 6);
    int status = check_usable(btree);
    if (status != 0) return status;

    BLOCK link = btree->root;
    BLOCK candidate;
    bool have = false;
    while (!block_is_null(&link)) {
        NODE node;
        if (read_node(&link, &node) != 0) return -4;
        if (retrieve_mode == 0 || retrieve_mode == 5) {
            candidate = node.record;
            have = true;
            link = retrieve_mode == 0 ? node.left : node.right;
            continue;
        }
        int c = compare_with(btree, buffer, key_length, &node, &status);
        if (status != 0) return status;
        if (c < 0) {
            if (retrieve_mode == 4 || retrieve_mode == 6) {
                candidate = node.record;
                have = true;
            }
            link = node.left;
        } else if (c > 0) {
            if (retrieve_mode == 1 || retrieve_mode == 3) {
                candidate = node.record;
                have = true;
            }
            link = node.right;
        } else if (retrieve_mode == 1) {
            link = node.left;
        } else if (retrieve_mode == 4) {
            link = node.right;
        } else {
            candidate = node.record;
            have = true;
            break;
        }
    }
    if (!have) return -1;
    if (candidate.kind != KIND_MEMORY) return -4;
    if (candidate.size > buffer_size) return -7;
    int got = 0;
    if (block_read(&candidate, buffer, buffer_size, &got) != 0) return -4;
    *record_length = got;
    return 0;
}

int update_btree(BINARY_TREE *btree, const void *record, int record_length) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    int status = check_usable(btree);
    if (status != 0) return status;
    return fail(btree, update_below(btree, btree->root, record, record_length));
}

int traverse_btree(BINARY_TREE *btree, BTREE_VISIT visit, int order) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    LIB_ASSERT(order == -1 || order == +1);
    int status = check_usable(btree);
    if (status != 0) return status;
    return traverse_below(btree, &btree->root, visit, order);
}

int height_btree(BINARY_TREE *btree) {
    LIB_ASSERT(btree != (BINARY_TREE *)0);
    int status = check_usable(btree);
    if (status != 0) return status;
    return measure_below(&btree->root);
}
