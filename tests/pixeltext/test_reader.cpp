// The picture reader's search order and result rules: which decoder stops the search, short and
// unknown files, byte counts, reads past the end, streams of another decoder.
#include "tests/pixeltext/picture_support.h"

#include <gtest/gtest.h>

namespace {

// Opens picture files through single decoders and through open_picture, then compares each result
// code with a fixed number. A stream goes from open through read_picture and next_picture to
// close_picture, which sets the caller's pointer back to null. one_of_each and open_with_buffer
// supply the sequence of reads that is repeated for six file formats.
std::string suite_png() {
    return std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/pngsuite/basn2c08.png";
}

TEST(Reader, PngPassesEveryEarlierDecoder) {
    struct {
        PICTURE_OPENER opener;
        int expected;
    } order[] = {{tiff_open, -2}, {gif_open, -2}, {bmp_open, -2}, {jpeg_open, -10}, {png_open, 0}};
    // jpeg_open refuses this file with -10 instead of -2, yet open_picture returns 0 for it in
    // later tests, so a search that tries JPEG before PNG must not stop at that code.
    for (const auto &step : order) {
        PICTURE_STREAM *stream = nullptr;
        EXPECT_EQ(step.opener(&stream, suite_png().c_str()), step.expected);
        if (stream) {
            EXPECT_EQ(close_picture(&stream), 0);
        }
        EXPECT_EQ(stream, nullptr);
    }
}

TEST(Reader, ShortAndUnknownFiles) {
    SCRATCH scratch;
    struct {
        size_t size;
        int expected;
    } cases[] = {{0, -3}, {7, -3}, {8, -3}, {69, -3}, {70, -2}, {500, -2}};
    // The edge lies at 70 bytes: 69 bytes of 'q' count as too short (-3), 70 as long enough but of
    // no known format (-2).
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes(c.size, 'q');
        // The pointer starts as a non-null dummy, so the null check below proves that a failed
        // open clears it.
        PICTURE_STREAM *stream = reinterpret_cast<PICTURE_STREAM *>(&scratch);
        EXPECT_EQ(open_picture(&stream, scratch.file("unknown", bytes).c_str()), c.expected)
            << c.size;
        EXPECT_EQ(stream, nullptr);
    }
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(open_picture(&stream, (scratch.dir + "/missing").c_str()), -1);
    EXPECT_EQ(open_picture(&stream, scratch.dir.c_str()), -3); // a folder cannot be read
}

const char *ONE_OF_EACH[] = {"bmp8.bmp", "pcx24.pcx", "gif_plain.gif", "tiff_g4.tif",
                             "jpeg_rgb.jpg"};

std::string one_of_each(int i) {
    return i < 5 ? fixture_path(ONE_OF_EACH[i]) : suite_png();
}

// Opens the file and gives a buffer one pixel larger than its picture.
PICTURE_STREAM *open_with_buffer(const std::string &path, std::vector<uint8_t> *buffer) {
    PICTURE_STREAM *stream = nullptr;
    // ASSERT macros need a function returning void, so a failed open is recorded here and the
    // caller's ASSERT_NE ends the test.
    EXPECT_EQ(open_picture(&stream, path.c_str()), 0) << path;
    int width, height;
    get_picture_size(stream, &width, &height);
    buffer->resize(size_t(width) * size_t(height) * 4 + 4);
    return stream;
}

TEST(Reader, CountsAndEndsAreCheckedByEveryDecoder) {
    for (int i = 0; i < 6; i++) {
        std::string path = one_of_each(i);
        std::vector<uint8_t> buffer;
        PICTURE_STREAM *stream = open_with_buffer(path, &buffer);
        ASSERT_NE(stream, nullptr);
        // Six bytes are not a whole number of four-byte pixels. The refusal uses up no data, as
        // the full read that follows still succeeds.
        EXPECT_EQ(read_picture(stream, buffer.data(), 6), -5) << path;
        EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size() - 4), 0) << path;
        EXPECT_EQ(read_picture(stream, buffer.data(), 4), -6) << path;
        EXPECT_EQ(next_picture(stream), 1) << path;
        EXPECT_EQ(close_picture(&stream), 0);
        EXPECT_EQ(stream, nullptr);
        // Asking for more than the picture has in one read fails as well.
        stream = open_with_buffer(path, &buffer);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), -6) << path;
        close_picture(&stream);
    }
}

TEST(Reader, MissingStreamsAndStreamsOfAnotherDecoder) {
    PICTURE_STREAM *none = nullptr;
    uint8_t pixel[4];
    EXPECT_EQ(read_picture(nullptr, pixel, 4), -7);
    EXPECT_EQ(next_picture(nullptr), -7);
    EXPECT_EQ(close_picture(&none), -7);
    EXPECT_EQ(close_picture(nullptr), -7);
    PICTURE_INFO info;
    // Filling the structure first shows that zeros found afterwards were written by the failing
    // call.
    memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(get_picture_info(nullptr, &info), -7);
    EXPECT_EQ(info.transparency, 0);
    EXPECT_EQ(info.loop_count, 0);
    int width = 5, height = 5;
    get_picture_size(nullptr, &width, &height);
    EXPECT_EQ(width, 0);

    PICTURE_STREAM *bmp = nullptr, *png = nullptr;
    ASSERT_EQ(open_picture(&bmp, fixture_path("bmp8.bmp").c_str()), 0);
    ASSERT_EQ(open_picture(&png, suite_png().c_str()), 0);
    // A stream handed to another decoder's operation is refused and left open, so png can still be
    // closed normally at the end.
    EXPECT_EQ(bmp->operations->close(&png), -7);
    EXPECT_EQ(bmp->operations->read(png, pixel, 4), -7);
    EXPECT_EQ(png->operations->read(bmp, pixel, 4), -7);
    EXPECT_NE(png, nullptr);
    EXPECT_EQ(close_picture(&bmp), 0);
    EXPECT_EQ(close_picture(&png), 0);
}

TEST(Reader, OptionalOperations) {
    PICTURE_STREAM *stream = nullptr;
    ASSERT_EQ(open_picture(&stream, fixture_path("tiff_fax2tiff.tif").c_str()), 0);
    PICTURE_INFO info;
    ASSERT_EQ(get_picture_info(stream, &info), 0);
    EXPECT_EQ(info.x_resolution, 204);
    EXPECT_EQ(info.y_resolution, 196);
    uint8_t on = 1;
    EXPECT_EQ(set_picture_option(stream, &on), -7); // TIFF has none
    close_picture(&stream);
}

} // namespace
