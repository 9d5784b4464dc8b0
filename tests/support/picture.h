// Screenshots in the tests: a PNG decoded by netpbm's pngtopnm (an independent decoder) into
// RGB pixels, and the binary PPM it writes read with every size checked against the bytes; the
// frames of an animated GIF as Pillow (the system python's) composes them.
#pragma once
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <cstdint>
#include <string>
#include <vector>

struct RGB_PICTURE {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // three bytes a pixel, rows top-down
    // The pixel at x, y as 0xRRGGBB; 0 outside the picture.
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
};

// Reads a binary PPM (P6, maxval 255, one whitespace after the header) as pngtopnm writes it.
inline bool read_ppm(const std::string &bytes, RGB_PICTURE *p) {
    size_t at = 0;
    auto skip_space = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') at++;
            } else if (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' ||
                       bytes[at] == '\r') {
                at++;
            } else {
                break;
            }
        }
    };
    auto number = [&](long *value) {
        skip_space();
        size_t start = at;
        *value = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && at - start < 9)
            *value = *value * 10 + (bytes[at++] - '0');
        return at > start;
    };
    if (bytes.compare(0, 2, "P6") != 0) return false;
    at = 2;
    long width, height, maxval;
    if (!number(&width) || !number(&height) || !number(&maxval)) return false;
    if (maxval != 255 || width <= 0 || height <= 0 || at >= bytes.size()) return false;
    at++; // the single whitespace before the pixels
    size_t size = size_t(width) * size_t(height) * 3;
    if (bytes.size() - at < size) return false;
    p->width = int(width);
    p->height = int(height);
    p->rgb.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return true;
}

// Decodes a PNG file through pngtopnm; false when it fails or gives no readable PPM.
inline bool read_png(const std::string &path, RGB_PICTURE *p) {
    PROGRAM_RESULT decoded = run_program({"pngtopnm", path});
    return decoded.status == 0 && read_ppm(decoded.out, p);
}

// One frame of an animated GIF as Pillow composes it, and its delay in milliseconds.
struct GIF_FRAME {
    int delay_ms = 0;
    RGB_PICTURE picture;
};

// Reads every frame of a GIF through Pillow (tests/support/gif_frames.py), the frames passing
// through folder (an existing scratch folder). False when the reader fails.
inline bool read_gif_frames(const std::string &path, const std::string &folder,
                            std::vector<GIF_FRAME> *frames) {
    frames->clear();
    PROGRAM_RESULT r = run_program(
        {"/usr/bin/python3", std::string(CONSOLE_SOURCE_DIR) + "/tests/support/gif_frames.py", path,
         folder});
    if (r.status != 0) return false;
    size_t at = 0;
    for (int number = 0; at < r.out.size(); number++) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) return false;
        GIF_FRAME frame;
        frame.delay_ms = std::atoi(r.out.substr(at, end - at).c_str());
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.ppm", number);
        if (!read_ppm(read_file(folder + name), &frame.picture)) return false;
        frames->push_back(std::move(frame));
        at = end + 1;
    }
    return true;
}
