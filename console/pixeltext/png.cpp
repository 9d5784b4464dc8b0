// PNG decoder: every colour type and bit depth, interlaced or not. Chunk CRCs and the zlib
// Adler-32 are checked; the image data is inflated by the support library and unfiltered row by
// row in place, straight into the caller's buffer when the first read asks for the whole picture.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"
#include "console/lib/crc.h"
#include "console/lib/adler32.h"
#include "console/lib/inflate.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These codes lie below PICTURE_BAD_STREAM, so open_picture remembers the first of them and still
// tries the remaining decoders. Their words stand in FAILURE_TEXTS in picture.cpp; a code added
// here without a line there is reported as "error" and its number.
enum {
    PNG_BAD_IHDR = -12,
    PNG_BAD_SIZE = -13,
    PNG_BAD_CRC = -14,
    PNG_CHUNK_TOO_LONG = -15,
    PNG_BAD_PLTE = -16,
    PNG_NO_PALETTE = -17,
    PNG_BAD_TRNS = -18,
    PNG_BAD_BKGD_LENGTH = -19,
    PNG_BAD_BKGD_INDEX = -20,
    PNG_PLTE_ORDER = -21,
    PNG_NOT_DEFLATE = -22,
    PNG_BAD_ADLER = -23,
    PNG_DATA_MISSING = -24,
    PNG_TOO_MUCH_DATA = -25,
    PNG_CORRUPT_DATA = -26,
    PNG_ENDS_IN_ROW = -27,
    PNG_ENDS_EARLY = -28,
    PNG_BAD_ZLIB_CHECK = -29,
    PNG_DATA_AFTER_TRAILER = -30,
};

// 256 MiB: together with the 8 head bytes this stays below the limit of picture_alloc, and length
// + 4 fits the int that crc_update is given.
const uint32_t MAX_CHUNK_LENGTH = 0x10000000;
// The largest picture takes 8191 * 8191 * 4 = 268369924 bytes, which picture_alloc still grants.
const int MAX_SIZE = 8191;

// Entries 0 to 6 are the seven interlace passes, entry 7 is the whole picture of a file that is
// not interlaced. Pass 1, for example, holds columns 4, 12, 20 and so on of rows 0, 8, 16 and so
// on.
const int FIRST_ROW[8] = {0, 0, 4, 0, 2, 0, 1, 0};
const int FIRST_COLUMN[8] = {0, 4, 0, 2, 0, 1, 0, 0};
const int ROW_STEP[8] = {8, 8, 8, 4, 4, 2, 2, 1};
const int COLUMN_STEP[8] = {8, 8, 4, 4, 2, 2, 1, 1};

struct PNG_STREAM {
    // Must stay the first member: the operations get a PICTURE_STREAM pointer and cast it to
    // PNG_STREAM.
    PICTURE_STREAM common;
    uint8_t depth, colour_type, interlace;
    int samples;
    // file_position counts the bytes read so far, so that read_chunk can compare a chunk's length
    // with what is left of the file.
    off_t file_size, file_position;
    // current chunk: 8 + length bytes (length, type, data)
    uint8_t *chunk;
    // chunk_position and chunk_end are offsets into chunk and enclose the data not yet consumed;
    // when they are equal the next chunk is due.
    size_t chunk_capacity, chunk_position, chunk_end;
    uint8_t palette[256][3];
    int palette_count;
    uint8_t has_palette;
    uint8_t *palette_alpha; // 256 entries, 255 where tRNS gives none
    uint8_t has_transparent;
    // Kept as stored in the file, at its own depth, because samples are compared with it before
    // they are scaled.
    uint16_t transparent[3];
    // 8-bit red, green, blue written under fully transparent pixels; black when the file has no
    // bKGD chunk, since the record starts zero-filled.
    uint8_t background[3];
    uint8_t data_ended, decoded;
    int decode_error;
    int reader_error; // a failure met by the image data reader, reported instead of inflate's
    int bytes_per_pixel;
    size_t total_bytes;
    uint8_t *picture;
    // 1 when picture was allocated here and free_png must release it; 0 when it points to the
    // caller's buffer.
    uint8_t own_picture;
    size_t delivered;
    // The row being gathered and the row above it, unfiltered; the two swap after each row.
    uint8_t *row_buffer;
    // row_fill counts the gathered bytes of the current row, its filter byte included.
    size_t row_buffer_size, row_fill;
    uint8_t *previous_row;
    // row is a row of the whole picture, not of the pass: it starts at FIRST_ROW and advances by
    // ROW_STEP.
    int pass, last_pass, row;
    size_t row_size;
    uint8_t passes_done;
    uint32_t adler;
};

int png_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int png_info(PICTURE_STREAM *stream, PICTURE_INFO *info);
int png_option(PICTURE_STREAM *stream, const uint8_t *option);
int png_close(PICTURE_STREAM **handle);

// The null next operation makes next_picture answer 1, no further picture.
const PICTURE_OPERATIONS PNG_OPERATIONS = {
    picture_common_size, png_read, nullptr, png_info, png_option, nullptr, png_close,
};

// Also runs on a stream whose opening failed half way: file is -1 until the file is open, and
// own_picture is 0 until a picture has been allocated.
void free_png(PNG_STREAM *png) {
    if (png->common.file >= 0) close(png->common.file);
    release(png->chunk);
    release(png->palette_alpha);
    if (png->own_picture) release(png->picture);
    release(png->row_buffer);
    release(png->previous_row);
    release(png);
}

// A short read counts as a failure just like a read error, but the bytes it did get still advance
// file_position.
int read_exact(PNG_STREAM *png, void *buffer, size_t count) {
    long got = picture_read_file(png->common.file, buffer, count);
    if (got > 0) png->file_position += got;
    return got == long(count) ? 0 : PICTURE_CANNOT_READ;
}

// Reads the next chunk into the chunk buffer and checks its CRC.
int read_chunk(PNG_STREAM *png) {
    uint8_t head[8];
    int result = read_exact(png, head, 8);
    if (result) return result;
    uint32_t length = load_be32(head);
    if (length > MAX_CHUNK_LENGTH) return PNG_CHUNK_TOO_LONG;
    // A length beyond the end of the file cannot be read; no need to allocate for it.
    if (off_t(length) + 4 > png->file_size - png->file_position) return PICTURE_CANNOT_READ;
    // The buffer grows to the longest chunk met and is reused for shorter ones. The old content is
    // not needed, so it is released first rather than copied.
    if (png->chunk_capacity < 8 + size_t(length)) {
        release(png->chunk);
        png->chunk = static_cast<uint8_t *>(picture_alloc(8 + size_t(length)));
        // A failed allocation leaves capacity 0, so a null buffer is not taken for one that is
        // large enough.
        png->chunk_capacity = png->chunk ? 8 + size_t(length) : 0;
        if (!png->chunk) return PICTURE_NO_MEMORY;
    }
    // The head is kept in front of the data because the CRC covers the type as well: for IHDR with
    // its 13 data bytes it runs over 17 bytes from offset 4.
    memcpy(png->chunk, head, 8);
    uint8_t stored[4];
    if ((result = read_exact(png, png->chunk + 8, length))) return result;
    if ((result = read_exact(png, stored, 4))) return result;
    if (crc_update(0, png->chunk + 4, int(length + 4)) != load_be32(stored)) {
        // The type in the buffer has no terminating zero; the precision of 4 ends it.
        picture_note_reason("CRC mismatch in %.4s", reinterpret_cast<const char *>(png->chunk + 4));
        return PNG_BAD_CRC;
    }
    png->chunk_position = 8;
    png->chunk_end = 8 + size_t(length);
    return 0;
}

bool chunk_is(const PNG_STREAM *png, const char *type) {
    return memcmp(png->chunk + 4, type, 4) == 0;
}

// The image data reader: bytes of consecutive IDAT chunks; fewer than asked only at their end.
int read_image_data(PNG_STREAM *png, uint8_t *buffer, int maximum) {
    // The compressed stream may be cut into IDAT chunks at any byte, so one request can span
    // several of them. The first IDAT is already in the chunk buffer when this is first called.
    int done = 0;
    while (done < maximum) {
        if (png->chunk_position < png->chunk_end) {
            size_t n = png->chunk_end - png->chunk_position;
            if (n > size_t(maximum - done)) n = size_t(maximum - done);
            memcpy(buffer + done, png->chunk + png->chunk_position, n);
            png->chunk_position += n;
            done += int(n);
            continue;
        }
        // Both states last: after IEND or a failure no further chunk is read, however often
        // inflate asks.
        if (png->data_ended || png->reader_error) break;
        int result = read_chunk(png);
        if (result) {
            // The byte count cannot tell a failure from the end of the data, so the code is kept
            // here for decode_picture and open_png to look up.
            png->reader_error = result;
            break;
        }
        if (chunk_is(png, "IEND")) {
            png->data_ended = 1;
        } else if (!chunk_is(png, "IDAT")) {
            png->chunk_position = png->chunk_end; // another chunk between the image data
        }
    }
    return done;
}

int inflate_read(void *context, uint8_t *buffer, int maximum) {
    return read_image_data(static_cast<PNG_STREAM *>(context), buffer, maximum);
}

// Bytes of one row of the pass, filter byte included, with pixels and bits rounded up. Width 10 in
// pass 3 (columns 2 and 6) gives (10 - 2 + 3) / 4 = 2 pixels; at 1 bit each the row takes 1 + (2 +
// 7) / 8 = 2 bytes.
size_t pass_row_size(const PNG_STREAM *png, int pass) {
    int width = png->common.width;
    size_t pass_width =
        size_t((width - FIRST_COLUMN[pass] + COLUMN_STEP[pass] - 1) / COLUMN_STEP[pass]);
    return 1 + (size_t(png->depth) * size_t(png->samples) * pass_width + 7) / 8;
}

// A pass without pixels has no bytes in the data, not even filter bytes, so it must be skipped. A
// picture 4 pixels wide has nothing in pass 1, which starts at column 4.
bool pass_has_pixels(const PNG_STREAM *png, int pass) {
    return FIRST_COLUMN[pass] < png->common.width && FIRST_ROW[pass] < png->common.height;
}

// Moves to the first pass from `pass` on that holds pixels; none left ends the passes.
void begin_pass(PNG_STREAM *png, int pass) {
    while (pass <= png->last_pass && !pass_has_pixels(png, pass)) pass++;
    if (pass > png->last_pass) {
        // row_size keeps its last value, so inflate_write can go on gathering surplus data and
        // notice it.
        png->passes_done = 1;
        return;
    }
    png->pass = pass;
    png->row = FIRST_ROW[pass];
    png->row_size = pass_row_size(png, pass);
    // The first row of each pass is filtered against a row of zeros; without this it would be
    // added to the last row of the pass before.
    memset(png->previous_row, 0, png->row_size);
}

// The filters that look left, for pixels of BPP bytes, from the second pixel on: the bytes to
// the left (and, for Paeth, above left) are carried in locals rather than read back from the
// row, so that a byte's sum does not wait on the store of the byte before it.
template <int BPP> void sub_rest(uint8_t *__restrict x, size_t n) {
    // The first pixel has nothing to its left and stays as stored. Sums wrap at 256: with one byte
    // per pixel 10, 5, 250 becomes 10, 15, 9.
    uint8_t a[BPP];
    for (int k = 0; k < BPP; k++) a[k] = x[k];
    for (size_t i = BPP; i + BPP <= n; i += BPP)
        for (int k = 0; k < BPP; k++) a[k] = x[i + k] = uint8_t(x[i + k] + a[k]);
}

// Adds the mean of left and above, rounded down. The sum of the two is taken in int and so keeps
// its ninth bit. The first pixel must already be unfiltered, which unfilter does before the call.
template <int BPP>
void average_rest(uint8_t *__restrict x, const uint8_t *__restrict above, size_t n) {
    uint8_t a[BPP];
    for (int k = 0; k < BPP; k++) a[k] = x[k];
    for (size_t i = BPP; i + BPP <= n; i += BPP)
        for (int k = 0; k < BPP; k++)
            a[k] = x[i + k] = uint8_t(x[i + k] + ((a[k] + above[i + k]) >> 1));
}

// Adds whichever of left (a), above (b) and above left (c) is nearest to a + b - c. As in
// average_rest, the first pixel must be finished before the call.
template <int BPP>
void paeth_rest(uint8_t *__restrict x, const uint8_t *__restrict above, size_t n) {
    uint8_t a[BPP], c[BPP];
    for (int k = 0; k < BPP; k++) a[k] = x[k], c[k] = above[k];
    for (size_t i = BPP; i + BPP <= n; i += BPP) {
        for (int k = 0; k < BPP; k++) {
            int b = above[i + k];
            // The distances to a + b - c reduce to |b - c| for a, |a - c| for b and |a + b - 2c|
            // for c. With a = 10, b = 20, c = 12 they are 8, 2 and 6, so b is the predictor.
            int p = b - c[k], q = a[k] - c[k];
            int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
            // The order of the tests matters: on equal distances a goes before b and b before c,
            // as the format demands.
            int predictor = pa <= pb && pa <= pc ? a[k] : pb <= pc ? b : c[k];
            a[k] = x[i + k] = uint8_t(x[i + k] + predictor);
            c[k] = uint8_t(b);
        }
    }
}

// One set of filters per pixel size, so that the size is a constant inside the loops and is chosen
// once per row.
struct LEFT_FILTERS {
    void (*sub)(uint8_t *__restrict, size_t);
    void (*average)(uint8_t *__restrict, const uint8_t *__restrict, size_t);
    void (*paeth)(uint8_t *__restrict, const uint8_t *__restrict, size_t);
};

#define LEFT_FILTERS_OF(bpp) {sub_rest<bpp>, average_rest<bpp>, paeth_rest<bpp>}
// Indexed by bytes per pixel: 1, 2, 3, 4, 6 and 8 occur.
const LEFT_FILTERS LEFT_FILTERS_BY_SIZE[9] = {
    LEFT_FILTERS_OF(1), LEFT_FILTERS_OF(1), LEFT_FILTERS_OF(2), LEFT_FILTERS_OF(3),
    LEFT_FILTERS_OF(4), LEFT_FILTERS_OF(5), LEFT_FILTERS_OF(6), LEFT_FILTERS_OF(7),
    LEFT_FILTERS_OF(8),
};
#undef LEFT_FILTERS_OF

// Unfilters a row in place against the unfiltered row above it, a buffer of its own, so the
// loops need not allow for the two overlapping. The first pixel has no left neighbour.
void unfilter(uint8_t *row, const uint8_t *previous, size_t size, int bpp) {
    uint8_t *__restrict x = row + 1;
    const uint8_t *__restrict above = previous + 1;
    size_t n = size - 1;
    // Length of the first pixel, for which left and above left count as 0.
    size_t left = size_t(bpp) < n ? size_t(bpp) : n;
    const LEFT_FILTERS &rest = LEFT_FILTERS_BY_SIZE[bpp];
    switch (row[0]) {
    case 1:
        rest.sub(x, n);
        break;
    case 2:
        for (size_t i = 0; i < n; i++) x[i] = uint8_t(x[i] + above[i]);
        break;
    case 3:
        // With left 0 the mean is half of the byte above.
        for (size_t i = 0; i < left; i++) x[i] = uint8_t(x[i] + (above[i] >> 1));
        rest.average(x, above, n);
        break;
    case 4:
        // With left and above left 0 the Paeth predictor is the byte above.
        for (size_t i = 0; i < left; i++) x[i] = uint8_t(x[i] + above[i]);
        rest.paeth(x, above, n);
        break;
    default:
        break; // filter 0 and unknown filters leave the row as it is
    }
}

// Sample k of a row of packed samples (depth 1..16), as stored.
inline unsigned sample_at(const uint8_t *data, int depth, size_t k) {
    switch (depth) {
    case 8:
        return data[k];
    case 16:
        // 16-bit samples are stored high byte first.
        return unsigned(data[k * 2] << 8 | data[k * 2 + 1]);
    default: {
        // The first sample sits in the highest bits. Depth 2, k = 5: bit 10 is in byte 1 at offset
        // 2, so the shift is 8 - 2 - 2 = 4 and the mask 3.
        size_t bit = k * size_t(depth);
        return (data[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
    }
    }
}

// Spreads the range of the depth over 0 to 255: 3 * 85 and 15 * 17 are both 255. 16-bit values
// keep their high byte.
inline uint8_t scale_grey(unsigned v, int depth) {
    switch (depth) {
    case 1:
        return v ? 255 : 0;
    case 2:
        return uint8_t(v * 85);
    case 4:
        return uint8_t(v * 17);
    case 16:
        return uint8_t(v >> 8);
    default:
        return uint8_t(v);
    }
}

// Writes the pixels of one unfiltered row to their final places in the picture, leaving those of
// other passes alone. It relies on pass and row still describing this row, so inflate_write
// advances them afterwards.
void convert_row(PNG_STREAM *png, const uint8_t *data) {
    int pass = png->pass, depth = png->depth;
    int width = png->common.width;
    int step = COLUMN_STEP[pass];
    uint8_t *out =
        png->picture + (size_t(png->row) * size_t(width) + size_t(FIRST_COLUMN[pass])) * 4;
    size_t out_step = size_t(step) * 4;
    const uint8_t *bg = png->background;
    // Must round as pass_row_size does, or the loops would run past the end of the row.
    size_t count = size_t((width - FIRST_COLUMN[pass] + step - 1) / step);
    switch (png->colour_type) {
    case 0:
        for (size_t k = 0; k < count; k++, out += out_step) {
            unsigned v = sample_at(data, depth, k);
            // The stored value is compared, not the scaled one: 16-bit greys 0x1234 and 0x1235
            // both come out as 0x12, yet just one of them may be the transparent one.
            if (png->has_transparent && v == png->transparent[0]) {
                // read_picture later turns this colour to zero, because the transparency is not 0;
                // the background shows only after png_option has switched that step off.
                memcpy(out, bg, 3);
                out[3] = 255;
            } else {
                out[0] = out[1] = out[2] = scale_grey(v, depth);
                out[3] = 0;
            }
        }
        break;
    case 2:
        for (size_t k = 0; k < count; k++, out += out_step) {
            unsigned r = sample_at(data, depth, k * 3), g = sample_at(data, depth, k * 3 + 1);
            unsigned b = sample_at(data, depth, k * 3 + 2);
            if (png->has_transparent && r == png->transparent[0] && g == png->transparent[1] &&
                b == png->transparent[2]) {
                memcpy(out, bg, 3);
                out[3] = 255;
            } else {
                out[0] = uint8_t(depth == 16 ? r >> 8 : r);
                out[1] = uint8_t(depth == 16 ? g >> 8 : g);
                out[2] = uint8_t(depth == 16 ? b >> 8 : b);
                out[3] = 0;
            }
        }
        break;
    case 3:
        for (size_t k = 0; k < count; k++, out += out_step) {
            unsigned index = sample_at(data, depth, k);
            // The index fits the 256 entries because read_header limits palette pictures to 8
            // bits.
            uint8_t alpha = png->palette_alpha ? png->palette_alpha[index] : 255;
            if (alpha == 0) {
                memcpy(out, bg, 3);
            } else {
                // An index beyond the palette takes the colour of entry 0, which exists because a
                // PLTE chunk must hold at least one entry.
                memcpy(out, png->palette[int(index) < png->palette_count ? index : 0], 3);
            }
            out[3] = uint8_t(255 - alpha);
        }
        break;
    case 4:
    case 6: {
        int colours = png->colour_type == 4 ? 1 : 3;
        // 16-bit samples are cut to their high byte, which comes first. For 16-bit RGBA the stride
        // is 4 << 1 = 8 and alpha is read at 3 << 1 = 6; an alpha of 0x00FF therefore counts as 0.
        int shift = depth == 16 ? 1 : 0;
        size_t stride = size_t(colours + 1) << shift;
        const uint8_t *in = data;
        for (size_t k = 0; k < count; k++, out += out_step, in += stride) {
            uint8_t alpha = in[size_t(colours) << shift];
            if (alpha == 0) {
                memcpy(out, bg, 3);
            } else if (colours == 1) {
                out[0] = out[1] = out[2] = in[0];
            } else {
                out[0] = in[0];
                out[1] = in[size_t(1) << shift];
                out[2] = in[size_t(2) << shift];
            }
            out[3] = uint8_t(255 - alpha);
        }
        break;
    }
    }
}

// The row consumer: gathers decompressed data into the current row, unfilters and converts it
// there, and keeps it as the row above the next one by swapping the two row buffers.
int inflate_write(void *context, const uint8_t *bytes, int count) {
    // inflate hands over pieces of any size, so a row may arrive in several calls and one call may
    // hold several rows. Returning count means success; 0 stops inflate.
    PNG_STREAM *png = static_cast<PNG_STREAM *>(context);
    // The checksum covers the decompressed bytes as they come, filter bytes included, so it must
    // be taken before unfiltering changes them.
    adler32(&png->adler, bytes, count);
    int taken = 0;
    while (taken < count) {
        size_t n = png->row_size - png->row_fill;
        if (n > size_t(count - taken)) n = size_t(count - taken);
        memcpy(png->row_buffer + png->row_fill, bytes + taken, n);
        png->row_fill += n;
        taken += int(n);
        if (png->row_fill < png->row_size) break;
        if (png->passes_done) return 0; // more data than rows: inflate fails
        uint8_t *row = png->row_buffer;
        unfilter(row, png->previous_row, png->row_size, png->bytes_per_pixel);
        convert_row(png, row + 1);
        png->row_buffer = png->previous_row;
        png->previous_row = row;
        png->row_fill = 0;
        png->row += ROW_STEP[png->pass];
        // Has to follow the swap: begin_pass clears previous_row, which by now is the row just
        // finished.
        if (png->row >= png->common.height) begin_pass(png, png->pass + 1);
    }
    return count;
}

int decode_picture(PNG_STREAM *png, uint8_t *buffer, size_t byte_count) {
    // A first read for the whole picture is decoded in place, without a second buffer. This works
    // because that read also delivers everything, so no later read needs the pixels again.
    if (byte_count == png->total_bytes) {
        png->picture = buffer;
    } else {
        png->picture = static_cast<uint8_t *>(picture_alloc(png->total_bytes));
        if (!png->picture) return PICTURE_NO_MEMORY;
        png->own_picture = 1;
    }
    // Each row buffer holds the longest row of any pass, filter byte included.
    size_t largest = 0;
    // The passes differ in width, and the last one is not always the widest that matters, so every
    // pass is measured before the two buffers are allocated once.
    for (int pass = png->interlace ? 0 : 7; pass <= png->last_pass; pass++)
        if (pass_row_size(png, pass) > largest) largest = pass_row_size(png, pass);
    png->row_buffer_size = largest;
    png->row_buffer = static_cast<uint8_t *>(picture_alloc(png->row_buffer_size));
    png->previous_row = static_cast<uint8_t *>(picture_alloc(png->row_buffer_size));
    if (!png->row_buffer || !png->previous_row) return PICTURE_NO_MEMORY;
    begin_pass(png, png->interlace ? 0 : 7);
    // Adler-32 starts from 1, not 0.
    png->adler = 1;
    INFLATE_REMAINDER *remainder =
        static_cast<INFLATE_REMAINDER *>(allocate(sizeof(INFLATE_REMAINDER)));
    if (!remainder) return PICTURE_NO_MEMORY;
    int result = inflate(png, inflate_read, inflate_write, remainder);
    uint8_t trailer[4];
    int have = 0;
    if (!result) {
        // remainder holds the bytes inflate had fetched but not used. They begin with the 4-byte
        // Adler-32 trailer, so more than 4 means data behind it.
        if (remainder->count > 4) result = PNG_DATA_AFTER_TRAILER;
        have = remainder->count < 0 ? 0 : remainder->count;
        if (have <= 4) memcpy(trailer, remainder->bytes, size_t(have));
    }
    release(remainder);
    // Checked first, because to inflate a broken chunk looks like data that simply stops; the
    // reader's code names the real cause.
    if (png->reader_error) return png->reader_error;
    if (result == -1) return PICTURE_CANNOT_READ;
    if (result == INFLATE_WRITE_FAILED) return PNG_TOO_MUCH_DATA;
    if (result == INFLATE_NO_MEMORY) return PICTURE_NO_MEMORY;
    if (result < 0) return result == PNG_DATA_AFTER_TRAILER ? result : PNG_CORRUPT_DATA;
    // The rest of the trailer may still be in the chunks: with 1 byte in the remainder, 3 more are
    // read here.
    if (have < 4 && read_image_data(png, trailer + have, 4 - have) != 4 - have)
        return png->reader_error ? png->reader_error : PNG_DATA_MISSING;
    if (png->chunk_position < png->chunk_end) return PNG_DATA_AFTER_TRAILER;
    if (load_be32(trailer) != png->adler) return PNG_BAD_ADLER;
    // Data ended within a row, or less than one row was left over after the last pass; a whole
    // surplus row has already failed in inflate_write.
    if (png->row_fill) return PNG_ENDS_IN_ROW;
    // The data stopped exactly between two rows, with rows still to come.
    if (!png->passes_done) return PNG_ENDS_EARLY;
    return 0;
}

int png_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_PNG) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    PNG_STREAM *png = reinterpret_cast<PNG_STREAM *>(stream);
    if (!png->decoded) {
        // The picture is decoded once; a failed attempt gives the same code to later reads.
        if (png->decode_error) return png->decode_error;
        // The size of this first request decides whether decode_picture uses the caller's buffer
        // or one of its own.
        int result = decode_picture(png, buffer, byte_count);
        if (result) {
            png->decode_error = result;
            return result;
        }
        png->decoded = 1;
    }
    // delivered does not exceed total_bytes, so the subtraction cannot wrap. A 10 x 10 picture has
    // 400 bytes: reads of 160, 160 and 80 succeed, a further one of 4 is past the end.
    if (png->total_bytes - png->delivered < byte_count) return PICTURE_PAST_END;
    // Nothing to copy when the picture was decoded straight into this buffer.
    if (png->picture != buffer || png->delivered)
        memcpy(buffer, png->picture + png->delivered, byte_count);
    png->delivered += byte_count;
    return 0;
}

int png_info(PICTURE_STREAM *stream, PICTURE_INFO *info) {
    if (!stream || stream->kind != KIND_PNG) return PICTURE_BAD_STREAM;
    PNG_STREAM *png = reinterpret_cast<PNG_STREAM *>(stream);
    memset(info, 0, sizeof *info);
    // palette_alpha exists for colour type 3 alone and has_transparent is set for types 0 and 2,
    // so the two cases do not meet.
    if (png->palette_alpha || png->colour_type == 4 || png->colour_type == 6) {
        info->transparency = 2;
    } else if (png->has_transparent) {
        info->transparency = 1;
    }
    return 0;
}

// The option's content is not looked at: set_picture_option has already returned for a first byte
// of 0. Rows read before the call keep their post-processing.
int png_option(PICTURE_STREAM *stream, const uint8_t *) {
    if (!stream || stream->kind != KIND_PNG) return PICTURE_BAD_STREAM;
    stream->zero_transparent_colours = 0;
    stream->premultiply = 0;
    return 0;
}

// Also called by picture_open_stream when open_png fails; that works because the kind is set
// before the opener runs.
int png_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_PNG) return PICTURE_BAD_STREAM;
    free_png(reinterpret_cast<PNG_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

int read_header(PNG_STREAM *png) {
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t signature[8];
    // Read without read_exact: a file shorter than 8 bytes must give "not this format", so that
    // open_picture goes on to the next decoder, whereas PICTURE_CANNOT_READ would end its search.
    long got = picture_read_file(png->common.file, signature, 8);
    if (got < 0) return PICTURE_CANNOT_READ;
    png->file_position = got;
    if (got < 8 || memcmp(signature, SIGNATURE, 8) != 0) return PICTURE_NOT_THIS_FORMAT;
    int result = read_chunk(png);
    if (result) return result;
    if (png->chunk_end != 8 + 13 || !chunk_is(png, "IHDR")) return PNG_BAD_IHDR;
    const uint8_t *h = png->chunk + 8;
    uint32_t width = load_be32(h), height = load_be32(h + 4);
    // Tested while still unsigned, so huge values cannot turn negative in the int32_t fields.
    if (width < 1 || width > MAX_SIZE || height < 1 || height > MAX_SIZE) return PNG_BAD_SIZE;
    int depth = h[8], type = h[9];
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return PNG_BAD_IHDR;
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return PNG_BAD_IHDR;
    // Grey allows all five depths, palette indices up to 8 bits, and the types with several
    // samples 8 or 16.
    if ((type == 2 || type == 4 || type == 6) && depth < 8) return PNG_BAD_IHDR;
    if (type == 3 && depth > 8) return PNG_BAD_IHDR;
    if (h[10] != 0 || h[11] != 0 || h[12] > 1) return PNG_BAD_IHDR;
    png->common.width = int32_t(width);
    png->common.height = int32_t(height);
    png->depth = uint8_t(depth);
    png->colour_type = uint8_t(type);
    png->interlace = h[12];
    png->last_pass = h[12] ? 6 : 7;
    // Indexed by colour type; the zeros at 1 and 5 are not reached, as those types were refused
    // above.
    static const int SAMPLES[7] = {1, 0, 3, 1, 2, 0, 4};
    png->samples = SAMPLES[type];
    // The distance the filters look back, at least 1: 1-bit grey gives 1 / 8 = 0 and so 1, 16-bit
    // RGBA gives 64 / 8 = 8.
    png->bytes_per_pixel = depth * png->samples / 8 ? depth * png->samples / 8 : 1;
    png->total_bytes = size_t(width) * height * 4;
    return 0;
}

// Takes the chunks up to the first IDAT, which stays unconsumed in the chunk buffer for
// read_image_data to start with. Chunks of other types are passed over once their CRC is checked.
int read_chunks_before_data(PNG_STREAM *png) {
    int type = png->colour_type;
    for (;;) {
        int result = read_chunk(png);
        if (result) return result;
        const uint8_t *data = png->chunk + 8;
        size_t length = png->chunk_end - 8;
        if (chunk_is(png, "PLTE")) {
            if (png->has_palette) return PNG_PLTE_ORDER;
            // A 2-bit picture may have at most 4 entries. The separate limit of 256 matters at
            // depth 16, where the first bound would allow 65536 and overrun palette.
            if (length < 3 || length % 3 || length / 3 > (size_t(1) << png->depth) ||
                length / 3 > 256)
                return PNG_BAD_PLTE;
            png->palette_count = int(length / 3);
            memcpy(png->palette, data, length);
            png->has_palette = 1;
        } else if (chunk_is(png, "tRNS")) {
            if (type == 0) {
                if (length != 2) return PNG_BAD_TRNS;
                png->transparent[0] = png->transparent[1] = png->transparent[2] = load_be16(data);
                png->has_transparent = 1;
            } else if (type == 2) {
                if (length != 6) return PNG_BAD_TRNS;
                for (int c = 0; c < 3; c++) png->transparent[c] = load_be16(data + c * 2);
                png->has_transparent = 1;
            } else if (type == 3) {
                // The length is checked against the palette, so PLTE has to come first.
                if (!png->has_palette) return PNG_PLTE_ORDER;
                if (length > size_t(png->palette_count)) return PNG_BAD_TRNS;
                if (!png->palette_alpha) {
                    png->palette_alpha = static_cast<uint8_t *>(picture_alloc(256));
                    if (!png->palette_alpha) return PICTURE_NO_MEMORY;
                }
                // tRNS may be shorter than the palette; entries it does not reach stay opaque.
                memset(png->palette_alpha, 255, 256);
                memcpy(png->palette_alpha, data, length);
            }
        } else if (chunk_is(png, "bKGD")) {
            // 16-bit values keep their high byte; greys of fewer than 8 bits are scaled like the
            // picture's own, so that the colour is the one the file means.
            if (type == 0 || type == 4) {
                if (length != 2) return PNG_BAD_BKGD_LENGTH;
                uint8_t v =
                    png->depth == 16
                        ? data[0]
                        : scale_grey(load_be16(data) & ((1u << png->depth) - 1), png->depth);
                png->background[0] = png->background[1] = png->background[2] = v;
            } else if (type == 2 || type == 6) {
                if (length != 6) return PNG_BAD_BKGD_LENGTH;
                for (int c = 0; c < 3; c++)
                    png->background[c] = png->depth == 16 ? data[c * 2] : data[c * 2 + 1];
            } else {
                if (length != 1) return PNG_BAD_BKGD_LENGTH;
                // The colour is copied at once, so the palette must be known by now.
                if (!png->has_palette || data[0] >= png->palette_count) return PNG_BAD_BKGD_INDEX;
                memcpy(png->background, png->palette[data[0]], 3);
            }
        } else if (chunk_is(png, "IDAT")) {
            if (type == 3 && !png->has_palette) return PNG_NO_PALETTE;
            return 0;
        } else if (chunk_is(png, "IEND")) {
            return PNG_DATA_MISSING;
        }
    }
}

// Leaves cleaning up to picture_open_stream, which closes the stream on any code but 0. Pixels are
// not decoded here but at the first read.
int open_png(PICTURE_STREAM *stream, const char *path) {
    PNG_STREAM *png = reinterpret_cast<PNG_STREAM *>(stream);
    png->common.file = picture_open_file(path);
    if (png->common.file < 0) return PICTURE_CANNOT_OPEN;
    struct stat status;
    if (fstat(png->common.file, &status) != 0) return PICTURE_CANNOT_READ;
    png->file_size = status.st_size;
    int result = read_header(png);
    if (!result) result = read_chunks_before_data(png);
    if (result) return result;
    uint8_t zlib[2];
    // Consumes the two bytes of the zlib header, so that inflate later starts at the deflate data
    // itself.
    if (read_image_data(png, zlib, 2) != 2)
        return png->reader_error ? png->reader_error : PNG_DATA_MISSING;
    if ((zlib[0] & 15) != 8) return PNG_NOT_DEFLATE;
    // The two header bytes, as a big-endian number, must be a multiple of 31: 0x789C is 30876 = 31
    // * 996.
    if (load_be16(zlib) % 31) return PNG_BAD_ZLIB_CHECK;
    int type = png->colour_type;
    // Graded alpha needs its colours multiplied; a single transparent colour is either fully there
    // or not, so zeroing is enough.
    if ((type == 3 && png->palette_alpha) || type == 4 || type == 6) {
        png->common.premultiply = 1;
    } else if (png->has_transparent) {
        png->common.zero_transparent_colours = 1;
    }
    return 0;
}

} // namespace

int png_open(PICTURE_STREAM **handle, const char *path) {
    return picture_open_stream(handle, sizeof(PNG_STREAM), KIND_PNG, &PNG_OPERATIONS, path,
                               open_png);
}
