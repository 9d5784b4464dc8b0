// Palette matching and the image declaration text of the picture converter, and the conversion
// of a whole picture file (every picture it holds) into one text file.
#include "console/pixeltext/convert.h"
#include "console/lib/allocation.h"
#include "console/pixeltext/picture.h"
#include "console/lib/palette.h"

#include "console/lib/converter_command.h"
#include "console/lib/image_text.h"
#include "console/pixeltext/fit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Exact matching in a few steps per pixel. Colour space is split into cubes of 8 x 8 x 8; a
// palette entry can be the nearest colour of some point of a cube only when its least distance
// to the cube is at most the least, over all entries, of the greatest distance to the cube. The
// search within a cube runs over those entries alone (2.7 on average, 11 at most), in index
// order, so the first smallest is still the lowest index. A cube's entries are found when one
// of its colours is first matched and kept, packed, in one pool, where they stay in cache.
const int CUBE_SHIFT = 3, CUBE_SIDE = 1 << CUBE_SHIFT, CUBES_PER_SIDE = 256 / CUBE_SIDE;
const int CUBES = CUBES_PER_SIDE * CUBES_PER_SIDE * CUBES_PER_SIDE;

} // namespace

// The pool holds per cube its entry count, then each entry as index << 24 | 0xRRGGBB.
struct PALETTE_MATCHER {
    uint32_t cube[CUBES]; // where the cube's list starts in the pool, 0 until first needed
    uint32_t *pool;
    size_t used, capacity;
    uint32_t last_colour; // the last colour matched and its index: runs of one colour are common
    int last_index;
};

namespace {

uint32_t make_cube_entries(PALETTE_MATCHER *matcher, int cube) {
    if (matcher->capacity - matcher->used < CONVERTER_COLOURS) {
        size_t capacity = matcher->capacity ? 2 * matcher->capacity : 16384;
        uint32_t *pool = static_cast<uint32_t *>(reallocate(matcher->pool, capacity * 4));
        if (!pool) return 0;
        matcher->pool = pool;
        matcher->capacity = capacity;
    }
    int low[3] = {(cube >> (2 * (8 - CUBE_SHIFT))) << CUBE_SHIFT,
                  (cube >> (8 - CUBE_SHIFT) & (CUBES_PER_SIDE - 1)) << CUBE_SHIFT,
                  (cube & (CUBES_PER_SIDE - 1)) << CUBE_SHIFT};
    int least[CONVERTER_COLOURS], bound = 3 * 256;
    for (int k = 1; k < CONVERTER_COLOURS; k++) {
        int near = 0, far = 0;
        for (int c = 0; c < 3; c++) {
            int v = int(CONVERTER_PALETTE[k] >> (16 - 8 * c) & 0xFF);
            int lo = low[c], hi = low[c] + CUBE_SIDE - 1;
            near += v < lo ? lo - v : v > hi ? v - hi : 0;
            far += v - lo > hi - v ? v - lo : hi - v;
        }
        least[k] = near;
        if (far < bound) bound = far;
    }
    uint32_t start = uint32_t(matcher->used) + 1; // 0 stays "not made"
    uint32_t *list = matcher->pool + matcher->used;
    uint32_t count = 0;
    for (int k = 1; k < CONVERTER_COLOURS; k++)
        if (least[k] <= bound) list[1 + count++] = uint32_t(k) << 24 | CONVERTER_PALETTE[k];
    list[0] = count;
    matcher->used += 1 + count;
    matcher->cube[cube] = start;
    return start;
}

} // namespace

PALETTE_MATCHER *new_palette_matcher() {
    PALETTE_MATCHER *matcher =
        static_cast<PALETTE_MATCHER *>(allocate_zeroed(1, sizeof(PALETTE_MATCHER)));
    if (matcher) matcher->last_colour = UINT32_MAX;
    return matcher;
}

void free_palette_matcher(PALETTE_MATCHER *matcher) {
    if (!matcher) return;
    release(matcher->pool);
    release(matcher);
}

int matched_palette_index(PALETTE_MATCHER *matcher, int r, int g, int b) {
    uint32_t colour = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    if (colour == matcher->last_colour) return matcher->last_index;
    int cube = (r >> CUBE_SHIFT) << (2 * (8 - CUBE_SHIFT)) | (g >> CUBE_SHIFT) << (8 - CUBE_SHIFT) |
               b >> CUBE_SHIFT;
    uint32_t start = matcher->cube[cube];
    if (start == 0 && (start = make_cube_entries(matcher, cube)) == 0)
        return nearest_palette_index(r, g, b);
    // Distance and index in one key: the least key is the nearest entry of the lowest index, and
    // taking the least needs no branch.
    const uint32_t *list = matcher->pool + start - 1;
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 1; i <= list[0]; i++) {
        uint32_t e = list[i];
        uint32_t distance = uint32_t(abs(r - int(e >> 16 & 0xFF)) + abs(g - int(e >> 8 & 0xFF)) +
                                     abs(b - int(e & 0xFF)));
        uint32_t key = distance << 8 | e >> 24;
        best = key < best ? key : best;
    }
    matcher->last_colour = colour;
    matcher->last_index = int(best & 0xFF);
    return matcher->last_index;
}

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

int write_image_text(FILE *out, const char *name, int width, int height, const uint8_t *pixels,
                     bool dither) {
    size_t count = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    uint8_t *indexes = static_cast<uint8_t *>(allocate(count ? count : 1));
    if (!indexes) return -2;
    if (count && palette_indexes(pixels, width, height, dither, indexes) != 0) {
        release(indexes);
        return -2;
    }
    std::string text = "\n";
    append_image_declaration(&text, name, width, height, 256, width >= 0 && height > 0 ? height : 0,
                             indexes);
    release(indexes);
    text += "\n\n";
    fwrite(text.data(), 1, text.size(), out);
    return ferror(out) ? -1 : 0;
}

namespace {
char failure_reason[300];
std::string warnings; // of the last conversion, one a line

// The largest picture converted as it is, and the largest an image declaration holds: larger
// ones are refused (they would cost gigabytes and make a text no compiler accepts) unless
// --fit scales them, and those between convert with a warning.
constexpr int LARGEST_PICTURE = 4096, LARGEST_IMAGE = 248;

void warn(const char *format, long a, long b = 0, long c = 0) {
    char line[300];
    snprintf(line, sizeof line, format, a, b, c);
    warnings += line;
    warnings += '\n';
}
} // namespace

const char *convert_failure_reason() {
    return failure_reason;
}

const char *convert_warnings() {
    return warnings.c_str();
}

int convert_picture(const char *picture_path, const char *text_path, const char *name,
                    const CONVERT_OPTIONS *options) {
    failure_reason[0] = 0;
    warnings.clear();
    CONVERT_OPTIONS plain = {};
    if (!options) options = &plain;
    std::string own_name = declaration_name_of(picture_path, "image");
    if (name == nullptr) name = own_name.c_str();
    PICTURE_STREAM *stream = nullptr;
    // Memory that runs out anywhere is reported as the picture being too large for it.
    int code = open_picture(&stream, picture_path);
    if (code < 0) {
        snprintf(failure_reason, sizeof failure_reason, "%s", picture_failure_reason(code));
        return code == PICTURE_NO_MEMORY ? CONVERT_TOO_LARGE : CONVERT_CANNOT_OPEN;
    }
    CONVERTER_OUTPUT *output = nullptr;
    FILE *out = open_converter_output(text_path, &output);
    if (!out) {
        int error = errno;
        snprintf(failure_reason, sizeof failure_reason, "%s",
                 error == ENOMEM ? picture_failure_reason(PICTURE_NO_MEMORY) : strerror(error));
        close_picture(&stream);
        return error == ENOMEM ? CONVERT_TOO_LARGE : CONVERT_CANNOT_CREATE;
    }
    int result = CONVERT_OK;
    long frame = 0; // pictures converted
    do {
        int width = 0, height = 0;
        get_picture_size(stream, &width, &height);
        if (options->fit_width == 0 && (width > LARGEST_PICTURE || height > LARGEST_PICTURE)) {
            snprintf(failure_reason, sizeof failure_reason,
                     "%d x %d pixels, beyond %d x %d; --fit=WxH scales it to an image", width,
                     height, LARGEST_PICTURE, LARGEST_PICTURE);
            result = CONVERT_TOO_LARGE;
            break;
        }
        // The byte count is formed in 64 bits: no size can wrap it into a small buffer.
        uint64_t bytes =
            width < 0 || height < 0 ? UINT64_MAX : uint64_t(width) * uint64_t(height) * 4;
        if (bytes > MAX_PIXEL_BYTES) {
            snprintf(failure_reason, sizeof failure_reason, "%d x %d pixels", width, height);
            result = CONVERT_TOO_LARGE;
            break;
        }
        // Zero-filled: no byte of the text can come from memory a decoder did not write.
        uint8_t *pixels = static_cast<uint8_t *>(allocate_zeroed(1, bytes ? size_t(bytes) : 1));
        if (!pixels) {
            snprintf(failure_reason, sizeof failure_reason, "not enough memory for %d x %d pixels",
                     width, height);
            result = CONVERT_TOO_LARGE;
            break;
        }
        if ((code = read_picture(stream, pixels, size_t(bytes))) < 0) {
            snprintf(failure_reason, sizeof failure_reason, "%s", picture_failure_reason(code));
            release(pixels);
            result = code == PICTURE_NO_MEMORY ? CONVERT_TOO_LARGE : CONVERT_CANNOT_READ;
            break;
        }
        if (options->fit_width == 0 && (width > LARGEST_IMAGE || height > LARGEST_IMAGE))
            warn("warning: picture %ld is %ld x %ld pixels, more than an image shows (248 x 248); "
                 "--fit=248x248 scales it",
                 frame + 1, width, height);
        if (options->fit_width > 0 && width > 0 && height > 0) {
            int fitted_width, fitted_height;
            fitted_size(width, height, options->fit_width, options->fit_height, &fitted_width,
                        &fitted_height);
            uint8_t *fitted = static_cast<uint8_t *>(
                allocate(size_t(fitted_width) * size_t(fitted_height) * 4));
            if (!fitted ||
                fit_pixels(pixels, width, height, fitted_width, fitted_height, fitted) != 0) {
                release(fitted);
                release(pixels);
                snprintf(failure_reason, sizeof failure_reason, "%s",
                         picture_failure_reason(PICTURE_NO_MEMORY));
                result = CONVERT_TOO_LARGE;
                break;
            }
            release(pixels);
            pixels = fitted;
            width = fitted_width;
            height = fitted_height;
        }
        int written = write_image_text(out, name, width, height, pixels, options->dither);
        release(pixels);
        if (written != 0) {
            snprintf(failure_reason, sizeof failure_reason, "%s",
                     written == -2 ? picture_failure_reason(PICTURE_NO_MEMORY) : strerror(errno));
            result = written == -2 ? CONVERT_TOO_LARGE : CONVERT_CANNOT_CREATE;
            break;
        }
        frame++;
    } while ((code = next_picture(stream)) == 0);
    if (code < 0 && result == CONVERT_OK) {
        snprintf(failure_reason, sizeof failure_reason, "%s", picture_failure_reason(code));
        result = code == PICTURE_NO_MEMORY ? CONVERT_TOO_LARGE : CONVERT_CANNOT_READ;
    }
    // A later picture that cannot be read leaves the ones before it converted, with a warning.
    if (result == CONVERT_CANNOT_READ && frame > 0) {
        std::string line = "warning: picture " + std::to_string(frame + 1) +
                           " cannot be read (" + failure_reason + "); the " +
                           std::to_string(frame) + " before it are converted";
        warnings += line + "\n";
        failure_reason[0] = 0;
        result = CONVERT_OK;
    }
    close_picture(&stream);
    if (close_converter_output(output, out, result == CONVERT_OK) != 0 && result == CONVERT_OK) {
        snprintf(failure_reason, sizeof failure_reason, "%s", strerror(errno));
        result = CONVERT_CANNOT_CREATE;
    }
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
