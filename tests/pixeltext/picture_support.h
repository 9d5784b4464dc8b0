// Helpers of the picture reader tests: decoding whole files through the reader and reading the
// reference decodings (PAM files made by the encoders' own tools).
#pragma once
#include "console/pixeltext/picture.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

struct PICTURE {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGBA as the reader delivers it (byte 3: transparency)
};

inline std::string fixture_path(const std::string &name) {
    return std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/fixtures/" + name;
}

// Reads an RGB_ALPHA or RGB PAM/PPM reference; the result's byte 3 is the alpha.
inline bool load_reference(const std::string &path, PICTURE *picture) {
    std::vector<uint8_t> bytes = read_bytes(path);
    std::string text(bytes.begin(), bytes.end());
    size_t end = text.find("ENDHDR\n");
    if (text.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
    int depth = 0;
    sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %d", &picture->width);
    sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %d", &picture->height);
    sscanf(text.c_str() + text.find("DEPTH"), "DEPTH %d", &depth);
    size_t count = size_t(picture->width) * size_t(picture->height);
    const uint8_t *data = bytes.data() + end + 7;
    if (bytes.size() - (end + 7) < count * size_t(depth) || depth < 1) return false;
    picture->pixels.resize(count * 4);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *p = data + i * size_t(depth);
        uint8_t *q = &picture->pixels[i * 4];
        if (depth >= 3) {
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        } else {
            q[0] = q[1] = q[2] = p[0];
        }
        q[3] = depth == 4 || depth == 2 ? p[depth - 1] : 255;
    }
    return true;
}

// Reads every picture of a file through the reader, `chunk` pixels per read (0: whole
// pictures). Gives the first failing code, or 0 when every picture was read.
inline int decode_all(const std::string &path, std::vector<PICTURE> *pictures, size_t chunk = 0,
                      size_t max_pictures = 64) {
    PICTURE_STREAM *stream = nullptr;
    int result = open_picture(&stream, path.c_str());
    if (result) return result;
    for (size_t n = 0; n < max_pictures; n++) {
        PICTURE picture;
        get_picture_size(stream, &picture.width, &picture.height);
        size_t total = size_t(picture.width) * size_t(picture.height);
        picture.pixels.resize(total * 4);
        size_t step = chunk ? chunk : total;
        for (size_t done = 0; done < total && !result; done += step) {
            size_t n_pixels = step < total - done ? step : total - done;
            result = read_picture(stream, picture.pixels.data() + done * 4, n_pixels * 4);
        }
        if (result) break;
        pictures->push_back(picture);
        int next = next_picture(stream);
        if (next) {
            if (next < 0) result = next;
            break;
        }
    }
    close_picture(&stream);
    return result;
}

// Compares decoded pixels with a reference whose alpha 0 marks transparent pixels: those must
// be delivered as transparency 255 and black; all others opaque with equal colours. Gives the
// index of the first difference or -1.
inline long first_difference(const PICTURE &decoded, const PICTURE &reference) {
    if (decoded.width != reference.width || decoded.height != reference.height) return 0;
    for (size_t i = 0; i < decoded.pixels.size(); i += 4) {
        const uint8_t *d = &decoded.pixels[i], *r = &reference.pixels[i];
        bool transparent = r[3] == 0;
        if (transparent ? d[3] != 255 || d[0] || d[1] || d[2]
                        : d[3] != 0 || d[0] != r[0] || d[1] != r[1] || d[2] != r[2])
            return long(i / 4);
    }
    return -1;
}
