// PCX decoder: run-length encoded pictures of one 1-bit plane, one 8-bit plane (palette) or three
// and more 8-bit planes (true colour). Scanlines are decoded one at a time as reads need them;
// runs may continue from one scanline into the next.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Decodes on demand and only forwards. open_pcx checks the header, loads the palette and leaves
// the file at the start of the run-length data; pcx_read then hands out four-byte pixels from
// pixel_row and calls decode_scanline whenever that row is used up. The unfinished run, the read
// buffer's position and the row count stay in PCX_STREAM between calls, so a read may stop in the
// middle of a row and the next one goes on from there. FAILURE_TEXTS in picture.cpp lists these
// codes as plain numbers, so a change here needs one there.
enum {
    PCX_BAD_ENCODING = -10,
    PCX_BAD_PLANES = -11,
    PCX_BAD_DEPTH = -12,
    PCX_NO_PALETTE_MARKER = -13,
    PCX_FILE_ENDS = -14,
    PCX_BAD_SIZE = -15,
};

const int READ_BUFFER_SIZE = 4096;

// common must stay the first member: the framework holds a PICTURE_STREAM pointer, and the
// functions here cast it to PCX_STREAM.
struct PCX_STREAM {
    PICTURE_STREAM common;
    int bits, planes, bytes_per_line;
    // Bytes of one decoded line over all planes, which lie one after another, each bytes_per_line
    // long.
    size_t scanline_length;
    uint8_t palette[256][3];
    int rows_decoded;
    uint8_t pending_value;
    // Bytes of the current run still to be written, 0 to 63; it outlives the call to
    // decode_scanline.
    int pending_count;
    uint8_t *read_buffer;
    int read_fill, read_position;
    uint8_t *scanline;
    uint8_t *pixel_row;
    // Both count pixels of pixel_row, not bytes; pixels_left at 0 makes pcx_read decode the next
    // row.
    int pixels_left, pixel_position;
};

int pcx_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int pcx_close(PICTURE_STREAM **handle);

// The empty entries are handled by the framework: next_picture answers 1, so a PCX counts as a
// single picture.
const PICTURE_OPERATIONS PCX_OPERATIONS = {
    picture_common_size, pcx_read, nullptr, nullptr, nullptr, nullptr, pcx_close,
};

void free_pcx(PCX_STREAM *pcx) {
    // Closing also follows a failed open, when file may still be -1.
    if (pcx->common.file >= 0) close(pcx->common.file);
    release(pcx->read_buffer);
    release(pcx->scanline);
    release(pcx->pixel_row);
    release(pcx);
}

int next_byte(PCX_STREAM *pcx, uint8_t *byte) {
    if (pcx->read_position >= pcx->read_fill) {
        long got = picture_read_file(pcx->common.file, pcx->read_buffer, READ_BUFFER_SIZE);
        if (got < 0) return PICTURE_CANNOT_READ;
        if (got == 0) return PCX_FILE_ENDS;
        pcx->read_fill = int(got);
        pcx->read_position = 0;
    }
    *byte = pcx->read_buffer[pcx->read_position++];
    return 0;
}

int decode_scanline(PCX_STREAM *pcx) {
    uint8_t *line = pcx->scanline;
    size_t length = pcx->scanline_length, filled = 0;
    while (filled < length) {
        if (pcx->pending_count) {
            size_t n = size_t(pcx->pending_count);
            // With 4 bytes of the line left, a run of 10 writes 4 here and leaves 6 for the next
            // line.
            if (n > length - filled) n = length - filled;
            memset(line + filled, pcx->pending_value, n);
            filled += n;
            pcx->pending_count -= int(n);
            continue;
        }
        uint8_t b;
        int result = next_byte(pcx, &b);
        if (result) return result;
        // A byte below 0xC0 stands for itself. Otherwise its low six bits are a count and the next
        // byte the value: 0xC5 0x07 gives five bytes of 7, and a value of 0xC0 or more needs a run
        // even when it occurs once.
        if (b < 0xC0) {
            line[filled++] = b;
            continue;
        }
        // The run may reach into the next scanline; what does not fit stays pending.
        pcx->pending_count = b & 0x3F;
        if ((result = next_byte(pcx, &pcx->pending_value))) return result;
    }
    int width = pcx->common.width;
    uint8_t *out = pcx->pixel_row;
    for (int x = 0; x < width; x++, out += 4) {
        if (pcx->planes == 1 && pcx->bits == 1) {
            // The leftmost pixel is the highest bit: x = 10 takes byte 1, shifted right by 5.
            memcpy(out, pcx->palette[(line[x >> 3] >> (7 - (x & 7))) & 1], 3);
        } else if (pcx->planes == 1) {
            memcpy(out, pcx->palette[line[x]], 3);
        } else {
            size_t plane = size_t(pcx->bytes_per_line);
            // Red, green and blue come from the first three planes; further planes are decoded to
            // keep the data in step but not used.
            out[0] = line[x];
            out[1] = line[plane + x];
            out[2] = line[2 * plane + x];
        }
        // The fourth byte is transparency, and 0 means opaque.
        out[3] = 0;
    }
    pcx->rows_decoded++;
    pcx->pixels_left = width;
    pcx->pixel_position = 0;
    return 0;
}

int pcx_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_PCX) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    PCX_STREAM *pcx = reinterpret_cast<PCX_STREAM *>(stream);
    size_t wanted = byte_count / 4;
    while (wanted) {
        if (pcx->pixels_left) {
            picture_hand_out(&buffer, &wanted, pcx->pixel_row, &pcx->pixel_position,
                             &pcx->pixels_left);
            continue;
        }
        // Tested only once the current row is used up, so the last row is still handed out in
        // full.
        if (pcx->rows_decoded >= stream->height) return PICTURE_PAST_END;
        int result = decode_scanline(pcx);
        if (result) return result;
    }
    return 0;
}

int pcx_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_PCX) return PICTURE_BAD_STREAM;
    free_pcx(reinterpret_cast<PCX_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

// PCX has no signature but its first byte: only a file that has it is told why it failed,
// others are simply no PCX.
int header_fault(const uint8_t *header, int code, const char *words) {
    // open_picture takes a refusal as coming from a real PCX only if a reason was noted.
    if (header[0] == 0x0A) picture_note_reason("%s", words);
    return code;
}

int open_pcx(PICTURE_STREAM *stream, const char *path) {
    PCX_STREAM *pcx = reinterpret_cast<PCX_STREAM *>(stream);
    pcx->common.file = picture_open_file(path);
    if (pcx->common.file < 0) return PICTURE_CANNOT_OPEN;
    int file = pcx->common.file;
    uint8_t header[70];
    if (picture_read_file(file, header, 70) != 70) return PICTURE_CANNOT_READ;
    if (header[2] != 1) return header_fault(header, PCX_BAD_ENCODING, "bad encoding");
    int version = header[1], bits = header[3], planes = header[65];
    if (planes == 0 || planes == 2)
        return header_fault(header, PCX_BAD_PLANES, "unsupported number of planes");
    // One plane may have 1 or 8 bits; three or more planes must have 8.
    if (planes == 1 ? bits != 1 && bits != 8 : bits != 8)
        return header_fault(header, PCX_BAD_DEPTH, "unsupported bit depth");
    int x_min = load_le16(header + 4), y_min = load_le16(header + 6);
    int x_max = load_le16(header + 8), y_max = load_le16(header + 10);
    int bytes_per_line = load_le16(header + 66);
    // Both corners belong to the picture: 0 to 639 makes 640 columns.
    int width = x_max - x_min + 1, height = y_max - y_min + 1;
    // Each plane's line must hold the whole row; a minimum beyond the maximum plus one leaves
    // no picture (just beyond it, an empty one).
    int needed = bits == 1 ? (width + 7) / 8 : width;
    if (width < 0 || height < 0 || bytes_per_line < needed)
        return header_fault(header, PCX_BAD_SIZE, "bad picture size");
    pcx->common.width = width;
    pcx->common.height = height;
    pcx->bits = bits;
    pcx->planes = planes;
    pcx->bytes_per_line = bytes_per_line;
    pcx->scanline_length = size_t(planes) * size_t(bytes_per_line);

    // The 256-colour palette fills the last 769 bytes of the file: a marker byte of 12, then 768
    // bytes of colours.
    if (planes == 1 && bits == 8 && version >= 5) {
        uint8_t marker;
        if (lseek(file, -769, SEEK_END) < 0) return PICTURE_CANNOT_READ;
        if (picture_read_file(file, &marker, 1) != 1) return PICTURE_CANNOT_READ;
        if (marker != 12) return PCX_NO_PALETTE_MARKER;
        if (picture_read_file(file, pcx->palette, 768) != 768) return PICTURE_CANNOT_READ;
    } else {
        // Sixteen colours from the header; a 1-bit picture uses the first two.
        memcpy(pcx->palette, header + 16, 48);
    }
    // Needed because the header read, and perhaps the palette read, moved the file position; the
    // picture data starts at byte 128.
    if (lseek(file, 128, SEEK_SET) < 0) return PICTURE_CANNOT_READ;
    pcx->read_buffer = static_cast<uint8_t *>(picture_alloc(READ_BUFFER_SIZE));
    pcx->scanline = static_cast<uint8_t *>(picture_alloc(pcx->scanline_length));
    pcx->pixel_row = static_cast<uint8_t *>(picture_alloc(size_t(width) * 4));
    // Nothing is released here: on any error picture_open_stream calls pcx_close, which frees
    // whatever was obtained.
    if (!pcx->read_buffer || !pcx->scanline || !pcx->pixel_row) return PICTURE_NO_MEMORY;
    return 0;
}

} // namespace

int pcx_open(PICTURE_STREAM **handle, const char *path) {
    return picture_open_stream(handle, sizeof(PCX_STREAM), KIND_PCX, &PCX_OPERATIONS, path,
                               open_pcx);
}
