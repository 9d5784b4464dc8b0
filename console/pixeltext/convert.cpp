// Palette matching and the image declaration text of the picture converter, and the conversion
// of a whole picture file (every picture it holds) into one text file.
#include "console/pixeltext/convert.h"
#include "console/pixeltext/picture.h"
#include "console/lib/palette.h"

#include <cstdlib>
#include <cstring>

// The console's palette turned into 0xRRGGBB once, at compile time.
constexpr std::array<uint32_t, CONVERTER_COLOURS> converter_palette() {
    std::array<uint32_t, CONVERTER_COLOURS> table{};
    for (int k = 0; k < CONVERTER_COLOURS; k++) {
        uint32_t e = console_palette_entry(k);
        table[k] = (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF);
    }
    return table;
}
const std::array<uint32_t, CONVERTER_COLOURS> CONVERTER_PALETTE = converter_palette();

namespace {

// The pixel buffer is refused beyond the reader's own allocation limit, so that an absurd
// picture size is reported as too large instead of depending on the system's overcommit.
const size_t MAX_PIXEL_BYTES = size_t(1) << 30;

const char HEX[] = "0123456789ABCDEF";

// Pictures repeat their colours: a small direct-mapped memory of matched colours saves the
// search over the whole palette for most pixels of large pictures.
struct MATCH_CACHE {
    uint32_t key[4096]; // colour | 1 << 24 when the slot holds one
    uint8_t index[4096];
};

int cached_index(MATCH_CACHE *cache, const uint8_t *pixel) {
    uint32_t colour = uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
    uint32_t slot = (colour ^ colour >> 12) & 4095;
    if (cache->key[slot] != (colour | 1u << 24)) {
        cache->key[slot] = colour | 1u << 24;
        cache->index[slot] = uint8_t(nearest_palette_index(pixel[0], pixel[1], pixel[2]));
    }
    return cache->index[slot];
}

} // namespace

int nearest_palette_index(int r, int g, int b) {
    // The palette split into channels once, so that all distances are taken in one pass the
    // compiler turns into vector code; the first smallest is then the lowest index.
    static const struct CHANNELS {
        int16_t red[CONVERTER_COLOURS], green[CONVERTER_COLOURS], blue[CONVERTER_COLOURS];
        CHANNELS() {
            for (int k = 0; k < CONVERTER_COLOURS; k++) {
                red[k] = int16_t(CONVERTER_PALETTE[k] >> 16);
                green[k] = int16_t(CONVERTER_PALETTE[k] >> 8 & 0xFF);
                blue[k] = int16_t(CONVERTER_PALETTE[k] & 0xFF);
            }
        }
    } channels;
    int16_t distance[CONVERTER_COLOURS];
    for (int k = 0; k < CONVERTER_COLOURS; k++)
        distance[k] = int16_t(abs(r - channels.red[k]) + abs(g - channels.green[k]) +
                              abs(b - channels.blue[k]));
    int best_index = 1;
    for (int k = 2; k < CONVERTER_COLOURS; k++)
        if (distance[k] < distance[best_index]) best_index = k;
    return best_index;
}

int write_image_text(FILE *out, const char *name, int width, int height, const uint8_t *pixels) {
    fprintf(out, "\nimage %s (%d * %d, %d colors)\n{\n", name, width, height, 256);
    if (width >= 0 && height > 0) {
        char *line = static_cast<char *>(malloc(size_t(width) * 2 + 4));
        MATCH_CACHE *cache = static_cast<MATCH_CACHE *>(calloc(1, sizeof(MATCH_CACHE)));
        if (!line || !cache) {
            free(line);
            free(cache);
            return -1;
        }
        for (int y = 0; y < height; y++) {
            char *p = line;
            *p++ = '"';
            const uint8_t *pixel = pixels + size_t(y) * size_t(width) * 4;
            for (int x = 0; x < width; x++, pixel += 4) {
                if (pixel[3] != 0) {
                    *p++ = ' ';
                    *p++ = ' ';
                } else {
                    int index = cached_index(cache, pixel);
                    *p++ = HEX[index >> 4];
                    *p++ = HEX[index & 15];
                }
            }
            *p++ = '"';
            *p++ = '\n';
            fputs("  ", out);
            fwrite(line, 1, size_t(p - line), out);
        }
        free(line);
        free(cache);
    }
    fputs("}\n\n\n", out);
    return ferror(out) ? -1 : 0;
}

int convert_picture(const char *picture_path, const char *text_path) {
    PICTURE_STREAM *stream = nullptr;
    if (open_picture(&stream, picture_path) < 0) return CONVERT_CANNOT_OPEN;
    FILE *out = fopen(text_path, "w");
    if (!out) {
        close_picture(&stream);
        return CONVERT_CANNOT_CREATE;
    }
    int result = CONVERT_OK;
    do {
        int width = 0, height = 0;
        get_picture_size(stream, &width, &height);
        // The byte count is formed in 64 bits: no size can wrap it into a small buffer.
        uint64_t bytes =
            width < 0 || height < 0 ? UINT64_MAX : uint64_t(width) * uint64_t(height) * 4;
        if (bytes > MAX_PIXEL_BYTES) {
            result = CONVERT_TOO_LARGE;
            break;
        }
        // Zero-filled: no byte of the text can come from memory a decoder did not write.
        uint8_t *pixels = static_cast<uint8_t *>(calloc(1, bytes ? size_t(bytes) : 1));
        if (!pixels) {
            result = CONVERT_TOO_LARGE;
            break;
        }
        if (read_picture(stream, pixels, size_t(bytes)) < 0) {
            free(pixels);
            result = CONVERT_CANNOT_READ;
            break;
        }
        int written = write_image_text(out, picture_path, width, height, pixels);
        free(pixels);
        if (written != 0) {
            result = CONVERT_CANNOT_CREATE;
            break;
        }
    } while (next_picture(stream) == 0);
    close_picture(&stream);
    if (fclose(out) != 0 && result == CONVERT_OK) result = CONVERT_CANNOT_CREATE;
    return result;
}

const char *convert_error_text(int code) {
    switch (code) {
    case CONVERT_CANNOT_OPEN:
        return "cannot open image";
    case CONVERT_CANNOT_CREATE:
        return "cannot create txt file";
    case CONVERT_TOO_LARGE:
        return "image is too large";
    case CONVERT_CANNOT_READ:
        return "cannot read file";
    default:
        return "";
    }
}
