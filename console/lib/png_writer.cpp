// PNG writer: an 8-bit truecolour picture, unfiltered scanlines compressed by the library's
// deflate into one zlib stream (IDAT), with the chunks' CRC-32 and the stream's Adler-32.
#include "console/lib/png_writer.h"
#include "console/lib/adler32.h"
#include "console/lib/byte_order.h"
#include "console/lib/crc.h"
#include "console/lib/deflate.h"
#include "console/lib/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Packs the whole picture in memory and opens the file only when the zlib stream is complete, so a
// failed compression creates no file. write_png passes one PNG_STREAM to deflate, which pulls
// filtered bytes through read_scanlines and pushes its output through write_compressed into the
// growing buffer. The checksum accumulates as scanlines are read, so the trailer can be appended
// only after deflate returns. A failed allocation sets a flag that stays set, which lets write_png
// ignore the results of its own appends and test once before opening.
struct BYTES {
    uint8_t *data;
    size_t count, capacity;
    int failed;
};

int append(BYTES *b, const uint8_t *bytes, size_t n) {
    if (b->count + n > b->capacity) {
        size_t c = b->capacity ? b->capacity * 2 : 65536;
        while (c < b->count + n) c *= 2;
        // The result goes into d first because a failed realloc leaves the old block allocated,
        // and write_png still has to free it.
        uint8_t *d = (uint8_t *)realloc(b->data, c);
        if (!d) {
            b->failed = 1;
            return -1;
        }
        b->data = d;
        b->capacity = c;
    }
    memcpy(b->data + b->count, bytes, n);
    b->count += n;
    return 0;
}

// The compressor's one context: the filtered scanlines it reads (filter byte 0, then red,
// green, blue) and the bytes it writes.
struct PNG_STREAM {
    const uint8_t *pixels;
    int width, height;
    int row, column; // position in the filtered stream: column 0 is the filter byte
    uint32_t adler;
    BYTES out;
};

int read_scanlines(void *context, uint8_t *buffer, int maximum) {
    PNG_STREAM *s = (PNG_STREAM *)context;
    int n = 0;
    const int line = 1 + s->width * 3;
    while (n < maximum && s->row < s->height) {
        if (s->column == 0) {
            buffer[n++] = 0;
        } else {
            // Column 5 gives i = 1 and c = 1, the green of the second pixel; c stays below 3, so
            // the fourth byte of a pixel is never read.
            int i = (s->column - 1) / 3, c = (s->column - 1) % 3;
            buffer[n++] = s->pixels[((size_t)s->row * s->width + i) * 4 + c];
        }
        // The position lives in the context, so a buffer may end in the middle of a pixel and the
        // next call resumes there.
        if (++s->column == line) {
            s->column = 0;
            s->row++;
        }
    }
    adler32(&s->adler, buffer, n);
    return n;
}

int write_compressed(void *context, const uint8_t *bytes, int count) {
    return append(&((PNG_STREAM *)context)->out, bytes, (size_t)count) == 0 ? count : 0;
}

int write_chunk(FILE *f, const char *type, const uint8_t *data, size_t n) {
    uint8_t head[8], tail[4];
    store_be32(head, (uint32_t)n);
    memcpy(head + 4, type, 4);
    // The CRC covers the type and the data but not the length field, so it starts at head + 4.
    uint32_t crc = crc_update(0, head + 4, 4);
    if (n) crc = crc_update(crc, data, (int)n);
    store_be32(tail, crc);
    return fwrite(head, 1, 8, f) == 8 && (n == 0 || fwrite(data, 1, n, f) == n) &&
                   fwrite(tail, 1, 4, f) == 4
               ? 0
               : -1;
}

} // namespace

int write_png(const char *path, const uint8_t *pixels, int width, int height) {
    PNG_STREAM s = {pixels, width, height, 0, 0, 1, {nullptr, 0, 0, 0}};
    BYTES &z = s.out;
    const uint8_t zlib_header[2] = {0x78, 0x01};
    append(&z, zlib_header, 2);
    int r = deflate(&s, read_scanlines, write_compressed);
    uint8_t trailer[4];
    store_be32(trailer, s.adler);
    append(&z, trailer, 4);
    int result = -1;
    OUTPUT_FILE output;
    if (r != 0 || z.failed) errno = ENOMEM;
    FILE *f = r == 0 && !z.failed ? open_output_file(&output, path) : nullptr;
    if (f) {
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t header[13];
        store_be32(header, (uint32_t)width);
        store_be32(header + 4, (uint32_t)height);
        header[8] = 8;  // bits per sample
        header[9] = 2;  // truecolour
        header[10] = 0; // deflate
        header[11] = 0; // adaptive filtering
        header[12] = 0; // no interlace
        result = fwrite(signature, 1, 8, f) == 8 && write_chunk(f, "IHDR", header, 13) == 0 &&
                         write_chunk(f, "IDAT", z.data, z.count) == 0 &&
                         write_chunk(f, "IEND", nullptr, 0) == 0
                     ? 0
                     : -1;
        // A picture that could not be written whole leaves the earlier file as it was.
        if (close_output_file(&output, result == 0) != 0) result = -1;
    }
    int error = errno;
    free(z.data);
    errno = error;
    return result;
}
