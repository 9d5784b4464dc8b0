// PNG writer for screenshots: 8-bit truecolour, no interlace.
#pragma once
#include <cstdint>

// Writes width x height pixels of 4 bytes each (red, green, blue, unused; rows top-down, no
// padding) into path as a PNG, replacing an earlier file only once whole. 0, or -1 with errno
// set when the picture cannot be packed or the file not written (the earlier file as it was).
int write_png(const char *path, const uint8_t *pixels, int width, int height);
