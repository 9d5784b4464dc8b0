// The GIF recorder read back by independent readers: Pillow composes the frames (pixels and
// delays), gifsicle reports what each image stores (its rectangle, a local colour table).
#include "console/lib/palette.h"
#include "console/run/runtime/gif_recorder.h"
#include "tests/support/picture.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const int W = 8, H = 6;
const uint64_t MS = 1000000;

struct FRAME {
    std::vector<uint8_t> indexes; // W x H
    std::vector<uint32_t> palette;
};

FRAME console_frame(uint8_t fill) {
    FRAME f;
    f.indexes.assign(W * H, fill);
    for (int i = 0; i < 256; i++) f.palette.push_back(console_palette_entry(i));
    return f;
}

uint32_t rgb_of(uint32_t entry) {
    return (entry & 0xFF) << 16 | (entry & 0xFF00) | (entry >> 16 & 0xFF);
}

void expect_shows(const RGB_PICTURE &p, const FRAME &f) {
    ASSERT_EQ(p.width, W);
    ASSERT_EQ(p.height, H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(p.at(x, y), rgb_of(f.palette[f.indexes[y * W + x]])) << x << "," << y;
}

int add(GIF_RECORDER *r, const FRAME &f, uint64_t time) {
    return gif_record_frame(r, f.indexes.data(), W, f.palette.data(), time);
}

TEST(GifRecorder, FramesDelaysRectanglesAndPaletteChange) {
    SCRATCH scratch("gifrec");
    std::string path = scratch.path("run.gif");
    FRAME a = console_frame(1), b = a, c, d, e;
    b.indexes[3 * W + 2] = 5;
    c = b;
    c.palette[5] = 0x0000FF; // the palette changes: index 5 becomes red
    d = c;
    d.indexes[0] = 5;
    e = d;
    e.indexes[5 * W + 7] = 9;
    e.indexes[4 * W + 6] = 9;
    GIF_RECORDER *r = gif_record_start(path.c_str(), W, H);
    ASSERT_NE(r, nullptr);
    // Times in nanoseconds of machine time; 60 frames a second apart, then closer.
    struct STEP {
        const FRAME *frame;
        uint64_t time;
    } steps[] = {{&a, 0},        {&a, 16667000}, {&b, 33334000},
                 {&c, 50001000}, {&d, 58 * MS},  {&e, 66668000}};
    for (const STEP &s : steps) ASSERT_EQ(add(r, *s.frame, s.time), 0);
    ASSERT_EQ(gif_record_finish(r, 100 * MS), 0);
    // A: 0 to 3 hundredths; B: to 5; C would last less than a hundredth (5.0 to 5.8) and is
    // left out, D taking its place to 6; E to the end, 10.
    std::vector<GIF_FRAME> shown;
    ASSERT_TRUE(read_gif_frames(path, scratch.dir, &shown));
    ASSERT_EQ(shown.size(), 4u);
    const FRAME *expected[] = {&a, &b, &d, &e};
    const int delays[] = {30, 20, 10, 40};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].delay_ms, delays[i]);
        expect_shows(shown[i].picture, *expected[i]);
    }
    // What each image stores: the whole screen first, then the changed rectangles; the frames
    // after the palette change carry the new palette as a local table.
    PROGRAM_RESULT info = run_program({"gifsicle", "--info", path});
    ASSERT_EQ(info.status, 0) << info.err;
    std::vector<std::string> images;
    for (size_t at = info.out.find("+ image #"); at != std::string::npos;
         at = info.out.find("+ image #", at + 1))
        images.push_back(info.out.substr(at, info.out.find("+ image #", at + 1) - at));
    ASSERT_EQ(images.size(), 4u) << info.out;
    EXPECT_NE(images[0].find("8x6"), std::string::npos) << images[0];
    EXPECT_NE(images[1].find("1x1 at 2,3"), std::string::npos) << images[1];
    EXPECT_EQ(images[1].find("local color table"), std::string::npos) << images[1];
    // D: index 5 turned red at (2,3) and the new pixel at (0,0).
    EXPECT_NE(images[2].find("3x4"), std::string::npos) << images[2];
    EXPECT_NE(images[2].find("local color table"), std::string::npos) << images[2];
    EXPECT_NE(images[3].find("2x2 at 6,4"), std::string::npos) << images[3];
    EXPECT_NE(images[3].find("local color table"), std::string::npos) << images[3];
}

// A picture that never changes is one frame whose delay is the whole recording.
TEST(GifRecorder, StillPictureIsOneFrame) {
    SCRATCH scratch("gifrec");
    std::string path = scratch.path("still.gif");
    FRAME a = console_frame(7);
    GIF_RECORDER *r = gif_record_start(path.c_str(), W, H);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 600; i++) ASSERT_EQ(add(r, a, uint64_t(i) * 16666667), 0);
    long frames = 0, hundredths = 0;
    gif_record_totals(r, &frames, &hundredths);
    EXPECT_EQ(frames, 0);
    ASSERT_EQ(gif_record_finish(r, 10000 * MS), 0);
    std::vector<GIF_FRAME> shown;
    ASSERT_TRUE(read_gif_frames(path, scratch.dir, &shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].delay_ms, 10000);
    expect_shows(shown[0].picture, a);
}

// Ten minutes of machine time after the first frame the recording is full; finishing later
// still ends it at the limit.
TEST(GifRecorder, EndsAtTheLimit) {
    SCRATCH scratch("gifrec");
    std::string path = scratch.path("long.gif");
    FRAME a = console_frame(1), b = console_frame(2);
    GIF_RECORDER *r = gif_record_start(path.c_str(), W, H);
    ASSERT_NE(r, nullptr);
    const uint64_t start = 5000 * MS;
    ASSERT_EQ(add(r, a, start), 0);
    ASSERT_EQ(add(r, b, start + GIF_RECORD_LIMIT_NS - MS), 0);
    EXPECT_EQ(add(r, a, start + GIF_RECORD_LIMIT_NS), 1);
    ASSERT_EQ(gif_record_finish(r, start + 2 * GIF_RECORD_LIMIT_NS), 0);
    std::vector<GIF_FRAME> shown;
    ASSERT_TRUE(read_gif_frames(path, scratch.dir, &shown));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].delay_ms + shown[1].delay_ms, 600000);
    expect_shows(shown[1].picture, b);
}

// Where the file cannot be made there is no recorder; where it cannot be written the
// recording reports the failure.
TEST(GifRecorder, WriteFailuresAreReported) {
    EXPECT_EQ(gif_record_start("/nonexistent-folder/x.gif", W, H), nullptr);
    EXPECT_EQ(gif_record_start("/tmp/never.gif", 0, H), nullptr);
    GIF_RECORDER *r = gif_record_start("/dev/full", W, H);
    ASSERT_NE(r, nullptr);
    FRAME a = console_frame(1);
    int result = 0;
    for (int i = 0; i < 2000 && result == 0; i++) {
        a.indexes[i % (W * H)] = uint8_t(i * 37);
        result = add(r, a, uint64_t(i) * 20 * MS);
    }
    EXPECT_EQ(gif_record_finish(r, 100000 * MS), -1);
}

} // namespace
