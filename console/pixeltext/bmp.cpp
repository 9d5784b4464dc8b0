// BMP decoder: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed, run-length (8 and 4 bit) or
// with bit-field masks, stored bottom-up or top-down. Rows are held in their packed file form
// until their turn comes, so a bottom-up file needs only its pixel data plus one pixel row.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

enum {
    BMP_UNSUPPORTED = -10,
    BMP_BAD_SIZE = -11,
    BMP_ZERO_MASK = -12,
    BMP_RLE_FILE_ENDS = -13,
    BMP_RLE_OVERRUN = -14,
    BMP_RLE_DELTA = -15,
};

const int READ_BUFFER_SIZE = 4096;

struct BMP_MASK {
    uint32_t mask;
    int right_shift;
    uint32_t reduced;
    int left_shift;
};

struct BMP_STREAM {
    PICTURE_STREAM common;
    uint8_t bottom_up;
    int bits;
    int compression;
    uint8_t colours[256][4];
    BMP_MASK masks[3];
    uint8_t **rows;
    size_t row_size;
    int file_row, row_step, rows_left;
    int delivery_row;
    uint8_t *pixel_row;
    int pixel_position, pixels_left;
    uint8_t *read_buffer;
    int read_fill, read_position;
    uint8_t pending[2]; // a run-length code read ahead for the next row
    uint8_t has_pending, rle_ended;
};

int bmp_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int bmp_close(PICTURE_STREAM **handle);

const PICTURE_OPERATIONS BMP_OPERATIONS = {
    picture_common_size, bmp_read, nullptr, nullptr, nullptr, nullptr, bmp_close,
};

void free_bmp(BMP_STREAM *bmp) {
    if (bmp->common.file >= 0) close(bmp->common.file);
    if (bmp->rows) {
        // Only the slots from the first file row up to the current one were ever filled: a
        // large declared height must not cost a walk over the whole table.
        int first = 0, last = bmp->common.height - 1;
        if (bmp->bottom_up && bmp->file_row > first) first = bmp->file_row;
        if (!bmp->bottom_up && bmp->file_row < last) last = bmp->file_row;
        for (int i = first; i <= last; i++) release(bmp->rows[i]);
        release(bmp->rows);
    }
    release(bmp->pixel_row);
    release(bmp->read_buffer);
    release(bmp);
}

int set_mask(BMP_MASK *m, uint32_t mask) {
    if (mask == 0) return BMP_ZERO_MASK;
    int shift = 0;
    while (!((mask >> shift) & 1)) shift++;
    while ((mask >> shift) > 255) shift++;
    m->mask = mask;
    m->right_shift = shift;
    m->reduced = mask >> shift;
    int top = 0;
    while ((m->reduced >> (top + 1)) != 0) top++;
    m->left_shift = 7 - top;
    return 0;
}

// Buffered byte reader of the run-length decoders.
int next_byte(BMP_STREAM *bmp, uint8_t *byte) {
    if (bmp->read_position >= bmp->read_fill) {
        long got = picture_read_file(bmp->common.file, bmp->read_buffer, READ_BUFFER_SIZE);
        if (got < 0) return PICTURE_CANNOT_READ;
        if (got == 0) return BMP_RLE_FILE_ENDS;
        bmp->read_fill = int(got);
        bmp->read_position = 0;
    }
    *byte = bmp->read_buffer[bmp->read_position++];
    return 0;
}

void put_index(BMP_STREAM *bmp, uint8_t *row, int x, int index) {
    if (bmp->bits == 8) {
        row[x] = uint8_t(index);
    } else if (x & 1) {
        row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (index & 15));
    } else {
        row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (index & 15) << 4);
    }
}

// The next two-byte code of a run-length stream, the one read ahead first.
int next_code(BMP_STREAM *bmp, uint8_t *count, uint8_t *value) {
    if (bmp->has_pending) {
        bmp->has_pending = 0;
        *count = bmp->pending[0];
        *value = bmp->pending[1];
        return 0;
    }
    int result = next_byte(bmp, count);
    return result ? result : next_byte(bmp, value);
}

// Decodes one run-length row (8-bit indices or 4-bit nibbles) into its packed form, through its
// end-of-line code. Some encoders code the row's padding as pixels: runs may go on over the
// padding (the stored row holds it; those pixels are never shown), never beyond it. A complete
// row may lack its end-of-line code: a run that starts the next row is kept for it.
int read_rle_row(BMP_STREAM *bmp, uint8_t *row) {
    if (bmp->rle_ended) return BMP_RLE_OVERRUN; // end of bitmap before the picture is complete
    int width = bmp->common.width;
    int stored = bmp->bits == 8 ? int(bmp->row_size) : int(bmp->row_size) * 2;
    int x = 0;
    for (;;) {
        uint8_t count, value;
        int result = next_code(bmp, &count, &value);
        if (result == BMP_RLE_FILE_ENDS && x >= width) return 0; // the last row, unterminated
        if (result) return result;
        if (x >= width) {
            if (count == 0 && value == 0) return 0;
            if (count == 0 && value == 1) {
                bmp->rle_ended = 1;
                return 0;
            }
            int run = count ? count : value;
            if ((count || value >= 3) && run > stored - x && x == width) {
                bmp->pending[0] = count;
                bmp->pending[1] = value;
                bmp->has_pending = 1;
                return 0;
            }
        }
        if (count) {
            if (count > stored - x) return BMP_RLE_OVERRUN;
            for (int i = 0; i < count; i++, x++) {
                int index = bmp->bits == 8 ? value : (i & 1 ? value & 15 : value >> 4);
                put_index(bmp, row, x, index);
            }
        } else if (value >= 3) {
            if (value > stored - x) return BMP_RLE_OVERRUN;
            if (bmp->bits == 8) {
                for (int i = 0; i < value; i++, x++) {
                    uint8_t index;
                    if ((result = next_byte(bmp, &index))) return result;
                    row[x] = index;
                }
                uint8_t filler;
                if ((value & 1) && (result = next_byte(bmp, &filler))) return result;
            } else {
                // Nibbles come in pairs of bytes; a partly used pair is dropped.
                int bytes = (value + 3) / 4 * 2;
                for (int i = 0; i < bytes; i++) {
                    uint8_t pair;
                    if ((result = next_byte(bmp, &pair))) return result;
                    for (int half = 0; half < 2; half++) {
                        int n = i * 2 + half;
                        if (n < value) put_index(bmp, row, x + n, half ? pair & 15 : pair >> 4);
                    }
                }
                x += value;
            }
        } else if (value == 0) {
            if (x != 0) return BMP_RLE_OVERRUN; // end of line inside a row
        } else if (value == 1) {
            return BMP_RLE_OVERRUN; // end of bitmap before the picture is complete
        } else {
            return BMP_RLE_DELTA;
        }
    }
}

int read_file_row(BMP_STREAM *bmp) {
    uint8_t *&slot = bmp->rows[bmp->file_row];
    if (!slot) {
        slot = static_cast<uint8_t *>(picture_alloc(bmp->row_size));
        if (!slot) return PICTURE_NO_MEMORY;
    }
    if (bmp->compression == 1 || bmp->compression == 2) {
        int result = read_rle_row(bmp, slot);
        if (result) return result;
    } else {
        long got = picture_read_file(bmp->common.file, slot, bmp->row_size);
        if (got >= 0 && got != long(bmp->row_size))
            picture_note_reason("the file ends inside the picture data");
        if (got != long(bmp->row_size)) return PICTURE_CANNOT_READ;
    }
    bmp->file_row += bmp->row_step;
    bmp->rows_left--;
    return 0;
}

uint8_t mask_component(const BMP_MASK &m, uint32_t word) {
    return uint8_t((((word & m.mask) >> m.right_shift) & m.reduced) << m.left_shift);
}

void convert_row(BMP_STREAM *bmp, const uint8_t *row) {
    uint8_t *out = bmp->pixel_row;
    int width = bmp->common.width;
    for (int x = 0; x < width; x++, out += 4) {
        switch (bmp->bits) {
        case 1:
            memcpy(out, bmp->colours[(row[x >> 3] >> (7 - (x & 7))) & 1], 4);
            break;
        case 4:
            memcpy(out, bmp->colours[x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4], 4);
            break;
        case 8:
            memcpy(out, bmp->colours[row[x]], 4);
            break;
        case 24:
            out[0] = row[x * 3 + 2];
            out[1] = row[x * 3 + 1];
            out[2] = row[x * 3];
            out[3] = 0;
            break;
        default: {
            uint32_t word = bmp->bits == 16 ? load_le16(row + x * 2) : load_le32(row + x * 4);
            for (int c = 0; c < 3; c++) out[c] = mask_component(bmp->masks[c], word);
            out[3] = 0;
        }
        }
    }
    bmp->pixel_position = 0;
    bmp->pixels_left = width;
}

int bmp_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_BMP) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    BMP_STREAM *bmp = reinterpret_cast<BMP_STREAM *>(stream);
    size_t wanted = byte_count / 4;
    // A picture without columns has no pixel to give, however many empty rows it declares:
    // walking them all would read as many file rows as the height says.
    if (wanted && stream->width == 0) return PICTURE_PAST_END;
    while (wanted) {
        if (bmp->pixels_left) {
            picture_hand_out(&buffer, &wanted, bmp->pixel_row, &bmp->pixel_position,
                             &bmp->pixels_left);
            continue;
        }
        if (bmp->delivery_row >= stream->height) return PICTURE_PAST_END;
        if (bmp->rows_left) {
            int result = read_file_row(bmp);
            if (result) return result;
        }
        uint8_t *&slot = bmp->rows[bmp->delivery_row];
        if (slot && (bmp->rows_left == 0 || bmp->delivery_row != bmp->file_row)) {
            convert_row(bmp, slot);
            release(slot);
            slot = nullptr;
            bmp->delivery_row++;
        } else if (!bmp->rows_left) {
            return PICTURE_CANNOT_READ; // cannot happen: every row was read
        }
    }
    return 0;
}

int bmp_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_BMP) return PICTURE_BAD_STREAM;
    free_bmp(reinterpret_cast<BMP_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

int open_bmp(PICTURE_STREAM *stream, const char *path) {
    BMP_STREAM *bmp = reinterpret_cast<BMP_STREAM *>(stream);
    bmp->common.file = picture_open_file(path);
    if (bmp->common.file < 0) return PICTURE_CANNOT_OPEN;
    int file = bmp->common.file;
    uint8_t header[34];
    long got = picture_read_file(file, header, 14);
    if (got < 0) return PICTURE_CANNOT_READ;
    if (got < 14 || header[0] != 'B' || header[1] != 'M' || load_le16(header + 6) != 0)
        return PICTURE_NOT_THIS_FORMAT;
    if (picture_read_file(file, header + 14, 20) != 20) return PICTURE_CANNOT_READ;
    uint32_t data_offset = load_le32(header + 10);
    uint32_t info_size = load_le32(header + 14);
    int32_t width = int32_t(load_le32(header + 18));
    int32_t height = int32_t(load_le32(header + 22));
    int planes = load_le16(header + 26);
    int bits = load_le16(header + 28);
    uint32_t compression = load_le32(header + 30);
    if (planes != 1) return BMP_UNSUPPORTED;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return BMP_UNSUPPORTED;
    if (compression > 3) return BMP_UNSUPPORTED;
    if ((bits == 16 || bits == 32) && compression != 0 && compression != 3) return BMP_UNSUPPORTED;
    // The run-length codings only exist for their own depth; elsewhere they would write
    // indices past the packed row.
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) return BMP_UNSUPPORTED;
    // A negative width, or a height whose magnitude is no int, has no picture; no columns or
    // no rows make an empty one.
    if (width < 0 || height == INT32_MIN) return BMP_BAD_SIZE;
    uint64_t row_size = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
    if (row_size > INT32_MAX) return BMP_BAD_SIZE;
    bmp->bottom_up = height > 0;
    bmp->common.width = width;
    bmp->common.height = height > 0 ? height : -height;
    bmp->bits = bits;
    bmp->compression = int(compression);
    bmp->row_size = size_t(row_size);

    if (lseek(file, off_t(14) + off_t(info_size), SEEK_SET) < 0) return PICTURE_CANNOT_READ;
    if (bits <= 8) {
        int count = 1 << bits;
        // Writers that store only the colours used leave a shorter table; in a small file the
        // file may end inside the full-size table. Entries the file does not hold stay black.
        uint8_t table[256 * 4];
        long got = picture_read_file(file, table, size_t(count) * 4);
        if (got < 0) return PICTURE_CANNOT_READ;
        count = int(got / 4);
        for (int i = 0; i < count; i++) {
            bmp->colours[i][0] = table[i * 4 + 2];
            bmp->colours[i][1] = table[i * 4 + 1];
            bmp->colours[i][2] = table[i * 4];
            bmp->colours[i][3] = 0;
        }
    } else if (bits == 16 || bits == 32) {
        uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        if (compression == 3) {
            // Headers of 52 bytes and more hold the masks themselves (file offset 54); behind
            // the 40-byte header they follow it.
            if (info_size >= 52 && lseek(file, 54, SEEK_SET) < 0) return PICTURE_CANNOT_READ;
            uint8_t bytes[12];
            if (picture_read_file(file, bytes, 12) != 12) return PICTURE_CANNOT_READ;
            for (int c = 0; c < 3; c++) masks[c] = load_le32(bytes + c * 4);
        }
        for (int c = 0; c < 3; c++) {
            int result = set_mask(&bmp->masks[c], masks[c]);
            if (result) return result;
        }
    }
    int rows = bmp->common.height;
    bmp->rows = static_cast<uint8_t **>(picture_alloc(size_t(rows) * sizeof(uint8_t *)));
    bmp->pixel_row = static_cast<uint8_t *>(picture_alloc(size_t(width) * 4));
    bmp->read_buffer = static_cast<uint8_t *>(picture_alloc(READ_BUFFER_SIZE));
    if (!bmp->rows || !bmp->pixel_row || !bmp->read_buffer) return PICTURE_NO_MEMORY;
    bmp->file_row = bmp->bottom_up ? rows - 1 : 0;
    bmp->row_step = bmp->bottom_up ? -1 : 1;
    bmp->rows_left = rows;
    bmp->delivery_row = 0;
    if (lseek(file, off_t(data_offset), SEEK_SET) < 0) return PICTURE_CANNOT_READ;
    return 0;
}

} // namespace

int bmp_open(PICTURE_STREAM **handle, const char *path) {
    return picture_open_stream(handle, sizeof(BMP_STREAM), KIND_BMP, &BMP_OPERATIONS, path,
                               open_bmp);
}
