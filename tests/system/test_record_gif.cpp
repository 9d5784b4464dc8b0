// `run --record-gif` headless, read back by independent readers (Pillow for the frames and
// delays, gifsicle for the colour tables): the frames are the pictures --screenshot gives at
// the same frame numbers, the delays add up to the machine time, a palette change starts local
// tables, and ten minutes of machine time end the recording.
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// A new cell every frame; at the eleventh frame the white background turns red.
const char *const COUNTER = R"(var f;
proc main() {
  screen(64, 48);
  font(8, 8);
  paper(15);
  fill(0, 0, 8, 6, 32);
  f = 0;
  while (1) {
    paper(16 + (f * 5) % 192);
    fill(f % 8, (f / 8) % 6, 1, 1, 32);
    if (f == 10) define_color(15, 255, 0, 0);
    sync();
    f++;
  }
}
)";

PROGRAM_RESULT run(const std::vector<std::string> &options, const std::string &source) {
    std::vector<std::string> args = {RUN, "--headless", "--fast"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(source);
    return run_program(args, PROGRAM_RUN{"", "", false, {}});
}

TEST(RecordGif, FramesAreTheScreenshotsOfTheirFrameNumbers) {
    SCRATCH scratch("recordgif");
    std::string source = scratch.file("counter.txt", std::string(COUNTER));
    const int FRAMES = 30;
    PROGRAM_RESULT r = run(
        {"--frames=" + std::to_string(FRAMES), "--record-gif=" + scratch.path("run.gif")}, source);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<GIF_FRAME> frames;
    ASSERT_TRUE(read_gif_frames(scratch.path("run.gif"), scratch.dir, &frames));
    // Every frame differs from the one before it, so the recording's frames are the last
    // frames of the run, one for one (the ones before the screen had its size show nothing).
    ASSERT_GE(frames.size(), size_t(FRAMES - 2));
    ASSERT_LE(frames.size(), size_t(FRAMES));
    const int first = FRAMES - int(frames.size()) + 1;
    int total_ms = 0;
    for (size_t j = 0; j < frames.size(); j++) {
        int number = first + int(j);
        SCOPED_TRACE(number);
        std::string shot = scratch.path("frame" + std::to_string(number) + ".png");
        ASSERT_EQ(
            run({"--frames=" + std::to_string(number), "--screenshot=" + shot}, source).status, 0);
        RGB_PICTURE expected;
        ASSERT_TRUE(read_png(shot, &expected));
        EXPECT_EQ(frames[j].picture.width, expected.width);
        EXPECT_EQ(frames[j].picture.height, expected.height);
        EXPECT_TRUE(frames[j].picture.rgb == expected.rgb);
        EXPECT_GE(frames[j].delay_ms, 10);
        total_ms += frames[j].delay_ms;
    }
    // A frame every 60th of a second, the last one shown for a frame period: the delays add up
    // to that time, to the hundredth.
    EXPECT_NEAR(total_ms, frames.size() * 1000.0 / 60, 10);
    // The background turned red: a picture the first frame's table cannot show, so from then
    // on the frames bring local tables; before, none.
    PROGRAM_RESULT info = run_program({"gifsicle", "--info", scratch.path("run.gif")});
    ASSERT_EQ(info.status, 0);
    std::vector<bool> local;
    for (size_t at = info.out.find("+ image #"); at != std::string::npos;) {
        size_t next = info.out.find("+ image #", at + 1);
        local.push_back(info.out.substr(at, next - at).find("local color table") !=
                        std::string::npos);
        at = next;
    }
    ASSERT_EQ(local.size(), frames.size());
    size_t change = 0;
    while (change < local.size() && !local[change]) change++;
    ASSERT_LT(change, local.size()) << info.out;
    EXPECT_GT(change, 5u);
    for (size_t j = change; j < local.size(); j++) EXPECT_TRUE(local[j]) << j;
}

// The delays add up to the machine time recorded: from the first frame (within a frame period
// of the start) to the --seconds limit, or to ten minutes after the first frame, where the
// recording ends while the run goes on. The long run's picture changes once a second, which
// keeps the file and its reading short.
TEST(RecordGif, DelaysAddUpToTheMachineTime) {
    std::string slow = COUNTER;
    slow.replace(slow.find("    sync();"), 11, "    for (i = 0; i < 60; i++) sync();");
    slow.replace(slow.find("var f;"), 6, "var f, i;");
    struct CASE {
        std::string source;
        const char *seconds;
        long least_ms, most_ms;
        size_t least_frames, most_frames;
    } cases[] = {
        {COUNTER, "--seconds=2", 2000 - 20, 2000, 118, 122},
        {slow, "--seconds=660", 600000, 600000, 599, 602},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.seconds);
        SCRATCH scratch("recordgif");
        std::string source = scratch.file("counter.txt", c.source);
        PROGRAM_RESULT r = run({c.seconds, "--record-gif=" + scratch.path("run.gif")}, source);
        ASSERT_EQ(r.status, 0) << r.err;
        PROGRAM_RESULT check = run_program({"gifsicle", "--info", scratch.path("run.gif")});
        ASSERT_EQ(check.status, 0) << check.err;
        std::vector<GIF_FRAME> frames;
        ASSERT_TRUE(read_gif_frames(scratch.path("run.gif"), scratch.dir, &frames));
        long total_ms = 0;
        for (const GIF_FRAME &f : frames) total_ms += f.delay_ms;
        EXPECT_GE(total_ms, c.least_ms);
        EXPECT_LE(total_ms, c.most_ms);
        EXPECT_GE(frames.size(), c.least_frames);
        EXPECT_LE(frames.size(), c.most_frames);
    }
}

// A recording that cannot be written fails the run and says so.
TEST(RecordGif, UnwritableFileFailsTheRun) {
    SCRATCH scratch("recordgif");
    std::string source = scratch.file("counter.txt", std::string(COUNTER));
    PROGRAM_RESULT r =
        run({"--frames=5", "--record-gif=" + scratch.path("missing/run.gif")}, source);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    for (const char *bad : {"--record-gif=", "--scale=0", "--scale=9", "--scale=2x", "--scale="}) {
        SCOPED_TRACE(bad);
        PROGRAM_RESULT b = run({bad}, source);
        EXPECT_EQ(b.status, 1);
        EXPECT_NE(b.err.find("bad option"), std::string::npos) << b.err;
    }
}

} // namespace
