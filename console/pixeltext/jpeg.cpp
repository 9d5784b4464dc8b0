// JPEG decoder: drives libjpeg's standard decompression and turns its scanlines into picture
// pixels. Library errors come back by a jump to the caller's jump point; the routines that set
// one hold no objects with destructors, so the jump skips nothing that needs cleaning up.
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace {

enum {
    JPEG_LIBRARY_ERROR = -10,
    JPEG_NO_HEADER = -11,
    JPEG_BAD_COMPONENTS = -12,
};

// Keeps a forged header from making the library allocate without bound.
const long MAX_LIBRARY_MEMORY = 1L << 30;

struct JPEG_STREAM {
    PICTURE_STREAM common;
    uint8_t created;
    jpeg_decompress_struct decompress;
    jpeg_error_mgr errors;
    jmp_buf jump_point; // right after the error manager: the error exit finds it from there
    FILE *file;
    uint8_t *scanline;
    size_t scanline_length;
    size_t scanline_position;
    unsigned pixels_left;
    int32_t x_resolution, y_resolution;
};

void jpeg_size(PICTURE_STREAM *stream, int *width, int *height);
int jpeg_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
int jpeg_info(PICTURE_STREAM *stream, PICTURE_INFO *info);
int jpeg_close(PICTURE_STREAM **handle);

const PICTURE_OPERATIONS JPEG_OPERATIONS = {
    jpeg_size, jpeg_read, nullptr, jpeg_info, nullptr, nullptr, jpeg_close,
};

// The library is never allowed to print or show a message.
void silent_output(j_common_ptr) {}

// The library's own words become the reason, unless the file is no JPEG at all.
void error_exit(j_common_ptr info) {
    info->err->output_message(info);
    if (info->err->msg_code != JERR_NO_SOI) {
        char words[JMSG_LENGTH_MAX];
        info->err->format_message(info, words);
        picture_note_reason("%s", words);
    }
    JPEG_STREAM *jpeg = reinterpret_cast<JPEG_STREAM *>(reinterpret_cast<char *>(info->err) -
                                                        offsetof(JPEG_STREAM, errors));
    longjmp(jpeg->jump_point, 1);
}

// Plain steps between the jump point and the library calls.
int start_library(JPEG_STREAM *jpeg) {
    if (setjmp(jpeg->jump_point)) return JPEG_LIBRARY_ERROR;
    jpeg->created = 1;
    jpeg_create_decompress(&jpeg->decompress);
    jpeg->decompress.mem->max_memory_to_use = MAX_LIBRARY_MEMORY;
    jpeg_stdio_src(&jpeg->decompress, jpeg->file);
    if (jpeg_read_header(&jpeg->decompress, TRUE) != JPEG_HEADER_OK) return JPEG_NO_HEADER;
    // Four-colour pictures come out as CMYK (the library turns YCCK into it); jpeg_read makes
    // them RGB.
    J_COLOR_SPACE space = jpeg->decompress.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) jpeg->decompress.out_color_space = JCS_CMYK;
    if (!jpeg_start_decompress(&jpeg->decompress)) return JPEG_NO_HEADER;
    return 0;
}

int read_scanline(JPEG_STREAM *jpeg) {
    if (setjmp(jpeg->jump_point)) return JPEG_LIBRARY_ERROR;
    if (jpeg->decompress.output_scanline >= jpeg->decompress.output_height) return PICTURE_PAST_END;
    JSAMPROW row = jpeg->scanline;
    if (jpeg_read_scanlines(&jpeg->decompress, &row, 1) != 1) return PICTURE_PAST_END;
    return 0;
}

void destroy_library(JPEG_STREAM *jpeg) {
    if (setjmp(jpeg->jump_point)) {
        jpeg->created = 0; // an error while destroying: treat the object as gone
        return;
    }
    if (jpeg->created) jpeg_destroy_decompress(&jpeg->decompress);
    jpeg->created = 0;
}

void free_jpeg(JPEG_STREAM *jpeg) {
    if (jpeg->file) fclose(jpeg->file);
    jpeg->file = nullptr;
    destroy_library(jpeg);
    release(jpeg->scanline);
    memset(jpeg, 0, sizeof *jpeg);
    release(jpeg);
}

// Adobe's programs, and those that copy them, store the inks inverted (255 is no ink); the
// colour is what is left of white after the ink and the black.
void cmyk_to_rgb(const uint8_t *cmyk, bool inverted, uint8_t *rgb) {
    int k = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; c++) {
        int left = inverted ? cmyk[c] : 255 - cmyk[c];
        rgb[c] = uint8_t((left * k + 127) / 255);
    }
}

void jpeg_size(PICTURE_STREAM *stream, int *width, int *height) {
    JPEG_STREAM *jpeg = reinterpret_cast<JPEG_STREAM *>(stream);
    *width = int(jpeg->decompress.output_width);
    *height = int(jpeg->decompress.output_height);
}

int jpeg_read(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count) {
    if (!stream || stream->kind != KIND_JPEG) return PICTURE_BAD_STREAM;
    if (byte_count % 4) return PICTURE_BAD_COUNT;
    JPEG_STREAM *jpeg = reinterpret_cast<JPEG_STREAM *>(stream);
    size_t wanted = byte_count / 4;
    int components = jpeg->decompress.output_components;
    while (wanted) {
        if (jpeg->pixels_left) {
            size_t n = jpeg->pixels_left < wanted ? jpeg->pixels_left : wanted;
            const uint8_t *in = jpeg->scanline + jpeg->scanline_position;
            for (size_t i = 0; i < n; i++, buffer += 4) {
                if (components == 1) {
                    buffer[0] = buffer[1] = buffer[2] = in[i];
                } else if (components == 4) {
                    cmyk_to_rgb(in + i * 4, jpeg->decompress.saw_Adobe_marker, buffer);
                } else {
                    memcpy(buffer, in + i * 3, 3);
                }
                buffer[3] = 0;
            }
            jpeg->scanline_position += n * size_t(components);
            jpeg->pixels_left -= unsigned(n);
            wanted -= n;
            continue;
        }
        int result = read_scanline(jpeg);
        if (result) return result;
        jpeg->scanline_position = 0;
        jpeg->pixels_left = jpeg->decompress.output_width;
    }
    return 0;
}

int jpeg_info(PICTURE_STREAM *stream, PICTURE_INFO *info) {
    if (!stream || stream->kind != KIND_JPEG) return PICTURE_BAD_STREAM;
    JPEG_STREAM *jpeg = reinterpret_cast<JPEG_STREAM *>(stream);
    memset(info, 0, sizeof *info);
    info->x_resolution = jpeg->x_resolution;
    info->y_resolution = jpeg->y_resolution;
    return 0;
}

int jpeg_close(PICTURE_STREAM **handle) {
    if (!handle || !*handle || (*handle)->kind != KIND_JPEG) return PICTURE_BAD_STREAM;
    free_jpeg(reinterpret_cast<JPEG_STREAM *>(*handle));
    *handle = nullptr;
    return 0;
}

int open_jpeg(PICTURE_STREAM *stream, const char *path) {
    JPEG_STREAM *jpeg = reinterpret_cast<JPEG_STREAM *>(stream);
    jpeg->file = fopen(path, "rb");
    if (!jpeg->file) return PICTURE_CANNOT_OPEN;
    jpeg_std_error(&jpeg->errors);
    jpeg->errors.error_exit = error_exit;
    jpeg->errors.output_message = silent_output;
    jpeg->decompress.err = &jpeg->errors;
    int result = start_library(jpeg);
    if (result) return result;
    int components = jpeg->decompress.output_components;
    if (components != 1 && components != 3 && components != 4) return JPEG_BAD_COMPONENTS;
    jpeg->scanline_length = size_t(jpeg->decompress.output_width) * size_t(components);
    jpeg->scanline = static_cast<uint8_t *>(picture_alloc(jpeg->scanline_length));
    if (!jpeg->scanline) return PICTURE_NO_MEMORY;
    if (jpeg->decompress.saw_JFIF_marker && jpeg->decompress.density_unit == 1) {
        jpeg->x_resolution = jpeg->decompress.X_density;
        jpeg->y_resolution = jpeg->decompress.Y_density;
    }
    jpeg->common.width = int32_t(jpeg->decompress.output_width);
    jpeg->common.height = int32_t(jpeg->decompress.output_height);
    return 0;
}

} // namespace

int jpeg_open(PICTURE_STREAM **handle, const char *path) {
    return picture_open_stream(handle, sizeof(JPEG_STREAM), KIND_JPEG, &JPEG_OPERATIONS, path,
                               open_jpeg);
}
