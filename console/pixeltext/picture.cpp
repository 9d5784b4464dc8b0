// Picture reader framework: tries the decoders in a fixed order on a file, dispatches the stream
// operations and applies the two read post-processing steps (zeroing the colour of transparent
// pixels, premultiplying by alpha).
#include "console/pixeltext/picture.h"
#include "console/lib/allocation.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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

// Row t (transparency), column v (colour value): floor((v + 1) * (255 - t) / 256). Built once,
// on first use, outside the heap: a table that could not be had would leave every later
// picture unmultiplied.
const uint8_t *premultiply_table() {
    static uint8_t table[65536];
    static const bool built = [] {
        for (int t = 0; t < 256; t++)
            for (int v = 0; v < 256; v++) table[t * 256 + v] = uint8_t((v + 1) * (255 - t) / 256);
        return true;
    }();
    return built ? table : nullptr;
}

// The failure of the last reader call: the decoder it came from and the words it noted.
struct FAILURE {
    uint16_t kind; // 0 when no decoder is known
    char noted[160];
    char text[200];
};
FAILURE failure;
int failure_code = 0; // a decoder's code standing behind "not this format", else 0

struct FAILURE_TEXT {
    uint16_t kind; // 0: any decoder
    int code;
    const char *text;
};

// The words for the codes of every decoder, and those shared by all (kind 0).
const FAILURE_TEXT FAILURE_TEXTS[] = {
    {KIND_PNG, -12, "bad IHDR chunk"},
    {KIND_PNG, -13, "bad picture size"},
    {KIND_PNG, -14, "CRC mismatch"},
    {KIND_PNG, -15, "chunk too long"},
    {KIND_PNG, -16, "bad PLTE chunk"},
    {KIND_PNG, -17, "palette missing"},
    {KIND_PNG, -18, "bad tRNS chunk"},
    {KIND_PNG, -19, "bad bKGD chunk length"},
    {KIND_PNG, -20, "bKGD index outside the palette"},
    {KIND_PNG, -21, "PLTE chunk out of order"},
    {KIND_PNG, -22, "compression is not deflate"},
    {KIND_PNG, -23, "Adler-32 mismatch in the image data"},
    {KIND_PNG, -24, "image data missing"},
    {KIND_PNG, -25, "too much image data"},
    {KIND_PNG, -26, "corrupt image data"},
    {KIND_PNG, -27, "image data ends inside a row"},
    {KIND_PNG, -28, "the file ends early"},
    {KIND_PNG, -29, "bad zlib header check"},
    {KIND_PNG, -30, "data after the zlib trailer"},
    {KIND_BMP, -10, "unsupported kind of BMP"},
    {KIND_BMP, -11, "bad picture size"},
    {KIND_BMP, -12, "a colour mask is zero"},
    {KIND_BMP, -13, "the file ends inside the RLE data"},
    {KIND_BMP, -14, "RLE run beyond the row"},
    {KIND_BMP, -15, "RLE position deltas are not supported"},
    {KIND_GIF, -12, "bad LZW code size"},
    {KIND_GIF, -14, "more pixels than the frame holds"},
    {KIND_GIF, -15, "bad LZW code"},
    {KIND_GIF, -17, "interlaced rows beyond the frame"},
    {KIND_GIF, -18, "frame outside the logical screen"},
    {KIND_GIF, -19, "the file ends inside the picture data"},
    {KIND_GIF, -20, "no frame in the file"},
    {KIND_JPEG, -11, "no JPEG header"},
    {KIND_JPEG, -12, "unsupported number of colour components"},
    {KIND_PCX, -10, "bad encoding"},
    {KIND_PCX, -11, "unsupported number of planes"},
    {KIND_PCX, -12, "unsupported bit depth"},
    {KIND_PCX, -13, "palette marker missing"},
    {KIND_PCX, -14, "the file ends inside the picture data"},
    {KIND_PCX, -15, "bad picture size"},
    {KIND_TIFF, -10, "bad fax code"},
    {KIND_TIFF, -33, "bad width for Group 4"},
    {KIND_TIFF, -34, "a required field is missing"},
    {KIND_TIFF, -35, "not a bilevel picture"},
    {KIND_TIFF, -36, "unsupported planar configuration"},
    {KIND_TIFF, -37, "unsupported compression (fax Group 3 or 4 only)"},
    {KIND_TIFF, -38, "unsupported fax options"},
    {KIND_TIFF, -39, "unsupported fill order"},
    {0, PICTURE_CANNOT_OPEN, "cannot open the file"},
    {0, PICTURE_CANNOT_READ, "read error"},
    {0, PICTURE_NO_MEMORY, "not enough memory"},
    {0, PICTURE_PAST_END, "the picture data ends early"},
};

// The decoders' kinds and names, in the order of OPENERS.
const struct {
    uint16_t kind;
    const char *name;
} FORMATS[] = {{KIND_TIFF, "TIFF"}, {KIND_GIF, "GIF"}, {KIND_BMP, "BMP"},
               {KIND_JPEG, "JPEG"}, {KIND_PNG, "PNG"}, {KIND_PCX, "PCX"}};

const char *format_name(uint16_t kind) {
    for (const auto &format : FORMATS)
        if (format.kind == kind) return format.name;
    return "";
}

void begin_call(uint16_t kind) {
    failure.kind = kind;
    failure.noted[0] = 0;
    failure_code = 0;
}

} // namespace

void picture_note_reason(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(failure.noted, sizeof failure.noted, format, arguments);
    va_end(arguments);
}

const char *picture_failure_reason(int code) {
    if (code == PICTURE_NOT_THIS_FORMAT && failure_code == 0)
        return "not a picture in a known format (PNG, GIF, BMP, JPEG, PCX or fax TIFF)";
    if (code == PICTURE_NOT_THIS_FORMAT) code = failure_code;
    const char *words = failure.noted[0] ? failure.noted : nullptr;
    for (const FAILURE_TEXT &t : FAILURE_TEXTS)
        if (!words && t.code == code && (t.kind == failure.kind || t.kind == 0)) words = t.text;
    if (failure.kind == KIND_TIFF && !words && code <= -11 && code >= -32)
        words = "bad field in the header";
    char fallback[32];
    if (!words) {
        snprintf(fallback, sizeof fallback, "error %d", code);
        words = fallback;
    }
    if (failure.kind)
        snprintf(failure.text, sizeof failure.text, "%s: %s", format_name(failure.kind), words);
    else
        snprintf(failure.text, sizeof failure.text, "%s", words);
    return failure.text;
}

void *picture_alloc(size_t size) {
    if (size > MAX_PICTURE_ALLOCATION) return nullptr;
    return allocate_zeroed(1, size ? size : 1);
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
    PICTURE_STREAM *stream = static_cast<PICTURE_STREAM *>(allocate_zeroed(1, size));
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
    begin_call(0);
    if (!path) return PICTURE_CANNOT_OPEN;
    // The first decoder that knew the file but failed on it tells why no decoder took it.
    FAILURE first = {0, {0}, {0}};
    int first_code = 0;
    for (size_t i = 0; i < sizeof OPENERS / sizeof OPENERS[0]; i++) {
        begin_call(FORMATS[i].kind);
        int result = OPENERS[i](handle, path);
        if (result == 0) return 0;
        *handle = nullptr;
        // Errors of the file itself stop the search; format refusals pass it on.
        if (result >= PICTURE_BAD_STREAM && result != PICTURE_NOT_THIS_FORMAT) {
            if (result == PICTURE_CANNOT_OPEN || result == PICTURE_CANNOT_READ) begin_call(0);
            // A header that cannot be read whole is mostly a file too short for any format.
            if (result == PICTURE_CANNOT_READ)
                picture_note_reason("too short for a picture in a known format, or unreadable");
            return result;
        }
        // JPEG and PCX say when the file was theirs by noting a reason.
        bool noting = FORMATS[i].kind == KIND_JPEG || FORMATS[i].kind == KIND_PCX;
        bool knew_it = result < PICTURE_BAD_STREAM && (!noting || failure.noted[0] != 0);
        if (knew_it && first_code == 0) {
            first = failure;
            first_code = result;
        }
    }
    begin_call(0);
    if (first_code != 0) {
        failure = first;
        failure_code = first_code;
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
    begin_call(stream->kind);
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
    begin_call(stream->kind);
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
