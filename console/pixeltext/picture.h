// Picture reader: opens a picture file of any supported format (TIFF fax, GIF, BMP, JPEG, PNG,
// PCX) and delivers its pixels as rows of 4-byte picture pixels: red, green, blue, transparency
// (0 opaque, otherwise 255 - alpha; 255 for a format's transparent colour or index).
#pragma once
#include <cstddef>
#include <cstdint>

// Codes shared by all decoders; each decoder adds its own format codes below -7.
enum {
    PICTURE_OK = 0,
    PICTURE_CANNOT_OPEN = -1,
    PICTURE_NOT_THIS_FORMAT = -2,
    PICTURE_CANNOT_READ = -3,
    PICTURE_NO_MEMORY = -4,
    PICTURE_BAD_COUNT = -5,
    PICTURE_PAST_END = -6,
    PICTURE_BAD_STREAM = -7,
};

struct PICTURE_STREAM;

// Filled by get_picture_info (not needed to convert a picture).
struct PICTURE_INFO {
    uint8_t transparency; // PNG: 2 alpha channel or palette alpha, 1 transparent colour; GIF: 1
    uint8_t animated;     // 1 for GIF
    int32_t screen_width, screen_height;
    uint8_t background[3];
    int32_t frame_left, frame_top, frame_width, frame_height;
    int32_t palette_entries;
    uint8_t user_input, disposal;
    int32_t delay, loop_count;
    int32_t x_resolution, y_resolution;
};

// Calling order: open_picture; per picture get_picture_size, read_picture (until width * height
// pixels have been delivered, in one call or several) and next_picture; at the end close_picture.

// 0 and a stream in *handle, or a negative code and *handle null.
int open_picture(PICTURE_STREAM **handle, const char *path);
// Size of the current picture in pixels (0 x 0 without a stream).
void get_picture_size(PICTURE_STREAM *stream, int *width, int *height);
// Delivers byte_count / 4 further pixels (byte_count must be a multiple of 4) into buffer,
// top row first, continuing where the previous call stopped: 0 or a negative code.
int read_picture(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
// 0 when a further picture of the same file is ready (read it from its start, its size may
// differ), 1 when there is none, a negative code on error.
int next_picture(PICTURE_STREAM *stream);
// Frees the stream and sets *handle to null: 0 or -7.
int close_picture(PICTURE_STREAM **handle);
// Why the last open_picture, read_picture or next_picture failed with code, in words for the
// user: the format and the decoder's reason ("PNG: CRC mismatch in IDAT"). Valid until the next
// call of any of them.
const char *picture_failure_reason(int code);
// Optional operations: 0, or -7 when the decoder has none. Without a stream the record is zeroed.
int get_picture_info(PICTURE_STREAM *stream, PICTURE_INFO *info);
// An option whose first byte is not 0 switches the decoder's read post-processing off.
int set_picture_option(PICTURE_STREAM *stream, const uint8_t *option);

// ---- The decoders' side: the common head of every stream record and the openers. ----

enum {
    KIND_TIFF = 21502,
    KIND_GIF = 10426,
    KIND_BMP = 22612,
    KIND_JPEG = 31141,
    KIND_PNG = 9103,
    KIND_PCX = 10166,
};

struct PICTURE_OPERATIONS {
    void (*get_size)(PICTURE_STREAM *stream, int *width, int *height);
    int (*read)(PICTURE_STREAM *stream, uint8_t *buffer, size_t byte_count);
    int (*next)(PICTURE_STREAM *stream); // null: single picture
    int (*get_info)(PICTURE_STREAM *stream, PICTURE_INFO *info);
    int (*set_option)(PICTURE_STREAM *stream, const uint8_t *option);
    void *reserved;
    int (*close)(PICTURE_STREAM **handle);
};

// Every decoder's stream record starts with this part; the records are allocated zero-filled.
struct PICTURE_STREAM {
    uint16_t kind;
    const PICTURE_OPERATIONS *operations;
    uint8_t zero_transparent_colours;
    uint8_t premultiply;
    int file; // -1 when closed (JPEG keeps a buffered stream of its own)
    int32_t width, height;
};

typedef int (*PICTURE_OPENER)(PICTURE_STREAM **handle, const char *path);
int tiff_open(PICTURE_STREAM **handle, const char *path);
int gif_open(PICTURE_STREAM **handle, const char *path);
int bmp_open(PICTURE_STREAM **handle, const char *path);
int jpeg_open(PICTURE_STREAM **handle, const char *path);
int png_open(PICTURE_STREAM **handle, const char *path);
int pcx_open(PICTURE_STREAM **handle, const char *path);

// Helpers shared by the decoders.
// Notes the decoder's own words for the failure it is about to return (printf format); a
// failure without noted words is told by its code.
void picture_note_reason(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The opener's frame: allocates a zero-filled stream of `size` bytes with its kind and operations
// (no file yet), stores it in *handle and runs `open`; on failure the stream is freed through
// its close operation and *handle is null. 0 or the code of `open` (-4 without memory).
int picture_open_stream(PICTURE_STREAM **handle, size_t size, uint16_t kind,
                        const PICTURE_OPERATIONS *operations, const char *path,
                        int (*open)(PICTURE_STREAM *stream, const char *path));
// Copies pixels of a decoded row to the caller's buffer: as many as both have.
void picture_hand_out(uint8_t **buffer, size_t *wanted, const uint8_t *row, int *position,
                      int *left);
// Zero-filled allocation that refuses sizes no picture of a sane file needs (null).
void *picture_alloc(size_t size);
// Reads up to count bytes, retrying short reads: the number read, or -1 on a read error.
long picture_read_file(int file, void *buffer, size_t count);
// Opens the file read-only: the descriptor or -1.
int picture_open_file(const char *path);
// Size operation reporting the common width and height fields.
void picture_common_size(PICTURE_STREAM *stream, int *width, int *height);
