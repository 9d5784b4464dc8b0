// The one place where the compiler, the loader, the picture reader and its decoders, the
// converters and the support library take memory: heap blocks and zero pages from the system.
// A test can make chosen allocations fail, to check that every caller survives running out.
#pragma once
#include <cstddef>
#include <cstdint>

// Heap blocks, as malloc, calloc, realloc and free (a null result means no memory; a size of
// 0 still gives a block). reallocate leaves the old block as it was when it fails.
void *allocate(size_t size);
void *allocate_zeroed(size_t count, size_t size);
void *reallocate(void *block, size_t size);
void release(void *block);

// A heap block for a large picture that is read and written a few rows at a time: in 2 MB
// pages where the kernel grants them (in small pages every row touched is a page walk of its
// own). A heap block like the others (release or free); blocks under 1 MB are ordinary ones.
void *allocate_picture(size_t size);

// Zero-filled pages straight from the system, touched only where used: null when they cannot
// be had. release_pages takes the same size.
void *allocate_pages(size_t size);
void release_pages(void *pages, size_t size);

// Test control. Allocations are counted from 1 from the last call on; the first-th and, when
// persistent, every later one fails. first 0 fails none.
void fail_allocations(int64_t first, bool persistent);
// Allocations asked for since the last fail_allocations, and how many of them failed.
int64_t allocations_made();
int64_t allocations_failed();
