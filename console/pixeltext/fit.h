// Scaling a picture to a chosen size (area averaging) and turning it into palette indexes,
// nearest colour or Floyd-Steinberg dithered: the parts of pixeltext's --fit and --dither and
// of the studio's import. Pixels are picture pixels: red, green, blue, transparency (0 opaque,
// otherwise 255 - alpha).
#pragma once
#include <cstdint>

// The largest size of the picture's proportions within box_width x box_height (at least 1 x 1).
void fitted_size(int width, int height, int box_width, int box_height, int *fitted_width,
                 int *fitted_height);

// Scales width x height pixels to to_width x to_height into out (to_width x to_height x 4
// bytes): every output pixel is the mean of the source area it covers, each source pixel
// weighted by the part of it inside and by its opacity; an output pixel less than half opaque
// is transparent (255), any other opaque. 0, or -1 when memory ran out.
int fit_pixels(const uint8_t *pixels, int width, int height, int to_width, int to_height,
               uint8_t *out);

// One palette index a pixel into indexes: 0 for a transparent pixel, else 1..207, the nearest
// colour (dither = false) or Floyd-Steinberg error diffusion over the opaque pixels, left to
// right on every row. 0, or -1 when memory ran out.
int palette_indexes(const uint8_t *pixels, int width, int height, bool dither, uint8_t *indexes);
