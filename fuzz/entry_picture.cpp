// The picture reader on fuzzer bytes: one decoder's opener (or the whole search), then every
// picture of the file read through read_picture in uneven pieces and next_picture, as the
// converter does, with the total bounded so that a huge declared size stays cheap.
#include "fuzz/fuzz_entries.h"

#include <cstdlib>
#include <cstring>

#include "console/pixeltext/picture.h"

namespace {

const PICTURE_OPENER OPENERS[] = {tiff_open, gif_open, bmp_open, jpeg_open, png_open, pcx_open};
const char *const NAMES[] = {"in.tif", "in.gif", "in.bmp", "in.jpg", "in.png", "in.pcx", "in"};

// Pixels delivered per input at most, over all pictures; and pictures at most.
const long PIXEL_LIMIT = 1 << 21;
const int PICTURE_LIMIT = 64;

} // namespace

int fuzz_picture(int decoder, const uint8_t *data, size_t size) {
    if (decoder < 0 || decoder > FUZZ_ANY) return 1;
    const char *path = fuzz_scratch_file(NAMES[decoder], data, size);
    if (!path) return 0;
    PICTURE_STREAM *stream = nullptr;
    int r = decoder == FUZZ_ANY ? open_picture(&stream, path) : OPENERS[decoder](&stream, path);
    if (r != 0) return stream != nullptr ? 1 : 0; // a refusing opener leaves no stream
    if (!stream) return 2;

    static uint8_t buffer[4 * 4096];
    long budget = PIXEL_LIMIT;
    int result = 0;
    for (int picture = 0; picture < PICTURE_LIMIT && budget > 0; picture++) {
        int width = -1, height = -1;
        get_picture_size(stream, &width, &height);
        if (width < 0 || height < 0) {
            result = 3;
            break;
        }
        long left = long(width) * long(height);
        // Pieces of 1, 3 and 4096 pixels in turn cross row ends at every place.
        static const long PIECES[3] = {1, 3, 4096};
        int failed = 0;
        for (int turn = 0; left > 0 && budget > 0; turn++) {
            long n = PIECES[turn % 3];
            if (n > left) n = left;
            if (n > budget) n = budget;
            int got = read_picture(stream, buffer, size_t(n) * 4);
            if (got != 0) {
                failed = 1;
                break;
            }
            left -= n;
            budget -= n;
        }
        // With everything delivered, one more pixel is past the end: -6, or a format code of a
        // decoder that notices it in its data (GIF: more pixels than the frame holds).
        if (!failed && left == 0 && read_picture(stream, buffer, 4) == 0) {
            result = 4;
            break;
        }
        if (read_picture(stream, buffer, 6) != PICTURE_BAD_COUNT) {
            result = 5;
            break;
        }
        if (next_picture(stream) != 0) break;
    }
    PICTURE_INFO info;
    get_picture_info(stream, &info);
    if (close_picture(&stream) != 0 || stream != nullptr) result = 6;
    return result;
}
