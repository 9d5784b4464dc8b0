// The image converter's working part: matches picture pixels to the console palette and writes
// one image declaration per picture of a file, as the application compiler reads them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum {
    CONVERTER_COLOURS = 208, // the palette entries pictures are matched against (0 never chosen)
};

// Results of convert_picture; each has its own message text (convert_error_text).
enum {
    CONVERT_OK = 0,
    CONVERT_CANNOT_OPEN = -1,   // no reader accepts the file, or it cannot be opened or read
    CONVERT_CANNOT_CREATE = -2, // the text file cannot be created or written
    CONVERT_TOO_LARGE = -3,     // the pixel buffer, or any other memory, cannot be had
    CONVERT_CANNOT_READ = -4,   // the reader failed while delivering pixels
};

// The console's standard colours 0..207 as 0xRRGGBB.
extern const std::array<uint32_t, CONVERTER_COLOURS> CONVERTER_PALETTE;

// Index 1..207 of the palette colour nearest to (r, g, b), each 0..255, by the sum of absolute
// differences; on a tie the lowest index.
int nearest_palette_index(int r, int g, int b);

// The same colours as nearest_palette_index, each colour searched once among the few entries
// that can be nearest in its part of colour space and then looked up. A matcher holds a table
// of colour space; null when none can be had.
struct PALETTE_MATCHER;
PALETTE_MATCHER *new_palette_matcher();
void free_palette_matcher(PALETTE_MATCHER *matcher);
int matched_palette_index(PALETTE_MATCHER *matcher, int r, int g, int b);

// How pictures are converted: scaled to fit a box first (fit_width 0: as they are), and matched
// to the palette colour by colour or with Floyd-Steinberg dithering.
struct CONVERT_OPTIONS {
    int fit_width, fit_height;
    bool dither;
};

// Writes the image declaration named `name` for width x height picture pixels (red, green,
// blue, transparency; any transparency but 0 becomes two blanks): 0, -1 on a write error, -2
// when memory ran out.
int write_image_text(FILE *out, const char *name, int width, int height, const uint8_t *pixels,
                     bool dither = false);

// Converts every picture of the file at picture_path into text_path ("-": standard output),
// each declaration named name (null: a valid name made from the file's name: ball.png gives
// ball). text_path is replaced only by a complete text: after a failure an earlier file is as
// it was. A picture beyond 4096 x 4096 is refused unless options fit it; one beyond 248 x 248
// converts with a warning; a later picture that cannot be read leaves those before it
// converted, with a warning (convert_warnings).
int convert_picture(const char *picture_path, const char *text_path, const char *name = nullptr,
                    const CONVERT_OPTIONS *options = nullptr);
// The reason of the last failure of convert_picture in words: the decoder's ("PNG: CRC mismatch
// in IDAT"), the system's for the text file, or the size of a picture too large.
const char *convert_failure_reason();
// The warnings of the last convert_picture, one a line ("warning: ..."), or "".
const char *convert_warnings();

// The message text of a result of convert_picture.
const char *convert_error_text(int code);
