// Palette matching and the image declaration text of the picture converter, and the conversion
// of a whole picture file (every picture it holds) into one text file.
#include "console/pixeltext/convert.h"
#include "console/pixeltext/picture.h"

#include <cstdlib>
#include <cstring>

// The console's standard screen palette, entries 0 to 207: fifteen greys after black, then
// twelve hue ramps of sixteen, eight steps up to the full hue and eight on towards white.
// clang-format off
const uint32_t CONVERTER_PALETTE[CONVERTER_COLOURS] = {
    0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777,
    0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF,
    // red, green, blue
    0x200000, 0x400000, 0x600000, 0x800000, 0xA00000, 0xC00000, 0xE00000, 0xFF0000,
    0xFF1A1A, 0xFF3434, 0xFF4E4E, 0xFF6868, 0xFF8282, 0xFF9C9C, 0xFFB6B6, 0xFFD0D0,
    0x002000, 0x004000, 0x006000, 0x008000, 0x00A000, 0x00C000, 0x00E000, 0x00FF00,
    0x1AFF1A, 0x34FF34, 0x4EFF4E, 0x68FF68, 0x82FF82, 0x9CFF9C, 0xB6FFB6, 0xD0FFD0,
    0x000020, 0x000040, 0x000060, 0x000080, 0x0000A0, 0x0000C0, 0x0000E0, 0x0000FF,
    0x1A1AFF, 0x3434FF, 0x4E4EFF, 0x6868FF, 0x8282FF, 0x9C9CFF, 0xB6B6FF, 0xD0D0FF,
    // yellow, cyan, magenta
    0x202000, 0x404000, 0x606000, 0x808000, 0xA0A000, 0xC0C000, 0xE0E000, 0xFFFF00,
    0xFFFF1C, 0xFFFF38, 0xFFFF54, 0xFFFF70, 0xFFFF8C, 0xFFFFA8, 0xFFFFC4, 0xFFFFE0,
    0x002020, 0x004040, 0x006060, 0x008080, 0x00A0A0, 0x00C0C0, 0x00E0E0, 0x00FFFF,
    0x1CFFFF, 0x38FFFF, 0x54FFFF, 0x70FFFF, 0x8CFFFF, 0xA8FFFF, 0xC4FFFF, 0xE0FFFF,
    0x200020, 0x400040, 0x600060, 0x800080, 0xA000A0, 0xC000C0, 0xE000E0, 0xFF00FF,
    0xFF1CFF, 0xFF38FF, 0xFF54FF, 0xFF70FF, 0xFF8CFF, 0xFFA8FF, 0xFFC4FF, 0xFFE0FF,
    // the half-way hues: orange, spring green, violet, lime, azure, rose
    0x201000, 0x402000, 0x603000, 0x804000, 0xA05000, 0xC06000, 0xE07000, 0xFF8000,
    0xFF8E1C, 0xFF9C38, 0xFFAA54, 0xFFB870, 0xFFC68C, 0xFFD4A8, 0xFFE2C4, 0xFFF0E0,
    0x002010, 0x004020, 0x006030, 0x008040, 0x00A050, 0x00C060, 0x00E070, 0x00FF80,
    0x1CFF8E, 0x38FF9C, 0x54FFAA, 0x70FFB8, 0x8CFFC6, 0xA8FFD4, 0xC4FFE2, 0xE0FFF0,
    0x100020, 0x200040, 0x300060, 0x400080, 0x5000A0, 0x6000C0, 0x7000E0, 0x8000FF,
    0x8E1CFF, 0x9C38FF, 0xAA54FF, 0xB870FF, 0xC68CFF, 0xD4A8FF, 0xE2C4FF, 0xF0E0FF,
    0x102000, 0x204000, 0x306000, 0x408000, 0x50A000, 0x60C000, 0x70E000, 0x80FF00,
    0x8EFF1C, 0x9CFF38, 0xAAFF54, 0xB8FF70, 0xC6FF8C, 0xD4FFA8, 0xE2FFC4, 0xF0FFE0,
    0x001020, 0x002040, 0x003060, 0x004080, 0x0050A0, 0x0060C0, 0x0070E0, 0x0080FF,
    0x1C8EFF, 0x389CFF, 0x54AAFF, 0x70B8FF, 0x8CC6FF, 0xA8D4FF, 0xC4E2FF, 0xE0F0FF,
    0x200010, 0x400020, 0x600030, 0x800040, 0xA00050, 0xC00060, 0xE00070, 0xFF0080,
    0xFF1C8E, 0xFF389C, 0xFF54AA, 0xFF70B8, 0xFF8CC6, 0xFFA8D4, 0xFFC4E2, 0xFFE0F0,
};
// clang-format on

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
