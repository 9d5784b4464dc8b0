// Memory block store: heap buffers behind small value handles. A handle never changes size;
// callers replace a block to store a value of another length.
#include "console/lib/block.h"
#include "console/lib/allocation.h"

#include <cstdlib>
#include <cstring>

#include "console/lib/check.h"

void block_clear(BLOCK *handle) {
    handle->kind = KIND_NULL;
}

int block_is_null(const BLOCK *handle) {
    return handle->kind == KIND_NULL ? 1 : 0;
}

int block_create(BLOCK *handle, const void *source, int size) {
    if (size < 0) return -3;
    // allocate(0) may legitimately return a null pointer; ask for one byte so that a null result
    // always means out of memory.
    uint8_t *data = static_cast<uint8_t *>(allocate(size > 0 ? static_cast<size_t>(size) : 1));
    if (data == nullptr) return -1;
    if (size > 0) memcpy(data, source, static_cast<size_t>(size));
    handle->kind = KIND_MEMORY;
    handle->data = data;
    handle->size = size;
    return 0;
}

int block_read(const BLOCK *handle, void *dest, int length, int *length_out) {
    if (handle->kind != KIND_MEMORY) return -2;
    uint32_t n = static_cast<uint32_t>(handle->size);
    if (static_cast<uint32_t>(length) < n) n = static_cast<uint32_t>(length);
    if (n > 0) memcpy(dest, handle->data, n);
    *length_out = static_cast<int>(n);
    return 0;
}

int block_write(BLOCK *handle, const void *source, int size) {
    // The size check comes first on purpose: a mismatched size is reported as such even for a
    // null handle, whose size field is whatever zero-filled memory or a cleared block left.
    if (size != handle->size) return -3;
    if (handle->kind != KIND_MEMORY) return -2;
    if (size > 0) memcpy(handle->data, source, static_cast<size_t>(size));
    return 0;
}

int block_destroy(BLOCK *handle) {
    if (handle->kind != KIND_MEMORY) return -2;
    // Records may hold anything the compiler keeps; leave nothing behind in freed memory.
    if (handle->size > 0) memset(handle->data, 0, static_cast<size_t>(handle->size));
    release(handle->data);
    handle->kind = KIND_NULL;
    handle->data = nullptr;
    return 0;
}

int block_size(const BLOCK *handle) {
    LIB_ASSERT(handle->kind != KIND_NULL);
    return handle->size;
}
