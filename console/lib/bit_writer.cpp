// Bit output of the deflate compressor: packs bits into bytes from the least significant end
// and hands the bytes to the caller's write function 32768 at a time.
#include "console/lib/check.h"
#include "console/lib/byte_order.h"
#include "console/lib/deflate_internal.h"

#include <cstring>

void bits_init(PACK_BITS *b, void *context, DEFLATE_WRITE write) {
    b->context = context;
    b->write = write;
    b->acc = 0;
    b->nacc = 0;
    b->fill = 0;
    b->failed = 0;
}

static void write_buffer(PACK_BITS *b) {
    if (b->fill > 0 && !b->failed && b->write(b->context, b->buffer, b->fill) != b->fill)
        b->failed = 1;
    b->fill = 0;
}

// A full buffer is passed on when the next byte arrives (or at the end).
static inline void put_byte(PACK_BITS *b, uint8_t byte) {
    if (b->fill >= OUT_BUFFER_SIZE) write_buffer(b);
    b->buffer[b->fill++] = byte;
}

void put_bits(PACK_BITS *b, int code, int nb_bits) {
    LIB_ASSERT(nb_bits >= 1 && nb_bits <= 15);
    LIB_ASSERT(code >= 0 && code < (1 << nb_bits));
    b->acc |= (uint64_t)(uint32_t)code << b->nacc;
    b->nacc += nb_bits;
    if (b->nacc < 32) return;
    if (b->fill <= OUT_BUFFER_SIZE - 4) {
        store_le32(b->buffer + b->fill, (uint32_t)b->acc);
        b->fill += 4;
    } else {
        for (int i = 0; i < 4; i++) put_byte(b, (uint8_t)(b->acc >> (8 * i)));
    }
    b->acc >>= 32;
    b->nacc -= 32;
}

// Writes out the whole bytes pending and pads the partial one with zero bits.
static void align(PACK_BITS *b) {
    while (b->nacc > 0) {
        put_byte(b, (uint8_t)b->acc);
        b->acc >>= 8;
        b->nacc -= 8;
    }
    b->acc = 0;
    b->nacc = 0;
}

void put_raw(PACK_BITS *b, const uint8_t *bytes, int length) {
    LIB_ASSERT(length >= 0);
    align(b);
    while (length > 0) {
        if (b->fill >= OUT_BUFFER_SIZE) write_buffer(b);
        int n = OUT_BUFFER_SIZE - b->fill;
        if (n > length) n = length;
        memcpy(b->buffer + b->fill, bytes, n);
        b->fill += n;
        bytes += n;
        length -= n;
    }
}

void bits_flush(PACK_BITS *b) {
    align(b);
    write_buffer(b);
}
