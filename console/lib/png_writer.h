// PNG writer for screenshots: 8-bit truecolour, no interlace.
#pragma once
#include <cstdint>

// Writes width x height pixels of 4 bytes each (red, green, blue, unused; rows top-down, no
// padding) into path as a PNG. 0, or -1 when the picture cannot be packed or the file not
// written.
int write_png(const char *path, const uint8_t *pixels, int width, int height);
