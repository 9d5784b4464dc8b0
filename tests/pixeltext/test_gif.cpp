// GIF cases beyond the encoder fixtures: animation data, pictures without colour tables, indices
// outside the frame's table (also with wide root codes), and the LZW and frame faults.
#include "tests/pixeltext/picture_support.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

struct CODE {
    int value, bits;
};

// A GIF of one frame: screen and frame sizes, a global table of `entries` (the ramp i, 2i, 3i)
// and LZW codes packed least significant bit first into sub-blocks.
std::vector<uint8_t> make_gif(int screen_width, int screen_height, int left, int width, int height,
                              int entries, int minimum, const std::vector<CODE> &codes) {
    std::vector<uint8_t> g;
    auto append = [&g](const uint8_t *bytes, size_t n) {
        for (size_t i = 0; i < n; i++) g.push_back(bytes[i]);
    };
    append(reinterpret_cast<const uint8_t *>("GIF89a"), 6);
    int size_bits = 0;
    while ((2 << size_bits) < entries) size_bits++;
    uint8_t screen[7] = {uint8_t(screen_width),
                         uint8_t(screen_width >> 8),
                         uint8_t(screen_height),
                         uint8_t(screen_height >> 8),
                         uint8_t(0x80 | size_bits),
                         0,
                         0};
    append(screen, 7);
    for (int i = 0; i < (2 << size_bits); i++) {
        uint8_t rgb[3] = {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)};
        append(rgb, 3);
    }
    uint8_t descriptor[10] = {',', uint8_t(left),   0, 0, 0, uint8_t(width),
                              0,   uint8_t(height), 0, 0};
    append(descriptor, 10);
    g.push_back(uint8_t(minimum));
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int have = 0;
    for (const CODE &c : codes) {
        acc |= uint32_t(c.value) << have;
        have += c.bits;
        while (have >= 8) data.push_back(uint8_t(acc)), acc >>= 8, have -= 8;
    }
    if (have) data.push_back(uint8_t(acc));
    for (size_t at = 0; at < data.size(); at += 255) {
        size_t n = std::min<size_t>(255, data.size() - at);
        g.push_back(uint8_t(n));
        append(data.data() + at, n);
    }
    g.push_back(0);
    g.push_back(';');
    return g;
}

std::vector<uint8_t> rgb_of(const PICTURE &p) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < p.pixels.size(); i += 4)
        out.insert(out.end(), &p.pixels[i], &p.pixels[i + 3]);
    return out;
}

TEST(Gif, IndicesBeyondTheTableShowBlack) {
    SCRATCH scratch;
    // Minimum code size 3 (roots 0..7) but only 4 table entries.
    std::string path = scratch.file(
        "small.gif", make_gif(3, 1, 0, 3, 1, 4, 3, {{8, 4}, {5, 4}, {1, 4}, {6, 4}, {9, 4}}));
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(path, &pictures), 0);
    EXPECT_EQ(rgb_of(pictures[0]), (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 0, 0, 0}));
    // Minimum code size 11: roots up to 2047, far beyond the 256-entry table.
    path = scratch.file(
        "wide.gif",
        make_gif(3, 1, 0, 3, 1, 256, 11, {{2048, 12}, {300, 12}, {2047, 12}, {7, 12}, {2049, 12}}));
    pictures.clear();
    ASSERT_EQ(decode_all(path, &pictures), 0);
    EXPECT_EQ(rgb_of(pictures[0]), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 7, 14, 21}));
}

// Right after a clear code the next free code is taken like any other: its entry is made from
// the code before (0 at the start of a frame) and emitted, and the flag that keeps the next
// code from adding an entry stays set.
TEST(Gif, NextFreeCodeRightAfterAClear) {
    SCRATCH scratch;
    // Minimum 2: clear 4, end 5, first free 6. Code 6 gives 0 0 (entry 6 = 0 + 0); code 1 adds
    // no entry, so code 7 is the next free one again: 1 + 1. Then 8 codes are in use: 4 bits.
    std::string path = scratch.file(
        "free.gif", make_gif(5, 1, 0, 5, 1, 4, 2, {{4, 3}, {6, 3}, {1, 3}, {7, 3}, {5, 4}}));
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(path, &pictures), 0);
    EXPECT_EQ(rgb_of(pictures[0]),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // After a clear in mid-frame the code before was 6 of the old dictionary: the new entry 6
    // would be its own prefix, a chain without end, refused as a bad code.
    path = scratch.file("loop.gif", make_gif(10, 1, 0, 10, 1, 4, 2,
                                             {{4, 3}, {1, 3}, {1, 3}, {6, 3}, {4, 4}, {6, 3}}));
    PICTURE_STREAM *stream = nullptr;
    ASSERT_EQ(open_picture(&stream, path.c_str()), 0);
    std::vector<uint8_t> buffer(10 * 4);
    EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), -15);
    close_picture(&stream);
}

TEST(Gif, LzwAndFrameFaults) {
    SCRATCH scratch;
    struct {
        std::vector<uint8_t> file;
        int open, read;
    } cases[] = {
        // a code beyond the next free code
        {make_gif(3, 1, 0, 3, 1, 4, 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}), 0, -15},
        // more pixels than the frame holds
        {make_gif(2, 1, 0, 2, 1, 4, 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 0, -14},
        // the end code before the frame is complete
        {make_gif(3, 1, 0, 3, 1, 4, 2, {{4, 3}, {1, 3}, {5, 3}}), 0, -6},
        // image data ends before the frame is complete
        {make_gif(3, 1, 0, 3, 1, 4, 2, {{4, 3}, {1, 3}}), 0, -19},
        // minimum code size outside 2..11
        {make_gif(3, 1, 0, 3, 1, 4, 1, {{2, 2}, {1, 2}}), -12, 0},
        {make_gif(3, 1, 0, 3, 1, 4, 12, {}), -12, 0},
        // a frame reaching past the screen's right edge
        {make_gif(3, 1, 1, 3, 1, 4, 2, {}), -18, 0},
    };
    for (const auto &c : cases) {
        std::string path = scratch.file("fault.gif", c.file);
        PICTURE_STREAM *stream = nullptr;
        ASSERT_EQ(gif_open(&stream, path.c_str()), c.open);
        if (c.open) continue;
        int width, height;
        get_picture_size(stream, &width, &height);
        std::vector<uint8_t> buffer(size_t(width * height) * 4);
        EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), c.read);
        close_picture(&stream);
    }
    // The trailer where a frame should start: -20 at open, passed on to the later decoders; the
    // file is too short for the last one's header.
    std::vector<uint8_t> empty = make_gif(3, 1, 0, 3, 1, 4, 2, {});
    empty.resize(6 + 7 + 12);
    empty.push_back(';');
    PICTURE_STREAM *stream = nullptr;
    EXPECT_EQ(gif_open(&stream, scratch.file("empty.gif", empty).c_str()), -20);
    EXPECT_EQ(open_picture(&stream, scratch.file("empty.gif", empty).c_str()), -3);
}

TEST(Gif, WithoutAnyColourTableIndicesShowAsGreys) {
    SCRATCH scratch;
    std::vector<uint8_t> file = read_bytes(fixture_path("gif_plain.gif"));
    ASSERT_TRUE(file[10] & 0x80);
    int count = 2 << (file[10] & 7);
    std::vector<uint8_t> table(file.begin() + 13, file.begin() + 13 + count * 3);
    std::vector<uint8_t> bare = file;
    bare.erase(bare.begin() + 13, bare.begin() + 13 + count * 3);
    bare[10] &= 0x7F;
    std::vector<PICTURE> coloured, grey;
    ASSERT_EQ(decode_all(fixture_path("gif_plain.gif"), &coloured), 0);
    ASSERT_EQ(decode_all(scratch.file("bare.gif", bare), &grey), 0);
    ASSERT_EQ(coloured[0].pixels.size(), grey[0].pixels.size());
    for (size_t i = 0; i < grey[0].pixels.size(); i += 4) {
        int index = -1;
        for (int k = 0; k < count && index < 0; k++)
            if (memcmp(&table[size_t(k) * 3], &coloured[0].pixels[i], 3) == 0) index = k;
        ASSERT_GE(index, 0);
        uint8_t expected = uint8_t(index * 255 / (count - 1));
        ASSERT_EQ(grey[0].pixels[i], expected);
        ASSERT_EQ(grey[0].pixels[i + 2], expected);
    }
}

TEST(Gif, AnimationFramesAndTheirData) {
    PICTURE_STREAM *stream = nullptr;
    ASSERT_EQ(open_picture(&stream, fixture_path("gif_animated.gif").c_str()), 0);
    struct {
        int left, top, width, height, transparency;
    } frames[] = {{0, 0, 20, 12, 0}, {4, 3, 8, 5, 1}, {4, 3, 20, 12, 0}};
    for (int i = 0; i < 3; i++) {
        PICTURE_INFO info;
        ASSERT_EQ(get_picture_info(stream, &info), 0);
        EXPECT_EQ(info.animated, 1);
        EXPECT_EQ(info.screen_width, 24);
        EXPECT_EQ(info.frame_left, frames[i].left) << i;
        EXPECT_EQ(info.frame_top, frames[i].top) << i;
        EXPECT_EQ(info.transparency, frames[i].transparency) << i;
        EXPECT_EQ(info.loop_count, 3);
        int width, height;
        get_picture_size(stream, &width, &height);
        EXPECT_EQ(width, frames[i].width);
        EXPECT_EQ(height, frames[i].height);
        // Read only part of the frame: next_picture skips the rest of its data.
        std::vector<uint8_t> buffer(size_t(width) * 4);
        EXPECT_EQ(read_picture(stream, buffer.data(), buffer.size()), 0);
        EXPECT_EQ(next_picture(stream), i < 2 ? 0 : 1);
    }
    close_picture(&stream);
}

// LZW codes for the indices, each written with the width the decoder will expect; the dictionary
// is never started again, so it fills up and stays full.
std::vector<CODE> lzw_without_clearing(const std::vector<int> &indices, int minimum) {
    int clear = 1 << minimum;
    std::map<std::pair<int, int>, int> dictionary;
    int encoder_next = clear + 2, decoder_next = clear + 2, size = minimum + 1;
    bool first = true;
    std::vector<CODE> codes = {{clear, size}};
    auto emit = [&](int code) {
        codes.push_back({code, size});
        if (!first && decoder_next < 4096) decoder_next++;
        first = false;
        if (decoder_next == 1 << size && size < 12) size++;
    };
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); i++) {
        auto found = dictionary.find({prefix, indices[i]});
        if (found != dictionary.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        if (encoder_next < 4096) dictionary[{prefix, indices[i]}] = encoder_next++;
        prefix = indices[i];
    }
    emit(prefix);
    codes.push_back({clear + 1, size});
    return codes;
}

TEST(Gif, FullDictionaryKeepsTwelveBitCodesWithoutNewEntries) {
    SCRATCH scratch;
    std::mt19937 random(4);
    std::vector<int> indices(200 * 100);
    for (int &i : indices) i = int(random() % 16);
    std::vector<CODE> codes = lzw_without_clearing(indices, 4);
    ASSERT_GT(codes.size(), 4200u); // well past the 4096th entry
    std::string path = scratch.file("full.gif", make_gif(200, 100, 0, 200, 100, 16, 4, codes));
    std::vector<PICTURE> pictures;
    ASSERT_EQ(decode_all(path, &pictures, 333), 0);
    for (size_t i = 0; i < indices.size(); i++) {
        ASSERT_EQ(pictures[0].pixels[i * 4], indices[i]) << i;
        ASSERT_EQ(pictures[0].pixels[i * 4 + 2], 3 * indices[i]) << i;
    }
}

TEST(Gif, OptionKeepsTheColourOfTransparentPixels) {
    for (int keep = 0; keep < 2; keep++) {
        PICTURE_STREAM *stream = nullptr;
        ASSERT_EQ(open_picture(&stream, fixture_path("gif_animated.gif").c_str()), 0);
        ASSERT_EQ(next_picture(stream), 0);
        uint8_t on = 1;
        if (keep) {
            EXPECT_EQ(set_picture_option(stream, &on), 0);
        }
        std::vector<uint8_t> frame(8 * 5 * 4);
        ASSERT_EQ(read_picture(stream, frame.data(), frame.size()), 0);
        int transparent = 0, coloured = 0;
        for (size_t i = 0; i < frame.size(); i += 4) {
            if (frame[i + 3] != 255) continue;
            transparent++;
            coloured += frame[i] | frame[i + 1] | frame[i + 2] ? 1 : 0;
        }
        EXPECT_GT(transparent, 30);
        EXPECT_EQ(coloured, keep ? transparent : 0);
        close_picture(&stream);
    }
}

} // namespace
