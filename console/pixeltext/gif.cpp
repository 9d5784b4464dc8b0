// GIF decoder: every frame of the file is one picture, delivered at its own size. The LZW data is
// decoded incrementally, only as far as each read needs; interlaced frames keep the rows that
// have been written but not yet delivered.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// These failures are returned alongside the shared PICTURE_ codes. GIF_NO_FRAME is special: it
// means the trailer came before any further frame, which gif_next turns into its "no more
// pictures" result 1, while at opening it is a failure like the others.
enum {
    GIF_BAD_CODE_SIZE = -12,
    GIF_TOO_MANY_PIXELS = -14,
    GIF_BAD_CODE = -15,
    GIF_INTERLACE_OVERRUN = -17,
    GIF_FRAME_OUTSIDE = -18,
    GIF_DATA_ENDED = -19,
    GIF_NO_FRAME = -20,
};

// Codes are at most 12 bits wide, which gives 4096 of them. INDEX_BUFFER_SIZE must not be smaller
// than this, because emit_string copies a whole string, up to MAX_CODES long, into the index
// buffer.
const int MAX_CODES = 4096;
const int INDEX_BUFFER_SIZE = 4096;
// Ends a prefix chain. It cannot be mistaken for a code, since codes stay below 4096.
const uint16_t ROOT = 0xFFFF;
// One more than a byte can hold, so no transparent index read from a file equals it.
const int NO_TRANSPARENT = 256;

// A dictionary string is held as a chain: `last` is its final index, `prefix` the code of the
// string before that, and `first` its first index, kept so that adding an entry needs no walk down
// the chain.
struct GIF_ENTRY {
    uint16_t first, prefix, last;
};

// The common part must stay the first member, because the operations cast between PICTURE_STREAM
// and GIF_STREAM pointers.
struct GIF_STREAM {
    PICTURE_STREAM common; // width and height: the logical screen
    uint8_t global_table[256][3];
    int global_count;
    uint8_t background[3];
    int frame_left, frame_top, frame_width, frame_height;
    // The colours in force for the current frame: its own table, or a copy of the global one.
    uint8_t frame_table[256][3];
    int frame_count;
    int transparent;
    uint8_t user_input, disposal;
    int delay, loop_count;
    uint8_t interlaced;
    // bit reader over the image data sub-blocks
    uint8_t block[256];
    // The current sub-block's length and the next unread byte in it; when they are equal the next
    // sub-block is due.
    int block_length, block_position;
    uint32_t bits;
    int bits_left;
    // Set once the zero-length sub-block has been consumed; the file then stands behind the
    // frame's image data and nothing more may be read for it.
    uint8_t data_ended;
    // LZW
    int minimum_size, code_size, clear_code, end_code, next_free, previous;
    // Set while the next code has no predecessor in the current dictionary, so that no entry is
    // made from it.
    uint8_t after_clear;
    // Null whenever no frame is set up; gif_read and gif_next test it for that.
    GIF_ENTRY *dictionary;
    uint16_t string[MAX_CODES];
    // Indices decoded so far, and the frame's width times height, which they may not exceed.
    long pixels_decoded, pixel_limit;
    uint16_t *indices;
    // Indices from index_position up to index_fill are decoded and still to be delivered.
    int index_fill, index_position;
    // interlaced frames
    uint16_t **rows;
    // Writing follows the interlaced order and delivery the picture order, so each has its own row
    // and column.
    int write_row, write_column, pass, row_step, delivery_row, delivery_column;
};

void gif_size(PICTURE_STREAM *stream, int *width, int *height);
int gif_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int gif_next(PICTURE_STREAM *stream);
int gif_info(PICTURE_STREAM *stream, PICTURE_INFO *info);
int gif_option(PICTURE_STREAM *stream, const uint8_t *option);
int gif_close(PICTURE_STREAM **handle);

const PICTURE_OPERATIONS GIF_OPERATIONS = {
    gif_size, gif_read, gif_next, gif_info, gif_option, nullptr, gif_close,
};

// A short read counts as a failure just as a read error does, so after 0 the whole buffer is
// filled.
int read_exact(GIF_STREAM *gif, void *buffer, size_t count) {
    long got = picture_read_file(gif->common.file, buffer, count);
    return got == long(count) ? 0 : PICTURE_CANNOT_READ;
}

// Must run while frame_height still has the value the row array was made with, hence before
// frame_start reads the next descriptor. The pointers are cleared so that a second call does
// nothing.
void free_frame(GIF_STREAM *gif) {
    release(gif->dictionary);
    gif->dictionary = nullptr;
    release(gif->indices);
    gif->indices = nullptr;
    if (gif->rows) {
        for (int i = 0; i < gif->frame_height; i++) release(gif->rows[i]);
        release(gif->rows);
        gif->rows = nullptr;
    }
}

// The stream itself goes last, since the frame's pointers and the file descriptor are read from
// it.
void free_gif(GIF_STREAM *gif) {
    free_frame(gif);
    if (gif->common.file >= 0) close(gif->common.file);
    release(gif);
}

int read_table(GIF_STREAM *gif, uint8_t table[256][3], int count) {
    return read_exact(gif, table, size_t(count) * 3);
}

// Reads extensions up to the next image descriptor and that descriptor with its colour table.
int frame_start(GIF_STREAM *gif) {
    // Transparency belongs to one frame, so it is cleared before the extensions that may set it
    // again.
    gif->transparent = NO_TRANSPARENT;
    for (;;) {
        uint8_t byte;
        int result = read_exact(gif, &byte, 1);
        if (result) return result;
        if (byte == ';') return GIF_NO_FRAME;
        if (byte == ',') break;
        // Stray bytes between blocks are skipped rather than refused.
        if (byte != '!') continue;
        uint8_t label;
        if ((result = read_exact(gif, &label, 1))) return result;
        // Walks the extension's sub-blocks up to the empty one. `first` limits the checks below to
        // the opening sub-block, so later data of the same length is not taken for a header.
        for (int first = 1;; first = 0) {
            uint8_t length, data[256];
            if ((result = read_exact(gif, &length, 1))) return result;
            if (length == 0) break;
            if ((result = read_exact(gif, data, length))) return result;
            if (label == 0xF9 && first && length == 4) {
                // The flags byte holds several fields: 0x09, for instance, gives a transparent
                // index, no user input and disposal 2.
                if (data[0] & 1) gif->transparent = data[3];
                gif->user_input = (data[0] >> 1) & 1;
                gif->disposal = (data[0] >> 2) & 7;
                gif->delay = load_le16(data + 1);
            } else if (label == 0xFF && first && length == 11 &&
                       strncasecmp(reinterpret_cast<const char *>(data), "NETSCAPE", 8) == 0) {
                // The loop count is in the sub-block after the application name, so that one is
                // read here; if it is empty, the extension has ended already.
                if ((result = read_exact(gif, &length, 1))) return result;
                if (length == 0) break;
                if ((result = read_exact(gif, data, length))) return result;
                if (length == 3) gif->loop_count = load_le16(data + 1);
            }
        }
    }
    uint8_t d[9];
    int result = read_exact(gif, d, 9);
    if (result) return result;
    int left = load_le16(d), top = load_le16(d + 2);
    int width = load_le16(d + 4), height = load_le16(d + 6);
    int screen_width = gif->common.width, screen_height = gif->common.height;
    // The sums are formed in int, so 16-bit fields cannot wrap round and pass. A frame inside the
    // screen with no width or height is accepted.
    if (left >= screen_width || top >= screen_height || left + width > screen_width ||
        top + height > screen_height)
        return GIF_FRAME_OUTSIDE;
    gif->frame_left = left;
    gif->frame_top = top;
    gif->frame_width = width;
    gif->frame_height = height;
    if (d[8] & 0x80) {
        // The three low bits give the table size: 0 means 2 colours, 7 means 256, which is all the
        // table can hold.
        gif->frame_count = 2 << (d[8] & 7);
        if ((result = read_table(gif, gif->frame_table, gif->frame_count))) return result;
    } else {
        memcpy(gif->frame_table, gif->global_table, sizeof gif->frame_table);
        gif->frame_count = gif->global_count;
    }
    gif->interlaced = (d[8] >> 6) & 1;
    gif->common.zero_transparent_colours = gif->transparent < NO_TRANSPARENT;
    return 0;
}

// Resets the bit reader and the LZW state and allocates the frame's buffers. It needs the size and
// interlace flag set by frame_start. After a failure, buffers already made remain for free_frame.
int lzw_setup(GIF_STREAM *gif) {
    uint8_t minimum;
    int result = read_exact(gif, &minimum, 1);
    if (result) return result;
    // With at most 11, the first code size is at most 12 bits and the clear and end codes fit the
    // dictionary.
    if (minimum < 2 || minimum > 11) return GIF_BAD_CODE_SIZE;
    gif->minimum_size = minimum;
    gif->code_size = minimum + 1;
    gif->clear_code = 1 << minimum;
    gif->end_code = gif->clear_code + 1;
    // The two codes after the roots are reserved. With a minimum of 2, the roots are 0 to 3, clear
    // is 4, end is 5 and the first new entry is 6.
    gif->next_free = gif->clear_code + 2;
    gif->after_clear = 1;
    gif->previous = 0;
    gif->pixels_decoded = 0;
    gif->pixel_limit = long(gif->frame_width) * gif->frame_height;
    gif->block_length = gif->block_position = 0;
    gif->bits = 0;
    gif->bits_left = 0;
    gif->data_ended = 0;
    gif->index_fill = gif->index_position = 0;
    gif->dictionary = static_cast<GIF_ENTRY *>(picture_alloc(MAX_CODES * sizeof(GIF_ENTRY)));
    if (!gif->dictionary) return PICTURE_NO_MEMORY;
    for (int i = 0; i < gif->clear_code; i++)
        gif->dictionary[i] = GIF_ENTRY{uint16_t(i), ROOT, uint16_t(i)};
    if (gif->interlaced) {
        gif->rows = static_cast<uint16_t **>(
            picture_alloc(size_t(gif->frame_height ? gif->frame_height : 1) * sizeof(uint16_t *)));
        if (!gif->rows) return PICTURE_NO_MEMORY;
        // The first pass is set up here, rows 0, 8, 16 and so on; put_interlaced moves on to the
        // other three.
        gif->pass = 1;
        gif->row_step = 8;
        gif->write_row = gif->write_column = 0;
        gif->delivery_row = gif->delivery_column = 0;
    }
    gif->indices = static_cast<uint16_t *>(picture_alloc(INDEX_BUFFER_SIZE * sizeof(uint16_t)));
    if (!gif->indices) return PICTURE_NO_MEMORY;
    return 0;
}

// Codes are packed from the lowest bit up and may straddle bytes and sub-blocks. With 3-bit codes,
// byte 0x8C gives 4, then 1, and leaves two bits that the next byte completes.
int read_code(GIF_STREAM *gif, int *code) {
    while (gif->bits_left < gif->code_size) {
        if (gif->block_position >= gif->block_length) {
            if (gif->data_ended) return GIF_DATA_ENDED;
            uint8_t length;
            int result = read_exact(gif, &length, 1);
            if (!result && length) result = read_exact(gif, gif->block, length);
            if (result) return result;
            if (length == 0) {
                // Remembered so that neither a further call nor skip_image_data reads on into the
                // next block of the file.
                gif->data_ended = 1;
                return GIF_DATA_ENDED;
            }
            gif->block_length = length;
            gif->block_position = 0;
        }
        // At most 11 bits are waiting here, so with the new byte at most 19 of the 32 are in use.
        gif->bits |= uint32_t(gif->block[gif->block_position++]) << gif->bits_left;
        gif->bits_left += 8;
    }
    *code = int(gif->bits & ((1u << gif->code_size) - 1));
    gif->bits >>= gif->code_size;
    gif->bits_left -= gif->code_size;
    return 0;
}

// Places one index of an interlaced frame at its row, moving through the four passes.
int put_interlaced(GIF_STREAM *gif, uint16_t index) {
    if (gif->write_column >= gif->frame_width) {
        gif->write_column = 0;
        gif->write_row += gif->row_step;
    }
    // A loop, because a low frame can have passes without rows: with height 2, passes 2 and 3
    // start at rows 4 and 2 and are skipped, and pass 4 starts at row 1. With height 10 the order
    // is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    while (gif->write_row >= gif->frame_height) {
        static const int START[] = {0, 0, 4, 2, 1};
        static const int STEP[] = {0, 8, 8, 4, 2};
        if (gif->pass >= 4) return GIF_INTERLACE_OVERRUN;
        gif->pass++;
        gif->write_row = START[gif->pass];
        gif->row_step = STEP[gif->pass];
    }
    // A null entry stands for a row not yet begun; its memory is taken only when its first index
    // arrives.
    uint16_t *&row = gif->rows[gif->write_row];
    if (!row) {
        row = static_cast<uint16_t *>(picture_alloc(size_t(gif->frame_width) * sizeof(uint16_t)));
        if (!row) return PICTURE_NO_MEMORY;
    }
    row[gif->write_column++] = index;
    return 0;
}

// Expands a code into its string. The chain runs from the last index to the first, so `string` is
// filled from its end backwards and the result lies in order at its tail.
int emit_string(GIF_STREAM *gif, int code) {
    int length = 0;
    for (int c = code; c != ROOT; c = gif->dictionary[c].prefix) {
        // The length test stops a chain that loops and keeps the write inside `string`.
        if (length >= MAX_CODES || c >= MAX_CODES) return GIF_BAD_CODE;
        gif->string[MAX_CODES - 1 - length++] = gif->dictionary[c].last;
    }
    gif->pixels_decoded += length;
    // Tested before anything is stored; a string that would pass the frame's end is refused whole,
    // not cut.
    if (gif->pixels_decoded > gif->pixel_limit) return GIF_TOO_MANY_PIXELS;
    const uint16_t *s = gif->string + MAX_CODES - length;
    if (!gif->interlaced) {
        // This overwrites the index buffer, so a code may be decoded only when all earlier indices
        // are delivered; gif_read sees to that.
        memcpy(gif->indices, s, size_t(length) * sizeof(uint16_t));
        gif->index_fill = length;
        gif->index_position = 0;
        return 0;
    }
    for (int i = 0; i < length; i++) {
        int result = put_interlaced(gif, s[i]);
        if (result) return result;
    }
    return 0;
}

// Decodes one code: 0, or a code (the frame's end code gives -6).
int decode_code(GIF_STREAM *gif) {
    int code;
    int result = read_code(gif, &code);
    if (result) return result;
    GIF_ENTRY *dictionary = gif->dictionary;
    if (code == gif->clear_code) {
        gif->next_free = gif->end_code + 1;
        gif->code_size = gif->minimum_size + 1;
        gif->after_clear = 1;
        return 0;
    }
    if (code == gif->end_code) return PICTURE_PAST_END;
    if (code < gif->next_free) {
        // The new entry is the previous string plus the first index of this one. Once all 4096 are
        // taken the dictionary stays as it is until a clear code.
        if (!gif->after_clear && gif->next_free < MAX_CODES) {
            dictionary[gif->next_free] = GIF_ENTRY{dictionary[gif->previous].first,
                                                   uint16_t(gif->previous), dictionary[code].first};
            gif->next_free++;
        }
        gif->after_clear = 0;
        if ((result = emit_string(gif, code))) return result;
    } else if (code == gif->next_free) {
        // Also right after a clear, where the code before is one of the old dictionary (or 0
        // at a frame's start); such a chain can loop, which emitting refuses. The after-clear
        // flag stays set, so the next code still adds no entry.
        uint16_t first = dictionary[gif->previous].first;
        // The code names the entry about to be made, so its string must be the previous one
        // followed by that string's own first index. With minimum size 2, codes 4, 1, 6 make entry
        // 6 from 1 and 1 and deliver 1, 1, 1.
        dictionary[gif->next_free] = GIF_ENTRY{first, uint16_t(gif->previous), first};
        gif->next_free++;
        if ((result = emit_string(gif, code))) return result;
    } else {
        return GIF_BAD_CODE;
    }
    gif->previous = code;
    // Codes widen as soon as the next free one no longer fits: when next_free reaches 8, 3-bit
    // codes become 4-bit. At 12 bits they stay.
    if (gif->next_free == 1 << gif->code_size && gif->code_size < 12) gif->code_size++;
    return 0;
}

// Moves the rows of an interlaced frame that are ready, in picture order, to the index buffer.
void refill_interlaced(GIF_STREAM *gif) {
    // Goes on only while nothing was copied, so each call hands over a part of one row at most.
    // Row 1 is written in the fourth pass, so after row 0 delivery waits until then.
    while (gif->delivery_row < gif->frame_height) {
        uint16_t *row = gif->rows[gif->delivery_row];
        if (!row) return;
        // Only the row being written can be incomplete; others that exist are full. If 6 columns
        // are written and 4 delivered, 2 can go now.
        int end = gif->delivery_row == gif->write_row ? gif->write_column : gif->frame_width;
        int n = end - gif->delivery_column;
        if (n > INDEX_BUFFER_SIZE) n = INDEX_BUFFER_SIZE;
        if (n > 0) {
            memcpy(gif->indices, row + gif->delivery_column, size_t(n) * sizeof(uint16_t));
            gif->index_fill = n;
            gif->index_position = 0;
            gif->delivery_column += n;
        }
        if (gif->delivery_column >= gif->frame_width) {
            // Delivered rows are freed at once, and the null entry keeps free_frame from releasing
            // them again.
            release(row);
            gif->rows[gif->delivery_row++] = nullptr;
            gif->delivery_column = 0;
        }
        if (n > 0) return;
        if (end < gif->frame_width) return;
    }
}

// Gives the current frame's size, not the screen's, so it can change after each gif_next.
void gif_size(PICTURE_STREAM *stream, int *width, int *height) {
    GIF_STREAM *gif = reinterpret_cast<GIF_STREAM *>(stream);
    *width = gif->frame_width;
    *height = gif->frame_height;
}

// Delivers the next byte_count / 4 pixels as red, green, blue and transparency, and may be called
// repeatedly for parts of a frame. On a failure the pixels before it are already in the buffer.
int gif_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_GIF) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    GIF_STREAM *gif = reinterpret_cast<GIF_STREAM *>(stream);
    if (!gif->dictionary) return PICTURE_PAST_END; // the frame could not be set up
    size_t wanted = byte_count / 4;
    while (wanted) {
        if (gif->index_position < gif->index_fill) {
            size_t n = size_t(gif->index_fill - gif->index_position);
            if (n > wanted) n = wanted;
            const uint16_t *index = gif->indices + gif->index_position;
            for (size_t i = 0; i < n; i++, buffer += 4) {
                int k = index[i];
                // Indices can exceed the table when it has fewer colours than the code size
                // allows.
                if (k < gif->frame_count) {
                    memcpy(buffer, gif->frame_table[k], 3);
                } else {
                    buffer[0] = buffer[1] = buffer[2] = 0; // beyond the table: black
                }
                buffer[3] = k == gif->transparent ? 255 : 0;
            }
            gif->index_position += int(n);
            wanted -= n;
            continue;
        }
        gif->index_fill = gif->index_position = 0;
        if (gif->interlaced) {
            refill_interlaced(gif);
            // Rows may still be waiting after the last code was decoded, so they are used up
            // before another code is asked for.
            if (gif->index_fill) continue;
        }
        int result = decode_code(gif);
        if (result) return result;
    }
    return 0;
}

// Skips what is left of the current frame's image data.
int skip_image_data(GIF_STREAM *gif) {
    if (gif->data_ended) return 0;
    for (;;) {
        uint8_t length, data[256];
        int result = read_exact(gif, &length, 1);
        if (result) return result;
        if (length == 0) break;
        if ((result = read_exact(gif, data, length))) return result;
    }
    gif->data_ended = 1;
    return 0;
}

// Returns 0 with the next frame ready, 1 when there is none, or a failure. The current frame need
// not have been read to its end.
int gif_next(PICTURE_STREAM *stream) {
    if (!stream || stream->kind != KIND_GIF) return PICTURE_BAD_STREAM;
    GIF_STREAM *gif = reinterpret_cast<GIF_STREAM *>(stream);
    if (!gif->dictionary) return 1; // an earlier frame failed to start
    int result = skip_image_data(gif);
    if (result) return result;
    free_frame(gif);
    result = frame_start(gif);
    if (result == GIF_NO_FRAME) return 1;
    if (result) return result;
    result = lzw_setup(gif);
    // Leaves the dictionary null, so later reads report the end and the next call returns 1.
    if (result) free_frame(gif);
    return result;
}

int gif_info(PICTURE_STREAM *stream, PICTURE_INFO *info) {
    if (!stream || stream->kind != KIND_GIF) return PICTURE_BAD_STREAM;
    GIF_STREAM *gif = reinterpret_cast<GIF_STREAM *>(stream);
    memset(info, 0, sizeof *info);
    info->transparency = gif->transparent < NO_TRANSPARENT;
    // Set for every GIF, even one with a single frame.
    info->animated = 1;
    info->screen_width = stream->width;
    info->screen_height = stream->height;
    memcpy(info->background, gif->background, 3);
    info->frame_left = gif->frame_left;
    info->frame_top = gif->frame_top;
    info->frame_width = gif->frame_width;
    info->frame_height = gif->frame_height;
    info->palette_entries = gif->frame_count;
    info->user_input = gif->user_input;
    info->disposal = gif->disposal;
    info->delay = gif->delay;
    info->loop_count = gif->loop_count;
    return 0;
}

int gif_option(PICTURE_STREAM *stream, const uint8_t *) {
    if (!stream || stream->kind != KIND_GIF) return PICTURE_BAD_STREAM;
    // Holds for the current frame only, as frame_start sets the flag anew for the next.
    stream->zero_transparent_colours = 0;
    return 0;
}

int gif_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_GIF) return PICTURE_BAD_STREAM;
    free_gif(reinterpret_cast<GIF_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

int open_gif(PICTURE_STREAM *stream, const char *path) {
    GIF_STREAM *gif = reinterpret_cast<GIF_STREAM *>(stream);
    gif->common.file = picture_open_file(path);
    if (gif->common.file < 0) return PICTURE_CANNOT_OPEN;
    uint8_t signature[6], screen[7];
    long got = picture_read_file(gif->common.file, signature, 6);
    if (got < 0) return PICTURE_CANNOT_READ;
    // A file that does not begin with "GIF" is told apart from one that does but breaks off; the
    // three version characters are not checked.
    if (got < 3 || memcmp(signature, "GIF", 3) != 0) return PICTURE_NOT_THIS_FORMAT;
    if (got < 6) return PICTURE_CANNOT_READ;
    int result = read_exact(gif, screen, 7);
    if (result) return result;
    gif->common.width = load_le16(screen);
    gif->common.height = load_le16(screen + 2);
    gif->global_count = 2 << (screen[4] & 7);
    if (screen[4] & 0x80) {
        if ((result = read_table(gif, gif->global_table, gif->global_count))) return result;
    } else {
        // Without a global table a grey ramp of the announced size stands in: 4 entries become 0,
        // 85, 170 and 255. The count is at least 2, so the divisor is never zero.
        for (int i = 0; i < gif->global_count; i++)
            for (int c = 0; c < 3; c++)
                gif->global_table[i][c] = uint8_t(i * 255 / (gif->global_count - 1));
    }
    // The index is one byte and the table has 256 rows, so it stays inside even when fewer colours
    // were read.
    memcpy(gif->background, gif->global_table[screen[5]], 3);
    if ((result = frame_start(gif))) return result;
    return lzw_setup(gif);
}

} // namespace

int gif_open(PICTURE_STREAM **handle, const char *path) {
    return picture_open_stream(handle, sizeof(GIF_STREAM), KIND_GIF, &GIF_OPERATIONS, path,
                               open_gif);
}
