// The pictures of the picture benchmarks: photograph-like pixels (smooth gradients with some
// noise, so that the filters and the compressed data are both of realistic kinds) and the PNG
// file libpng writes of them.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// size x size RGBA pixels: red and green grow by one every step pixels across and down, with
// noise below noise added, blue along the diagonal; opaque, or with a little transparency.
inline std::vector<uint8_t> photo_pixels(int size, int step, int noise, bool opaque) {
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4);
    std::mt19937 random(3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint8_t *p = &rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
            p[0] = uint8_t(x / step + random() % unsigned(noise));
            p[1] = uint8_t(y / step + random() % unsigned(noise));
            p[2] = uint8_t((x + y) / (2 * step));
            p[3] = opaque ? 255 : uint8_t(255 - (x * y) % 7);
        }
    return rgba;
}

// False when libpng cannot write the file.
inline bool write_png_file(const std::string &path, int width, int height, const uint8_t *rgba) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr) != 0;
}
