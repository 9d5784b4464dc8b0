// Writing a JPEG file with libjpeg for tests and benchmarks: a picture of rows packed as the
// colour space has them (3 bytes a pixel for RGB, 4 for CMYK).
#pragma once
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include <string>

// False when the file cannot be created.
inline bool write_jpeg_file(const std::string &path, int width, int height, int components,
                            J_COLOR_SPACE space, int quality, const uint8_t *rows) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct compress;
    jpeg_error_mgr errors;
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    jpeg_stdio_dest(&compress, file);
    compress.image_width = JDIMENSION(width);
    compress.image_height = JDIMENSION(height);
    compress.input_components = components;
    compress.in_color_space = space;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, quality, TRUE);
    jpeg_start_compress(&compress, TRUE);
    for (int y = 0; y < height; y++) {
        JSAMPROW row = const_cast<uint8_t *>(rows + size_t(y) * size_t(width) * size_t(components));
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    return fclose(file) == 0;
}
