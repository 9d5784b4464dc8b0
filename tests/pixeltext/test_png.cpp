// PNG decoder against libpng's simplified API on the whole PngSuite (every x* file refused), the
// read post-processing (transparent colours zeroed, alpha premultiplied) and constructed cases:
// CRC errors, data after the zlib trailer, rows wider than the usual row buffer.
#include "console/lib/crc.h"
#include "tests/pixeltext/picture_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <random>

namespace {

// An empty name gives the folder itself, with its closing slash, which suite_files opens.
std::string suite_path(const std::string &name) {
    return std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/pngsuite/" + name;
}

// The names are sorted because readdir promises no order. A folder that cannot be opened gives an
// empty list, which the count check in EveryImageDecodesLikeLibpng turns into a failure.
std::vector<std::string> suite_files() {
    std::vector<std::string> names;
    DIR *dir = opendir(suite_path("").c_str());
    if (!dir) return names;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".png") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// PNG stores its numbers with the highest byte first; put_be32 is the inverse.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// In the file a chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The data
// therefore starts at offset + 8 and the whole chunk takes 12 + length bytes.
struct CHUNK {
    size_t offset; // of the length field
    uint32_t length;
    std::string type;
};

// Walks the chunks from behind the 8-byte signature: an IHDR at 8 with 13 data bytes puts the next
// chunk at 33. CRCs are not checked and lengths are taken as they stand, so the file must be well
// formed. The offsets hold only until the vector changes its length.
std::vector<CHUNK> chunks_of(const std::vector<uint8_t> &png) {
    std::vector<CHUNK> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(&png[at]);
        chunks.push_back(
            {at, length, std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8)});
        at += 12 + size_t(length);
    }
    return chunks;
}

// The file without colour-space chunks, so that libpng hands back the stored samples
// unchanged, as the reader does (it applies no gamma).
std::vector<uint8_t> without_colour_space(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    for (const CHUNK &c : chunks_of(png)) {
        if (c.type == "gAMA" || c.type == "sRGB" || c.type == "iCCP" || c.type == "cHRM") continue;
        // The chunk is copied whole with its CRC, so nothing has to be computed again.
        out.insert(out.end(), png.begin() + long(c.offset),
                   png.begin() + long(c.offset + 12 + c.length));
    }
    return out;
}

// The picture as libpng reads it: 8-bit RGBA, or for 16-bit files 16-bit linear RGBA (stored
// samples; colours premultiplied by alpha).
bool libpng_decode(const std::vector<uint8_t> &file, bool sixteen, int *width, int *height,
                   std::vector<uint8_t> *rgba8, std::vector<uint16_t> *rgba16) {
    std::vector<uint8_t> bytes = without_colour_space(file);
    png_image image;
    // The simplified API needs the structure zeroed and the version set before the first call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // This API hands out 16-bit samples only in its linear formats, which is why those colours
    // arrive premultiplied. Just one of the two output vectors is filled, depending on this
    // choice.
    image.format = sixteen ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
    *width = int(image.width);
    *height = int(image.height);
    bool ok;
    if (sixteen) {
        // PNG_IMAGE_SIZE counts bytes and the vector holds 16-bit samples, hence the half.
        rgba16->resize(PNG_IMAGE_SIZE(image) / 2);
        ok = png_image_finish_read(&image, nullptr, rgba16->data(), 0, nullptr);
    } else {
        rgba8->resize(PNG_IMAGE_SIZE(image));
        ok = png_image_finish_read(&image, nullptr, rgba8->data(), 0, nullptr);
    }
    png_image_free(&image);
    return ok;
}

// Reads the first picture without post-processing (raw) or with it (as the converter sees it).
int read_png(const std::string &path, bool raw, PICTURE *picture) {
    // A failure to open returns before the picture is touched, so its size and pixels mean
    // something only when the result is 0.
    PICTURE_STREAM *stream = nullptr;
    int result = open_picture(&stream, path.c_str());
    if (result) return result;
    if (raw) {
        // The option switches the post-processing off when it is 1, and it has to be set before
        // the pixels are read.
        uint8_t off = 1;
        set_picture_option(stream, &off);
    }
    get_picture_size(stream, &picture->width, &picture->height);
    picture->pixels.resize(size_t(picture->width) * size_t(picture->height) * 4);
    result = read_picture(stream, picture->pixels.data(), picture->pixels.size());
    close_picture(&stream);
    return result;
}

// Compares raw decoded pixels with libpng's; gives a description of the first difference.
std::string compare_with_libpng(const std::string &path) {
    std::vector<uint8_t> file = read_bytes(path);
    // Byte 24 is the bit depth: 8 bytes of signature, 8 of chunk length and type, then 4 each of
    // width and height come before it.
    bool sixteen = file.size() > 24 && file[24] == 16;
    int width, height;
    std::vector<uint8_t> ref8;
    std::vector<uint16_t> ref16;
    if (!libpng_decode(file, sixteen, &width, &height, &ref8, &ref16)) return "libpng refuses it";
    PICTURE picture;
    int result = read_png(path, true, &picture);
    if (result) return "reader gives " + std::to_string(result);
    if (picture.width != width || picture.height != height) return "size differs";
    for (size_t i = 0; i < size_t(width) * size_t(height); i++) {
        const uint8_t *d = &picture.pixels[i * 4];
        int alpha = sixteen ? ref16[i * 4 + 3] >> 8 : ref8[i * 4 + 3];
        // The reader's fourth byte is transparency, the opposite of alpha: 0 is opaque and 255
        // fully transparent.
        bool bad = d[3] != 255 - alpha;
        // Colours are compared only where alpha is not 0, since the reader may show the background
        // in transparent pixels. For 16-bit files this also keeps the division below away from an
        // alpha of 0.
        if (!bad && alpha && !sixteen) {
            bad = d[0] != ref8[i * 4] || d[1] != ref8[i * 4 + 1] || d[2] != ref8[i * 4 + 2];
        } else if (!bad && alpha && sixteen) {
            int a16 = ref16[i * 4 + 3];
            for (int c = 0; c < 3; c++) {
                // Undoes the premultiplication: a sample of 16384 at alpha 32768 gives 16384 *
                // 65535 / 32768 + 0.5 = 32768, whose high byte 128 is what the reader should
                // deliver.
                int stored = a16 == 65535 ? ref16[i * 4 + size_t(c)]
                                          : int(ref16[i * 4 + size_t(c)] * 65535.0 / a16 + 0.5);
                // Rounding in the premultiplied sample can lift the result above 65535, which is
                // held at 255.
                int expected = stored > 65535 ? 255 : stored >> 8;
                // Premultiplied samples lose precision; exact where the pixel is opaque.
                int slack = a16 == 65535 ? 0 : 1 + 65535 / (a16 * 2);
                // The slack grows as alpha falls: 1 + 65535 / 65536 = 1 at alpha 32768, but 1 +
                // 65535 / 2048 = 32 at alpha 1024.
                if (abs(d[c] - expected) > slack) bad = true;
            }
        }
        if (bad) {
            char text[160];
            snprintf(text, sizeof text, "pixel (%zu, %zu): decoded %d,%d,%d,%d", i % size_t(width),
                     i / size_t(width), d[0], d[1], d[2], d[3]);
            return text;
        }
    }
    return "";
}

TEST(PngSuite, EveryImageDecodesLikeLibpng) {
    std::vector<std::string> names = suite_files();
    // The lower bounds here and at the end keep the test from passing on a missing or nearly empty
    // data folder.
    ASSERT_GT(names.size(), 150u);
    int compared = 0;
    for (const std::string &name : names) {
        if (name[0] == 'x') continue;
        EXPECT_EQ(compare_with_libpng(suite_path(name)), "") << name;
        compared++;
    }
    EXPECT_GT(compared, 140);
}

TEST(PngSuite, EveryCorruptFileIsRefusedWithACode) {
    for (const std::string &name : suite_files()) {
        if (name[0] != 'x') continue;
        PICTURE picture;
        int result = read_png(suite_path(name), false, &picture);
        // The refusal may come at opening or while reading the pixels, as read_png returns either
        // code.
        EXPECT_LT(result, 0) << name;
    }
}

// What read_picture delivers equals the raw pixels after the two post-processing rules.
TEST(PngSuite, PostProcessingZeroesTransparentColoursAndPremultiplies) {
    for (const std::string &name : suite_files()) {
        if (name[0] == 'x') continue;
        std::vector<uint8_t> file = read_bytes(suite_path(name));
        // The colour type follows the bit depth in the header: 0 grey, 2 RGB, 3 palette, 4 grey
        // with alpha, 6 RGB with alpha.
        int type = file[25];
        bool has_trns = false;
        for (const CHUNK &c : chunks_of(file)) has_trns |= c.type == "tRNS";
        // A tRNS chunk gives a palette picture an alpha per entry, so it is premultiplied like the
        // types with an alpha channel. For grey and RGB it names a single transparent colour,
        // whose pixels are zeroed instead.
        bool premultiply = type == 4 || type == 6 || (type == 3 && has_trns);
        bool zero = !premultiply && has_trns;
        PICTURE raw, cooked;
        ASSERT_EQ(read_png(suite_path(name), true, &raw), 0) << name;
        ASSERT_EQ(read_png(suite_path(name), false, &cooked), 0) << name;
        for (size_t i = 0; i < raw.pixels.size(); i += 4) {
            uint8_t expected[4];
            memcpy(expected, &raw.pixels[i], 4);
            int t = expected[3];
            for (int c = 0; c < 3; c++) {
                if (zero && t) expected[c] = 0;
                // The + 1 leaves opaque pixels unchanged: 200 at t = 0 gives 201 * 255 / 256 =
                // 200. At t = 127 it gives 201 * 128 / 256 = 100, and at t = 255 it gives 0.
                if (premultiply) expected[c] = uint8_t((expected[c] + 1) * (255 - t) / 256);
            }
            ASSERT_EQ(memcmp(expected, &cooked.pixels[i], 4), 0) << name << " pixel " << i / 4;
        }
    }
}

TEST(PngSuite, StreamReportsTransparencyKind) {
    // Kind 2 stands for alpha, from a channel or from palette entries, 1 for a single transparent
    // colour and 0 for none.
    struct {
        const char *name;
        int kind;
    } cases[] = {{"basn6a08.png", 2}, {"basn4a16.png", 2}, {"tbbn3p08.png", 2},
                 {"tbrn2c08.png", 1}, {"tbbn0g04.png", 1}, {"basn2c08.png", 0}};
    for (const auto &c : cases) {
        PICTURE_STREAM *stream = nullptr;
        ASSERT_EQ(open_picture(&stream, suite_path(c.name).c_str()), 0) << c.name;
        PICTURE_INFO info;
        ASSERT_EQ(get_picture_info(stream, &info), 0);
        EXPECT_EQ(info.transparency, c.kind) << c.name;
        close_picture(&stream);
    }
}

// Replaces the data of a chunk and writes a correct CRC (or a wrong one when asked).
void set_chunk_data(std::vector<uint8_t> *png, const CHUNK &chunk, const std::vector<uint8_t> &data,
                    bool bad_crc = false) {
    // Builds the whole new chunk first and then swaps it for the old one. If the length changes,
    // offsets taken earlier for later chunks no longer fit, so a caller must stop using its chunk
    // list or fetch a new one.
    std::vector<uint8_t> replacement(8 + data.size() + 4);
    put_be32(&replacement[0], uint32_t(data.size()));
    memcpy(&replacement[4], chunk.type.data(), 4);
    std::copy(data.begin(), data.end(), replacement.begin() + 8);
    // The CRC covers type and data but not the length field. Flipping its lowest bit is enough to
    // make it wrong.
    uint32_t crc = crc_update(0, &replacement[4], int(data.size() + 4)) ^ (bad_crc ? 1 : 0);
    put_be32(&replacement[8 + data.size()], crc);
    png->erase(png->begin() + long(chunk.offset),
               png->begin() + long(chunk.offset + 12 + chunk.length));
    png->insert(png->begin() + long(chunk.offset), replacement.begin(), replacement.end());
}

// Goes past open_picture, which tries further decoders and would replace the PNG decoder's own
// code by a general one.
int open_png_directly(const std::string &path) {
    PICTURE_STREAM *stream = nullptr;
    int result = png_open(&stream, path.c_str());
    if (!result) close_picture(&stream);
    return result;
}

TEST(PngCases, WrongCrcInAnAncillaryChunkIsRefused) {
    SCRATCH scratch;
    std::vector<uint8_t> png = read_bytes(suite_path("ct1n0g04.png"));
    for (const CHUNK &c : chunks_of(png)) {
        if (c.type != "tEXt") continue;
        std::vector<uint8_t> data(png.begin() + long(c.offset) + 8,
                                  png.begin() + long(c.offset + 8 + c.length));
        // The chunk gets its own data back, so the CRC is the only thing wrong with the file.
        set_chunk_data(&png, c, data, true);
        break;
    }
    std::string path = scratch.file("crc.png", png);
    EXPECT_EQ(open_png_directly(path), -14);
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(open_picture(&stream, path.c_str()), -2); // passed on to PCX, which refuses it too
}

// With the post-processing off, pixels of the transparent colour show the background: a grey
// value of fewer than 8 bits scaled like the picture's own greys, 16-bit values by their high
// bytes.
TEST(PngCases, BackgroundColourOfTransparentPixels) {
    SCRATCH scratch;
    // A bKGD sample always takes two bytes. In the 4-bit picture 5 becomes 5 * 255 / 15 = 85; at 8
    // bits the low byte counts, so 0x00FF is 255; at 16 bits 0x12FF becomes 0x12, cut and not
    // rounded.
    struct {
        const char *name;
        std::vector<uint8_t> chunk;
        uint8_t colour[3];
    } cases[] = {
        {"tbbn0g04.png", {0x00, 0x05}, {85, 85, 85}},
        {"tbwn0g16.png", {0x12, 0xFF}, {0x12, 0x12, 0x12}},
        {"tbrn2c08.png", {0x00, 0xFF, 0x00, 0x10, 0x00, 0x20}, {255, 16, 32}},
        {"tbbn2c16.png", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0x12, 0x56, 0x9A}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> png = read_bytes(suite_path(c.name));
        // The new data is as long as the old bKGD data, so the remaining offsets stay right and
        // the loop may run on.
        for (const CHUNK &chunk : chunks_of(png))
            if (chunk.type == "bKGD") set_chunk_data(&png, chunk, c.chunk);
        PICTURE picture;
        ASSERT_EQ(read_png(scratch.file("bkgd.png", png), true, &picture), 0) << c.name;
        int transparent = 0;
        for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            // Opaque pixels are passed over; the count afterwards makes sure that some transparent
            // ones were really compared.
            if (picture.pixels[i + 3] == 0) continue;
            transparent++;
            ASSERT_EQ(memcmp(&picture.pixels[i], c.colour, 3), 0) << c.name << " pixel " << i / 4;
        }
        EXPECT_GT(transparent, 0) << c.name;
    }
}

TEST(PngCases, DataAfterTheZlibTrailerIsRefused) {
    SCRATCH scratch;
    std::vector<uint8_t> png = read_bytes(suite_path("basn2c08.png"));
    std::vector<CHUNK> chunks = chunks_of(png);
    // The zlib stream runs on through all IDAT chunks, so its trailer ends in the last one. The
    // pointer refers into the chunk list, which must stay alive and unchanged.
    const CHUNK *last = nullptr;
    for (const CHUNK &c : chunks)
        if (c.type == "IDAT") last = &c;
    ASSERT_NE(last, nullptr);
    std::vector<uint8_t> data(png.begin() + long(last->offset) + 8,
                              png.begin() + long(last->offset + 8 + last->length));
    for (int extra : {1, 9}) {
        std::vector<uint8_t> copy = png, more = data;
        more.insert(more.end(), size_t(extra), 0x55);
        // The chunk gets a correct CRC, so the refusal must come from the surplus bytes
        // themselves.
        set_chunk_data(&copy, *last, more);
        PICTURE picture;
        EXPECT_EQ(read_png(scratch.file("after.png", copy), false, &picture), -30) << extra;
    }
}

png_image image_for_writing(int width, int height, png_uint_32 format) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    return image;
}

std::vector<uint8_t> write_png16(int width, int height, std::vector<uint16_t> *pixels) {
    std::mt19937 random(5);
    pixels->resize(size_t(width) * size_t(height) * 4);
    // Full alpha makes premultiplied and plain samples the same, so the high bytes can be compared
    // directly. The fixed seed gives the same picture on every run.
    for (size_t i = 0; i < pixels->size(); i++)
        (*pixels)[i] = i % 4 == 3 ? 65535 : uint16_t(random());
    png_image image = image_for_writing(width, height, PNG_FORMAT_LINEAR_RGB_ALPHA);
    png_alloc_size_t size = 0;
    // With a null buffer the call only reports the size needed; the second call writes the file
    // and sets the size really used.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels->data(), 0, nullptr);
    std::vector<uint8_t> bytes(size);
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels->data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

// A 16-bit RGBA row of 4100 pixels (32801 bytes) is longer than a 15-bit count of bytes.
TEST(PngCases, RowsWiderThanTheRowBufferDecode) {
    SCRATCH scratch;
    std::vector<uint16_t> pixels;
    std::vector<uint8_t> png = write_png16(4100, 3, &pixels);
    ASSERT_FALSE(png.empty());
    PICTURE picture;
    ASSERT_EQ(read_png(scratch.file("wide.png", png), false, &picture), 0);
    for (size_t i = 0; i < pixels.size(); i++) {
        // The reader keeps the high byte of each sample, so 0xABCD becomes 0xAB, and full alpha
        // becomes a transparency of 0.
        uint8_t expected = i % 4 == 3 ? 0 : uint8_t(pixels[i] >> 8);
        ASSERT_EQ(picture.pixels[i], expected) << i;
    }
}

// Large noisy data: the deflate stream and its trailer straddle the 32768-byte reads.
TEST(PngCases, LargePictureInPiecesDecodesLikeLibpng) {
    SCRATCH scratch;
    std::mt19937 random(9);
    int width = 301, height = 217;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    // Seven random levels from 0 to 240 compress badly, which keeps the file large. PNG_FORMAT_RGB
    // takes three bytes a pixel, so 195951 of these bytes are used.
    for (uint8_t &b : rgba) b = uint8_t(random() % 7 * 40);
    png_image image = image_for_writing(width, height, PNG_FORMAT_RGB);
    std::string path = scratch.dir + "/large.png";
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
    EXPECT_EQ(compare_with_libpng(path), "");
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(path, &pictures, 1000), 0);
    PICTURE whole;
    // Both ways of reading the file must give the same bytes, whatever the size of the single
    // reads.
    ASSERT_EQ(read_png(path, false, &whole), 0);
    EXPECT_EQ(pictures[0].pixels, whole.pixels);
}

TEST(PngCases, IndicesBeyondThePaletteShowEntryZero) {
    SCRATCH scratch;
    std::vector<uint8_t> png = read_bytes(suite_path("basn3p02.png"));
    PICTURE full;
    ASSERT_EQ(read_png(suite_path("basn3p02.png"), false, &full), 0);
    std::vector<uint8_t> first;
    for (const CHUNK &c : chunks_of(png)) {
        if (c.type != "PLTE") continue;
        // The first colour is copied out before the palette is replaced by it. The loop has to end
        // after that, as the shorter chunk moves everything behind it.
        first.assign(png.begin() + long(c.offset) + 8, png.begin() + long(c.offset) + 11);
        set_chunk_data(&png, c, first);
        break;
    }
    ASSERT_EQ(first.size(), 3u);
    PICTURE cut;
    ASSERT_EQ(read_png(scratch.file("one-entry.png", png), false, &cut), 0);
    // Counts pixels that had another colour under the full palette; without any, the picture would
    // never have used an index beyond entry 0 and the test would prove nothing.
    int changed = 0;
    for (size_t i = 0; i < cut.pixels.size(); i += 4) {
        ASSERT_EQ(memcmp(&cut.pixels[i], first.data(), 3), 0) << i / 4;
        changed += memcmp(&full.pixels[i], &cut.pixels[i], 3) != 0;
    }
    EXPECT_GT(changed, 0);
}

TEST(PngCases, SecondReadAfterThePictureIsPastTheEnd) {
    PICTURE_STREAM *stream = nullptr;
    ASSERT_EQ(open_picture(&stream, suite_path("basn0g08.png").c_str()), 0);
    // Exactly the 32 x 32 pixels of the picture, so the first read uses it up and the next one,
    // even for a single pixel, finds nothing left.
    std::vector<uint8_t> buffer(32 * 32 * 4);
    EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(read_picture(stream, buffer.data(), 4), -6);
    close_picture(&stream);
}

} // namespace
