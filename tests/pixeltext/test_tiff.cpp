// TIFF fax cases beyond the encoder fixtures: photometric interpretation, files passed on to the
// other decoders (colour, two-dimensional Group 3), bad runs and directory faults.
#include "tests/pixeltext/picture_support.h"

#include <gtest/gtest.h>

namespace {

// Edits directory entries of fixture files in memory, saves the result in a scratch folder and
// checks the code from opening it or the pixels from decoding it. The first byte gives the byte
// order ('M' for big-endian), which get and put need for the numbers they touch. entry_of finds an
// entry for set_entry or for direct edits. open_tiff_file asks the TIFF decoder alone, because
// open_picture would go on to other decoders and hide its code.
uint32_t get(const std::vector<uint8_t> &b, size_t at, int size, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < size; i++)
        v |= uint32_t(b[at + size_t(i)]) << (8 * (big ? size - 1 - i : i));
    return v;
}

// Overwrites in place, so the vector must already reach at + size. Writing 43 in two bytes gives
// 00 2B when big and 2B 00 otherwise.
void put(std::vector<uint8_t> &b, size_t at, int size, bool big, uint32_t v) {
    for (int i = 0; i < size; i++) b[at + size_t(i)] = uint8_t(v >> (8 * (big ? size - 1 - i : i)));
}

// Offset of the directory entry of `tag`, or 0.
size_t entry_of(const std::vector<uint8_t> &tiff, int tag) {
    bool big = tiff[0] == 'M';
    size_t dir = get(tiff, 4, 4, big);
    int count = int(get(tiff, dir, 2, big));
    for (int i = 0; i < count; i++) {
        // A directory is a two-byte count followed by 12-byte entries, so the third entry lies at
        // dir + 26.
        size_t e = dir + 2 + size_t(i) * 12;
        if (int(get(tiff, e, 2, big)) == tag) return e;
    }
    return 0;
}

// Sets a one-value SHORT or LONG entry (type and value; the count stays 1).
void set_entry(std::vector<uint8_t> *tiff, int tag, int type, uint32_t value) {
    bool big = (*tiff)[0] == 'M';
    size_t e = entry_of(*tiff, tag);
    ASSERT_NE(e, 0u) << tag;
    put(*tiff, e + 2, 2, big, uint32_t(type));
    // A SHORT fills the first two bytes of the four-byte value field in either byte order, so the
    // old value is cleared first. 40000 in a big-endian file becomes 9C 40 00 00.
    put(*tiff, e + 8, 4, big, 0);
    put(*tiff, e + 8, type == 3 ? 2 : 4, big, value);
}

int open_tiff_file(const std::string &path) {
    PICTURE_STREAM *stream = nullptr;
    int result = tiff_open(&stream, path.c_str());
    if (stream) close_picture(&stream);
    return result;
}

TEST(Tiff, PhotometricInterpretationInvertsThePicture) {
    std::vector<PICTURE> zero, one;
    ASSERT_EQ(decode_all(fixture_path("tiff_photometric0.tif"), &zero), 0);
    ASSERT_EQ(decode_all(fixture_path("tiff_g4.tif"), &one), 0);
    ASSERT_EQ(zero[0].pixels.size(), one[0].pixels.size());
    int black = 0;
    for (size_t i = 0; i < zero[0].pixels.size(); i += 4) {
        ASSERT_EQ(zero[0].pixels[i], 255 - one[0].pixels[i]);
        black += zero[0].pixels[i] == 0;
    }
    // Without this, a page that came out wholly white here and wholly black in the other file
    // would pass the comparison.
    EXPECT_GT(black, 100);
}

TEST(Tiff, FilesForOtherDecodersArePassedOn) {
    EXPECT_EQ(open_tiff_file(fixture_path("tiff_rgb.tif")), -35);
    EXPECT_EQ(open_tiff_file(fixture_path("tiff_g3_2d.tif")), -38);
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(open_picture(&stream, fixture_path("tiff_rgb.tif").c_str()), -2);
    EXPECT_EQ(open_picture(&stream, fixture_path("tiff_g3_2d.tif").c_str()), -2);
}

TEST(Tiff, DirectoryFaults) {
    SCRATCH scratch;
    std::vector<uint8_t> g4 = read_bytes(fixture_path("tiff_g4.tif"));
    // Wrong types and wrong values have codes of their own: tag 259 holding 4 as a LONG (type 4)
    // gives -13, while 5 as a SHORT (type 3) gives -37.
    struct {
        int tag, type;
        uint32_t value;
        int expected;
    } cases[] = {
        {259, 4, 4, -13}, {259, 3, 1, -37},     {259, 3, 5, -37}, {262, 4, 0, -14},
        {266, 4, 1, -15}, {266, 3, 3, -39},     {273, 1, 8, 0},   {277, 4, 1, -19},
        {277, 3, 2, -20}, {277, 3, 3, -35},     {258, 3, 8, -35}, {258, 4, 1, -11},
        {278, 1, 3, 0},   {279, 5, 3, 0},       {284, 3, 2, -36}, {256, 3, 0, -34},
        {257, 4, 0, -34}, {256, 3, 40000, -33},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> copy = g4;
        size_t e = entry_of(copy, c.tag);
        if (!e) {
            ADD_FAILURE() << "no tag " << c.tag;
            continue;
        }
        if (c.type == 1 || c.type == 5) {
            // Another type than the tag accepts: strips as bytes, byte counts as rationals.
            put(copy, e + 2, 2, copy[0] == 'M', uint32_t(c.type));
            // In these rows just the type is changed. The expected code follows from the tag, and
            // the row's own value and expected fields are not used.
            int expected = c.tag == 273 ? -16 : c.tag == 278 ? -21 : -22;
            EXPECT_EQ(open_tiff_file(scratch.file("bad.tif", copy)), expected) << c.tag;
            continue;
        }
        set_entry(&copy, c.tag, c.type, c.value);
        EXPECT_EQ(open_tiff_file(scratch.file("bad.tif", copy)), c.expected)
            << c.tag << " " << c.value;
    }
    std::vector<uint8_t> copy = g4;
    // Bytes 2 and 3 hold TIFF's identifying number 42, so with 43 the file is no TIFF to this
    // decoder.
    put(copy, 2, 2, copy[0] == 'M', 43);
    EXPECT_EQ(open_tiff_file(scratch.file("bad.tif", copy)), -2);
    copy = g4;
    put(copy, 4, 4, copy[0] == 'M', 0x7FFFFF00);
    EXPECT_EQ(open_tiff_file(scratch.file("bad.tif", copy)), -3);
}

// An entry whose values take more than four bytes keeps them at its offset, also for the fields
// the decoder reads a single value of.
TEST(Tiff, ValuesLongerThanFourBytesLieAtTheirOffset) {
    SCRATCH scratch;
    std::vector<uint8_t> g4 = read_bytes(fixture_path("tiff_g4.tif"));
    std::vector<PICTURE> plain;
    ASSERT_EQ(decode_all(fixture_path("tiff_g4.tif"), &plain), 0);
    bool big = g4[0] == 'M';
    struct {
        int tag, type, count;
        int64_t value; // -1: the entry's own value
        int expected;
    } cases[] = {
        {259, 3, 3, 4, 0},
        {259, 3, 3, 5, -37},
        {262, 3, 5, -1, 0},
        {256, 4, 2, 0, -34},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> copy = g4;
        size_t e = entry_of(copy, c.tag);
        ASSERT_NE(e, 0u) << c.tag;
        uint32_t value = c.value < 0 ? get(copy, e + 8, 2, big) : uint32_t(c.value);
        while (copy.size() % 4) copy.push_back(0);
        // The values go at the padded end of the file: a copy of 1001 bytes would put them at
        // 1004. The 32 added bytes have room for the largest case, five SHORTs in ten bytes, and
        // values after the first stay 0.
        size_t at = copy.size();
        copy.resize(at + 32, 0);
        put(copy, at, c.type == 3 ? 2 : 4, big, value);
        put(copy, e + 2, 2, big, uint32_t(c.type));
        put(copy, e + 4, 4, big, uint32_t(c.count));
        put(copy, e + 8, 4, big, uint32_t(at));
        std::string path = scratch.file("offset.tif", copy);
        EXPECT_EQ(open_tiff_file(path), c.expected) << c.tag;
        if (c.expected) continue;
        std::vector<PICTURE> pictures;
        ASSERT_EQ(decode_all(path, &pictures), 0) << c.tag;
        EXPECT_EQ(pictures[0].pixels, plain[0].pixels) << c.tag;
    }
}

TEST(Tiff, RunsPassingTheRowEndAreRefusedAtRead) {
    SCRATCH scratch;
    for (const char *name : {"tiff_mh.tif", "tiff_g3_1d.tif", "tiff_g4.tif"}) {
        std::vector<uint8_t> copy = read_bytes(fixture_path(name));
        // The strips still hold runs for the fixture's wider rows. Opening succeeds all the same,
        // and the mismatch shows when the rows are decoded.
        set_entry(&copy, 256, 3, 100);
        std::vector<PICTURE> pictures;
        PICTURE_STREAM *stream = nullptr;
        std::string path = scratch.file("narrow.tif", copy);
        ASSERT_EQ(open_picture(&stream, path.c_str()), 0) << name;
        std::vector<uint8_t> buffer(100 * 72 * 4);
        EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), -10) << name;
        close_picture(&stream);
    }
}

TEST(Tiff, GroupFourStripsEachStartFromAWhiteLine) {
    // The same page coded as one strip and as strips of seven rows decodes alike.
    std::vector<PICTURE> one, many;
    // Group 4 codes each row against the one above. Carrying the last row of one strip into the
    // next would garble the picture from the eighth row on.
    ASSERT_EQ(decode_all(fixture_path("tiff_g4.tif"), &one), 0);
    ASSERT_EQ(decode_all(fixture_path("tiff_g4_strips.tif"), &many), 0);
    EXPECT_EQ(one[0].pixels, many[0].pixels);
    std::vector<uint8_t> file = read_bytes(fixture_path("tiff_g4_strips.tif"));
    size_t e = entry_of(file, 273);
    // The entry's count is the number of strips, which shows that the second file is really
    // divided.
    EXPECT_GT(get(file, e + 4, 4, file[0] == 'M'), 5u);
}

} // namespace
