// Memory block store: small value handles for variable-sized heap buffers, used by the
// binary tree store for its nodes and records.
#pragma once
#include <cstdint>

enum { KIND_NULL = 0, KIND_MEMORY = 2 };

struct BLOCK {
    uint8_t kind; // KIND_NULL or KIND_MEMORY; all-zero bits is a null handle
    uint8_t *data;
    int32_t size;
};

void block_clear(BLOCK *handle);
int block_is_null(const BLOCK *handle);
int block_create(BLOCK *handle, const void *source, int size);            // 0, -1, -3
int block_read(const BLOCK *handle, void *dest, int length, int *length_out); // 0, -2
int block_write(BLOCK *handle, const void *source, int size);             // 0, -3, -2
int block_destroy(BLOCK *handle);                                          // 0, -2
int block_size(const BLOCK *handle);
