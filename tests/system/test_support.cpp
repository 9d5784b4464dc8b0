// The shared test support itself: programs started with an argument vector (input, outputs,
// environment, folder), scratch folders removed whole, and PPM screenshots read safely.
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Input larger than a pipe holds goes in while the child writes more than a pipe holds to both
// streams: neither side may wait for the other.
TEST(Support, LargeInputAndOutputsDoNotStall) {
    std::string input(1 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 61) input[i] = '\n';
    PROGRAM_RUN how;
    how.input = input;
    PROGRAM_RESULT r = run_program({"sh", "-c", "tee /dev/stderr; exit 3"}, how);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err, input);
}

// Arguments reach the program as they are (no shell), in the folder asked for, with the
// environment changed as asked and the display variables gone when asked.
TEST(Support, ArgumentsFolderAndEnvironment) {
    SCRATCH scratch("support-test");
    ASSERT_FALSE(scratch.dir.empty());
    PROGRAM_RUN how;
    how.directory = scratch.dir;
    how.display = false;
    how.environment = {"HOME=/nowhere", "SUPPORT_TEST=a b"};
    PROGRAM_RESULT r = run_program(
        {"sh", "-c", "printf '%s|' \"$1\" \"$PWD\" \"$HOME\" \"$SUPPORT_TEST\" \"${DISPLAY-none}\"",
         "sh", "'; echo $(id) *"},
        how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "'; echo $(id) *|" + scratch.dir + "|/nowhere|a b|none|");
    EXPECT_EQ(run_program({"/no/such/program"}).status, -1);
}

// A scratch folder goes with folders inside it that were made read-only and a dangling link.
TEST(Support, ScratchFolderRemovedWhole) {
    std::string dir;
    {
        SCRATCH scratch("support-test");
        dir = scratch.dir;
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(mkdir(scratch.path("locked").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(scratch.path("locked/file"), "bytes"));
        ASSERT_EQ(chmod(scratch.path("locked").c_str(), 0500), 0);
        ASSERT_EQ(symlink("/no/such/target", scratch.path("dangling").c_str()), 0);
        EXPECT_TRUE(file_exists(scratch.path("dangling")));
        EXPECT_FALSE(file_exists(scratch.path("dangling"), true));
        EXPECT_EQ(read_file(scratch.file("bytes", std::vector<uint8_t>{0, 255, 10})),
                  std::string("\0\xff\n", 3));
    }
    EXPECT_FALSE(file_exists(dir));
}

// Truncated, oversized or malformed headers are refused without reading past the bytes.
TEST(Support, PpmReaderChecksEverySize) {
    RGB_PICTURE p;
    ASSERT_TRUE(read_ppm(std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17), &p));
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.at(1, 0), 0x040506u);
    EXPECT_EQ(p.at(2, 0), 0u);
    const char *const bad[] = {
        "P6\n2 1\n255\n\x01\x02\x03\x04\x05", // one byte short
        "P6\n2 1\n65535\n\x01\x02\x03\x04\x05\x06",
        "P6\n0 1\n255\n",
        "P6\n99999999999 99999999999\n255\nabc",
        "P6\n2 1\n255",
        "P5\n1 1\n255\nx",
        "P6",
        "",
    };
    for (const char *b : bad) EXPECT_FALSE(read_ppm(b, &p)) << b;
}

// A screenshot of netpbm's own making decodes to the colours it was made of.
TEST(Support, PngThroughPngtopnm) {
    SCRATCH scratch("support-test");
    std::string ppm = std::string("P6\n1 2\n255\n\xff\x00\x00\x00\x00\xff", 17);
    PROGRAM_RUN how;
    how.input = ppm;
    PROGRAM_RESULT png = run_program({"pnmtopng"}, how);
    ASSERT_EQ(png.status, 0) << "netpbm is missing (package netpbm)";
    RGB_PICTURE p;
    ASSERT_TRUE(read_png(scratch.file("shot.png", png.out), &p));
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(p.at(0, 0), 0xFF0000u);
    EXPECT_EQ(p.at(0, 1), 0x0000FFu);
    EXPECT_FALSE(read_png(scratch.file("text.png", "not a picture"), &p));
}

} // namespace
