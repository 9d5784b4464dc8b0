// Out of memory in the picture reader, its decoders and the converter: real pictures of every
// format converted with each allocation failing in turn. A failing conversion reports the
// picture as too large for the memory there is and leaves the earlier text file as it was;
// one whose failed allocation had a way around it gives the same text as without failures.
#include "console/lib/allocation.h"
#include "console/pixeltext/convert.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string DATA = std::string(CONSOLE_SOURCE_DIR) + "/tests/pixeltext/data/";

TEST(PictureOutOfMemory, ConversionFailsCleanlyAtEveryAllocation) {
    const char *const pictures[] = {
        "fixtures/gif_animated.gif", // several pictures
        "fixtures/gif_interlaced.gif", "fixtures/bmp8_rle.bmp", "fixtures/bmp4.bmp",
        "fixtures/jpeg_rgb.jpg",       "fixtures/pcx8.pcx",     "fixtures/tiff_g4.tif",
        "fixtures/tiff_mh.tif",        "pngsuite/basn6a08.png", "pngsuite/basi3p02.png",
        "pngsuite/basn0g16.png",
    };
    for (const char *picture : pictures) {
        SCOPED_TRACE(picture);
        SCRATCH scratch("picture-out-of-memory");
        std::string text = scratch.path("image-conversion.txt");
        std::string path = DATA + picture;
        ASSERT_EQ(convert_picture(path.c_str(), text.c_str(), "p"), CONVERT_OK)
            << convert_failure_reason();
        const std::string expected = read_file(text);
        int64_t allocations = fail_each_allocation([&] {
            write_file(text, "older");
            int result = convert_picture(path.c_str(), text.c_str(), "p");
            if (result == CONVERT_OK) {
                EXPECT_EQ(read_file(text), expected);
            } else {
                EXPECT_GT(allocations_failed(), 0);
                EXPECT_EQ(result, CONVERT_TOO_LARGE) << convert_failure_reason();
                EXPECT_NE(std::string(convert_failure_reason()).find("not enough memory"),
                          std::string::npos)
                    << convert_failure_reason();
                EXPECT_EQ(read_file(text), "older");
            }
            EXPECT_EQ(folder_entries(scratch.dir),
                      std::vector<std::string>{"image-conversion.txt"});
        });
        EXPECT_GE(allocations, 3); // the stream, the output and the pixels at least
    }
}

} // namespace
