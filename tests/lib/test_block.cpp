// Block store tests: status codes, the fixed block size, and the null handle that zero-filled
// memory holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/lib/block.h"

TEST(Block, ZeroFilledHandleIsNullAndRefusesEverything) {
    BLOCK h;
    memset(&h, 0, sizeof h);
    EXPECT_EQ(block_is_null(&h), 1);
    uint8_t buf[4] = {9, 9, 9, 9};
    // The 77 here and the 9s in buf are markers: a refused read must leave both the count and the
    // buffer as they were.
    int n = 77;
    EXPECT_EQ(block_read(&h, buf, 4, &n), -2);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(buf[0], 9);
    // Zero-filled memory also holds size 0, so a write of 0 bytes passes the size check and
    // reaches the kind check, giving -2. One byte fails the size check first.
    EXPECT_EQ(block_write(&h, buf, 0), -2);
    // The size check comes before the kind check.
    EXPECT_EQ(block_write(&h, buf, 1), -3);
    EXPECT_EQ(block_destroy(&h), -2);
}

TEST(Block, CreateReadWriteDestroy) {
    const char text[] = "hello, block";
    BLOCK h;
    memset(&h, 0, sizeof h);
    ASSERT_EQ(block_create(&h, text, 12), 0);
    EXPECT_EQ(block_is_null(&h), 0);
    EXPECT_EQ(block_size(&h), 12);

    char out[32] = {};
    int n = 0;
    ASSERT_EQ(block_read(&h, out, sizeof out, &n), 0);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(std::string(out, 12), "hello, block");

    // A shorter buffer gets only its own length.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // The array has five bytes but the call allows four, so the last 'x' shows that nothing is
    // written past the given length.
    ASSERT_EQ(block_read(&h, small, 4, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(small, 5), "hellx");

    // A block never changes size: one byte off either way is -3.
    EXPECT_EQ(block_write(&h, "0123456789abc", 13), -3);
    EXPECT_EQ(block_write(&h, "0123456789a", 11), -3);
    ASSERT_EQ(block_write(&h, "0123456789ab", 12), 0);
    ASSERT_EQ(block_read(&h, out, sizeof out, &n), 0);
    EXPECT_EQ(std::string(out, 12), "0123456789ab");

    EXPECT_EQ(block_destroy(&h), 0);
    EXPECT_EQ(block_is_null(&h), 1);
    // The first destroy left the handle null, so a repeated destroy is refused with -2.
    EXPECT_EQ(block_destroy(&h), -2);
    EXPECT_EQ(block_read(&h, out, sizeof out, &n), -2);
}

TEST(Block, EmptyBlock) {
    BLOCK h;
    memset(&h, 0, sizeof h);
    ASSERT_EQ(block_create(&h, nullptr, 0), 0);
    // A block of zero bytes is still a block: it must differ from a null handle, so that read,
    // write and destroy return 0 instead of -2.
    EXPECT_EQ(block_is_null(&h), 0);
    EXPECT_EQ(block_size(&h), 0);
    char out[4];
    int n = 5;
    ASSERT_EQ(block_read(&h, out, sizeof out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(block_write(&h, out, 0), 0);
    EXPECT_EQ(block_destroy(&h), 0);
}

TEST(Block, NegativeSizeLeavesHandleUntouched) {
    BLOCK h;
    ASSERT_EQ(block_create(&h, "ab", 2), 0);
    // The struct copy keeps the old field values for comparison. The final destroy returns 0
    // because the failed create left the first block in place.
    BLOCK before = h;
    EXPECT_EQ(block_create(&h, "ab", -1), -3);
    EXPECT_EQ(h.kind, before.kind);
    EXPECT_EQ(h.data, before.data);
    EXPECT_EQ(h.size, before.size);
    EXPECT_EQ(block_destroy(&h), 0);
}

TEST(Block, ClearKeepsBufferForOtherCopies) {
    BLOCK a;
    ASSERT_EQ(block_create(&a, "xyz", 3), 0);
    // Copying the struct copies the data pointer, so a and b name one buffer. Clearing a only
    // drops that reference, and b stays responsible for the single destroy.
    BLOCK b = a;
    block_clear(&a);
    EXPECT_EQ(block_is_null(&a), 1);
    char out[3];
    int n = 0;
    ASSERT_EQ(block_read(&b, out, 3, &n), 0);
    EXPECT_EQ(std::string(out, 3), "xyz");
    EXPECT_EQ(block_destroy(&b), 0);
}

TEST(BlockDeath, SizeOfNullHandle) {
    BLOCK h;
    memset(&h, 0, sizeof h);
    // EXPECT_DEATH runs the call in a child process, so the failed assertion does not end the test
    // run.
    EXPECT_DEATH(block_size(&h), "Assertion failed: handle->kind != KIND_NULL, file .*block");
}
