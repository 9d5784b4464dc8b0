// Picture reader framework: tries the decoders in a fixed order on a file, dispatches the stream
// operations and applies the two read post-processing steps (zeroing the colour of transparent
// pixels, premultiplying by alpha).
#include "console/pixeltext/picture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// TIFF first: its header test is the cheapest; PCX last: it has no real signature.
const PICTURE_OPENER OPENERS[] = {tiff_open, gif_open, bmp_open, jpeg_open, png_open, pcx_open};

// No decoder needs a single block larger than this for a file it can actually decode; refusing
// bigger requests keeps a forged header from exhausting memory.
const size_t MAX_PICTURE_ALLOCATION = size_t(1) << 30;

// Row t (transparency), column v (colour value): floor((v + 1) * (255 - t) / 256).
uint8_t *build_premultiply_table() {
    uint8_t *table = static_cast<uint8_t *>(malloc(65536));
    if (!table) return nullptr;
    for (int t = 0; t < 256; t++)
        for (int v = 0; v < 256; v++) table[t * 256 + v] = uint8_t((v + 1) * (255 - t) / 256);
    return table;
}

const uint8_t *premultiply_table() {
    // Built once, on first use, and kept until the program ends.
    static const uint8_t *table = build_premultiply_table();
    return table;
}

} // namespace

void *picture_alloc(size_t size) {
    if (size > MAX_PICTURE_ALLOCATION) return nullptr;
    return calloc(1, size ? size : 1);
}

long picture_read_file(int file, void *buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(file, static_cast<uint8_t *>(buffer) + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += size_t(got);
    }
    return long(done);
}

int picture_open_file(const char *path) {
    int file;
    do {
        file = open(path, O_RDONLY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    return file;
}

int picture_open_stream(PICTURE_STREAM **handle, size_t size, uint16_t kind,
                        const PICTURE_OPERATIONS *operations, const char *path,
                        int (*open)(PICTURE_STREAM *stream, const char *path)) {
    PICTURE_STREAM *stream = static_cast<PICTURE_STREAM *>(calloc(1, size));
    if (!stream) return PICTURE_NO_MEMORY;
    stream->kind = kind;
    stream->operations = operations;
    stream->file = -1;
    *handle = stream;
    int result = open(stream, path);
    if (result) {
        operations->close(handle);
        *handle = nullptr;
    }
    return result;
}

void picture_hand_out(uint8_t **buffer, size_t *wanted, const uint8_t *row, int *position,
                      int *left) {
    size_t n = size_t(*left) < *wanted ? size_t(*left) : *wanted;
    memcpy(*buffer, row + size_t(*position) * 4, n * 4);
    *buffer += n * 4;
    *wanted -= n;
    *position += int(n);
    *left -= int(n);
}

void picture_common_size(PICTURE_STREAM *stream, int *width, int *height) {
    *width = stream->width;
    *height = stream->height;
}

int open_picture(PICTURE_STREAM **handle, const char *path) {
    if (!handle) return PICTURE_BAD_STREAM;
    *handle = nullptr;
    if (!path) return PICTURE_CANNOT_OPEN;
    for (PICTURE_OPENER opener : OPENERS) {
        int result = opener(handle, path);
        if (result == 0) return 0;
        *handle = nullptr;
        // Errors of the file itself stop the search; format refusals pass it on.
        if (result >= PICTURE_BAD_STREAM && result != PICTURE_NOT_THIS_FORMAT) return result;
    }
    return PICTURE_NOT_THIS_FORMAT;
}

void get_picture_size(PICTURE_STREAM *stream, int *width, int *height) {
    int w = 0, h = 0;
    if (stream && stream->operations) stream->operations->get_size(stream, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

int read_picture(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || !stream->operations) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    if (byte_count && !buffer) return PICTURE_BAD_COUNT;
    int result = stream->operations->read(stream, buffer, byte_count);
    if (result) return result;
    if (stream->zero_transparent_colours) {
        for (size_t i = 0; i < byte_count; i += 4)
            if (buffer[i + 3]) buffer[i] = buffer[i + 1] = buffer[i + 2] = 0;
    }
    if (stream->premultiply) {
        const uint8_t *table = premultiply_table();
        if (table) {
            for (size_t i = 0; i < byte_count; i += 4) {
                const uint8_t *row = table + buffer[i + 3] * 256;
                buffer[i] = row[buffer[i]];
                buffer[i + 1] = row[buffer[i + 1]];
                buffer[i + 2] = row[buffer[i + 2]];
            }
        }
    }
    return 0;
}

int next_picture(PICTURE_STREAM *stream) {
    if (!stream || !stream->operations) return PICTURE_BAD_STREAM;
    if (!stream->operations->next) return 1;
    return stream->operations->next(stream);
}

int close_picture(PICTURE_STREAM **handle) {
    if (!handle || !*handle || !(*handle)->operations) return PICTURE_BAD_STREAM;
    return (*handle)->operations->close(handle);
}

int get_picture_info(PICTURE_STREAM *stream, PICTURE_INFO *info) {
    if (!info) return PICTURE_BAD_STREAM;
    memset(info, 0, sizeof *info);
    if (!stream || !stream->operations || !stream->operations->get_info) return PICTURE_BAD_STREAM;
    return stream->operations->get_info(stream, info);
}

int set_picture_option(PICTURE_STREAM *stream, const uint8_t *option) {
    if (!stream || !stream->operations || !option) return PICTURE_BAD_STREAM;
    if (!stream->operations->set_option) return PICTURE_BAD_STREAM;
    if (option[0] == 0) return 0;
    return stream->operations->set_option(stream, option);
}
