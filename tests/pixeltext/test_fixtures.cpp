// Every fixture made by a real encoder decodes to the pixels of that tool's (or Pillow's) own
// decoding, whether read in one call or in small pieces that cross row ends.
#include "tests/pixeltext/picture_support.h"

#include <gtest/gtest.h>

namespace {

// One fixture file and how its reference decoding is found; the sign of pictures, a shared
// reference and the component widths each change how the test prepares its expected pixels.
struct CASE {
    const char *file;
    // The magnitude is the number of pictures expected; a negative sign selects numbered names, so
    // -1 still reads name.0.pam.
    int pictures;                    // reference files name.pam, or name.0.pam .. for several (GIF)
    const char *reference = nullptr; // shared reference (several codings of one picture)
    // In red, green, blue order; 0 leaves that component of the reference as it is.
    int bits[3] = {}; // component widths below 8 (16-bit BMP): the reference holds them scaled
};

// The tools scale a 5- or 6-bit component to 0..255; the reader shifts it left, so that 31
// becomes 248. Brings the reference to the reader's form.
void shift_components(PICTURE *reference, const int bits[3]) {
    // Steps over whole four-byte pixels and changes the first three bytes only, so alpha stays as
    // loaded.
    for (size_t i = 0; i < reference->pixels.size(); i += 4)
        for (int c = 0; c < 3; c++) {
            if (!bits[c]) continue;
            int max = (1 << bits[c]) - 1;
            // Adding 127 rounds to the nearest level. With 5 bits, 132 gives (132 * 31 + 127) /
            // 255 = 16, stored as 16 << 3 = 128.
            int v = (reference->pixels[i + size_t(c)] * max + 127) / 255;
            reference->pixels[i + size_t(c)] = uint8_t(v << (8 - bits[c]));
        }
}

const CASE CASES[] = {
    {"bmp1.bmp", 1},
    {"bmp4.bmp", 1},
    {"bmp8.bmp", 1},
    {"bmp8_rle.bmp", 1},
    {"bmp8_short_table.bmp", 1},
    {"bmp16.bmp", 1, nullptr, {5, 5, 5}},
    {"bmp16_565.bmp", 1, nullptr, {5, 6, 5}},
    {"bmp24.bmp", 1},
    {"bmp32.bmp", 1},
    {"pcx1.pcx", 1},
    {"pcx8.pcx", 1},
    {"pcx24.pcx", 1},
    {"pcx_runs.pcx", 1},
    {"pcx8_runs.pcx", 1},
    {"tiff_mh.tif", 1, "tiff_page.pam"},
    {"tiff_g3_1d.tif", 1, "tiff_page.pam"},
    {"tiff_g3_fill.tif", 1, "tiff_page.pam"},
    {"tiff_g4.tif", 1, "tiff_page.pam"},
    {"tiff_g4_strips.tif", 1, "tiff_page.pam"},
    {"tiff_g4_fill2.tif", 1, "tiff_page.pam"},
    {"tiff_fax2tiff.tif", 1, "tiff_fax2tiff.pam"},
    {"tiff_dither_mh.tif", 1, "tiff_dither.pam"},
    {"tiff_dither_g3.tif", 1, "tiff_dither.pam"},
    {"tiff_dither_g4.tif", 1, "tiff_dither.pam"},
    {"tiff_wide_mh.tif", 1, "tiff_wide.pam"},
    {"tiff_wide_g3.tif", 1, "tiff_wide.pam"},
    {"tiff_wide_g4.tif", 1, "tiff_wide.pam"},
    {"jpeg_rgb.jpg", 1},
    {"jpeg_grey.jpg", 1},
    {"jpeg_progressive.jpg", 1},
    {"gif_plain.gif", -1},
    {"gif_interlaced.gif", -1},
    {"gif_interlaced_h2.gif", -1},
    {"gif_200.gif", -1},
    {"gif_animated.gif", -3},
    {"gif_noise.gif", -1},
    {"gif_noise_interlaced.gif", -1},
};

// A shared reference wins over the name built from the file, and index counts only for negative
// picture counts: gif_animated.gif with index 2 gives gif_animated.2.pam.
std::string reference_name(const CASE &c, int index) {
    if (c.reference) return c.reference;
    std::string base(c.file);
    base = base.substr(0, base.rfind('.'));
    if (c.pictures > 0) return base + ".pam";
    return base + "." + std::to_string(index) + ".pam";
}

class Fixture : public ::testing::TestWithParam<CASE> {};

TEST_P(Fixture, MatchesReferenceDecoding) {
    const CASE &c = GetParam();
    int count = c.pictures > 0 ? c.pictures : -c.pictures;
    std::vector<PICTURE> references(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(load_reference(fixture_path(reference_name(c, i)), &references[size_t(i)]))
            << reference_name(c, i);
    // Done once per load, outside the chunk loop, because a second pass would alter the values:
    // with 5 bits, 248 would become 240.
    for (PICTURE &r : references) shift_components(&r, c.bits);
    // Chunk 0 reads each picture in one call; 7 and 1 split the reading, and the same references
    // must match every time.
    for (size_t chunk : {size_t(0), size_t(7), size_t(1)}) {
        std::vector<PICTURE> pictures;
        ASSERT_EQ(decode_all(fixture_path(c.file), &pictures, chunk), 0)
            << c.file << " chunk " << chunk;
        // Must hold before the loop below indexes pictures by the reference count.
        ASSERT_EQ(pictures.size(), size_t(count)) << c.file;
        for (int i = 0; i < count; i++) {
            const PICTURE &p = pictures[size_t(i)], &r = references[size_t(i)];
            ASSERT_EQ(p.width, r.width) << c.file << " picture " << i;
            ASSERT_EQ(p.height, r.height) << c.file << " picture " << i;
            // Comes after the size checks, so a pixel index means the same place in both pictures;
            // -1 means no difference.
            long at = first_difference(p, r);
            if (at >= 0) {
                const uint8_t *d = &p.pixels[size_t(at) * 4], *e = &r.pixels[size_t(at) * 4];
                // Not fatal, so the assertion below still runs and adds the position.
                ADD_FAILURE() << "decoded " << int(d[0]) << "," << int(d[1]) << "," << int(d[2])
                              << "," << int(d[3]) << " reference " << int(e[0]) << "," << int(e[1])
                              << "," << int(e[2]) << "," << int(e[3]);
            }
            // Pixel 25 of a picture 20 wide is reported as (5, 1); the conditional avoids dividing
            // by a zero width.
            ASSERT_EQ(at, -1) << c.file << " picture " << i << " pixel ("
                              << at % (p.width ? p.width : 1) << ", "
                              << at / (p.width ? p.width : 1) << ") chunk " << chunk;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, Fixture, ::testing::ValuesIn(CASES), [](const auto &info) {
    std::string name = info.param.file;
    // GoogleTest accepts only letters, digits and underscores here, so bmp1.bmp becomes bmp1_bmp.
    // Names must stay distinct after this replacement.
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

} // namespace
