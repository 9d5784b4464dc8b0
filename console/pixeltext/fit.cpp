// Area-averaging scaler and palette indexing with optional Floyd-Steinberg dithering (fit.h).
// The scaler is separable: output rows are made in order, each the weighted sum of the source
// rows it covers reduced across (a row shared by two output rows is reduced once), so that the
// source is read once, in order, and only two rows of sums are held.
#include "console/pixeltext/fit.h"
#include "console/lib/allocation.h"
#include "console/pixeltext/convert.h"

#include <cmath>
#include <cstring>

namespace {

// Source pixel x covers [x * to, (x + 1) * to) and output pixel i covers [i * from, (i + 1) *
// from) on one axis measured in units of 1 / (from x to) of a pixel's source length; the
// weight of a pair is their overlap over from, so that an output's weights sum to 1.
struct SPAN {
    int first, count; // source pixels first..first + count - 1
    int weights;      // where its weights start in the weight array
};

struct AXIS {
    SPAN *spans;
    float *weights;
};

void free_axis(AXIS *axis) {
    release(axis->spans);
    release(axis->weights);
}

int make_axis(int from, int to, AXIS *axis) {
    int most = from / to + 2;
    axis->spans = static_cast<SPAN *>(allocate(sizeof(SPAN) * size_t(to)));
    axis->weights = static_cast<float *>(allocate(sizeof(float) * size_t(to) * size_t(most)));
    if (!axis->spans || !axis->weights) {
        free_axis(axis);
        return -1;
    }
    int used = 0;
    for (int i = 0; i < to; i++) {
        int64_t start = int64_t(i) * from, end = start + from;
        int first = int(start / to), last = int((end - 1) / to);
        axis->spans[i] = {first, last - first + 1, used};
        for (int x = first; x <= last; x++) {
            int64_t a = int64_t(x) * to, b = a + to;
            int64_t overlap = (b < end ? b : end) - (a > start ? a : start);
            axis->weights[used++] = float(double(overlap) / double(from));
        }
    }
    return 0;
}

} // namespace

void fitted_size(int width, int height, int box_width, int box_height, int *fitted_width,
                 int *fitted_height) {
    double scale = std::fmin(double(box_width) / width, double(box_height) / height);
    long w = std::lround(width * scale), h = std::lround(height * scale);
    *fitted_width = int(w < 1 ? 1 : w > box_width ? box_width : w);
    *fitted_height = int(h < 1 ? 1 : h > box_height ? box_height : h);
}

namespace {

// Reduces source row y across into row: per output pixel the opacity-weighted sums of red,
// green and blue and the summed opacity (0..255).
void reduce_row(const uint8_t *pixels, int width, int y, const AXIS &across, int to_width,
                float *row) {
    const uint8_t *source = pixels + size_t(y) * size_t(width) * 4;
    for (int i = 0; i < to_width; i++) {
        const SPAN &s = across.spans[i];
        const float *w = across.weights + s.weights;
        float r = 0, g = 0, b = 0, o = 0;
        for (int k = 0; k < s.count; k++) {
            const uint8_t *p = source + size_t(s.first + k) * 4;
            float opacity = w[k] * float(255 - p[3]);
            r += opacity * p[0];
            g += opacity * p[1];
            b += opacity * p[2];
            o += opacity;
        }
        float *q = row + 4 * i;
        q[0] = r;
        q[1] = g;
        q[2] = b;
        q[3] = o;
    }
}

} // namespace

int fit_pixels(const uint8_t *pixels, int width, int height, int to_width, int to_height,
               uint8_t *out) {
    AXIS across = {}, down = {};
    float *row = static_cast<float *>(allocate(sizeof(float) * size_t(to_width) * 4));
    float *sums = static_cast<float *>(allocate(sizeof(float) * size_t(to_width) * 4));
    int result = -1;
    if (row && sums && make_axis(width, to_width, &across) == 0 &&
        make_axis(height, to_height, &down) == 0) {
        // Output rows in order; a source row shared by two output rows is reduced once.
        int reduced = -1;
        for (int j = 0; j < to_height; j++) {
            const SPAN &s = down.spans[j];
            memset(sums, 0, sizeof(float) * size_t(to_width) * 4);
            for (int k = 0; k < s.count; k++) {
                int y = s.first + k;
                if (y != reduced) reduce_row(pixels, width, y, across, to_width, row);
                reduced = y;
                float weight = down.weights[s.weights + k];
                for (int i = 0; i < 4 * to_width; i++) sums[i] += weight * row[i];
            }
            uint8_t *p = out + size_t(j) * size_t(to_width) * 4;
            for (int i = 0; i < to_width; i++, p += 4) {
                const float *q = sums + 4 * i;
                if (q[3] < 127.5f) {
                    p[0] = p[1] = p[2] = 0;
                    p[3] = 255;
                    continue;
                }
                for (int c = 0; c < 3; c++) {
                    float v = q[c] / q[3] + 0.5f;
                    p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
                p[3] = 0;
            }
        }
        result = 0;
    }
    free_axis(&across);
    free_axis(&down);
    release(row);
    release(sums);
    return result;
}

int palette_indexes(const uint8_t *pixels, int width, int height, bool dither, uint8_t *indexes) {
    PALETTE_MATCHER *matcher = new_palette_matcher();
    // The error carried to this row and to the next, three channels a pixel, one pixel of
    // margin on either side.
    size_t row_size = (size_t(width) + 2) * 3;
    float *errors = dither ? static_cast<float *>(allocate_zeroed(2 * row_size, sizeof(float)))
                           : nullptr;
    if (!matcher || (dither && !errors)) {
        free_palette_matcher(matcher);
        release(errors);
        return -1;
    }
    for (int y = 0; y < height; y++) {
        float *here = errors ? errors + (y & 1) * row_size + 3 : nullptr;
        float *next = errors ? errors + ((y + 1) & 1) * row_size + 3 : nullptr;
        if (next) memset(next - 3, 0, row_size * sizeof(float));
        for (int x = 0; x < width; x++) {
            const uint8_t *p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
            uint8_t *index = indexes + size_t(y) * size_t(width) + size_t(x);
            if (p[3] != 0) {
                *index = 0;
                continue;
            }
            if (!dither) {
                *index = uint8_t(matched_palette_index(matcher, p[0], p[1], p[2]));
                continue;
            }
            int want[3];
            for (int c = 0; c < 3; c++) {
                float v = float(p[c]) + here[3 * x + c];
                want[c] = v <= 0 ? 0 : v >= 255 ? 255 : int(std::lround(v));
            }
            int k = matched_palette_index(matcher, want[0], want[1], want[2]);
            *index = uint8_t(k);
            uint32_t got = CONVERTER_PALETTE[size_t(k)];
            // The error of the clamped colour, so that error beyond the colour space does not
            // pile up along a row.
            for (int c = 0; c < 3; c++) {
                float e = float(want[c]) - float(got >> (16 - 8 * c) & 0xFF);
                here[3 * (x + 1) + c] += e * (7.0f / 16);
                next[3 * (x - 1) + c] += e * (3.0f / 16);
                next[3 * x + c] += e * (5.0f / 16);
                next[3 * (x + 1) + c] += e * (1.0f / 16);
            }
        }
    }
    free_palette_matcher(matcher);
    release(errors);
    return 0;
}
