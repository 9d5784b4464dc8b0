// The `mouse` built-in against the window layer's pointer state: screen coordinates, the
// outside value, any button counting, and the variable address check.
#include "console/run/runtime/input.h"
#include "console/run/vm/machine.h"
#include "console/win/layer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Checks the built-in by pushing three variable addresses on the machine's stack, calling it, and
// reading back the words it stored in machine memory. The fixture gives each test zeroed memory,
// an empty stack and a raster origin of (0, 0). The pointer state belongs to the window layer, so
// tests set it with capture_mouse before the call.
class Mouse : public ::testing::Test {
  protected:
    void SetUp() override {
        static int started = win_frame_start(1);
        ASSERT_EQ(started, 0);
        machine.memory = (uint8_t *)calloc(MACHINE_MEMORY_SIZE, 1);
        ASSERT_NE(machine.memory, nullptr);
        // These bounds leave 0x100 to 0x2FF for variables: integers below 0x200, strings from
        // there up.
        machine.code_end = machine.string_constant_end = machine.data_end = 0x100;
        machine.integer_variable_end = 0x200;
        machine.string_variable_end = 0x300;
        machine.stack_count = 0;
        set_raster_origin(0, 0);
    }
    void TearDown() override {
        free(machine.memory);
        machine.memory = nullptr;
        // Pointer state outlives the fixture; without this, a later test expecting the outside
        // value could see an old position.
        capture_mouse_leave();
    }

    // mouse(x, y, b) with the variables at these addresses: the built-in's result.
    int call(uint32_t x, uint32_t y, uint32_t b) {
        stack_push(x, 0);
        stack_push(y, 0);
        stack_push(b, 0);
        return builtin_mouse();
    }
};

TEST_F(Mouse, OutsideTheWindow) {
    // A nonzero start proves that the 0 read back was written.
    store_word(0x108, 77);
    EXPECT_EQ(call(0x100, 0x104, 0x108), 0);
    EXPECT_EQ((int32_t)load_word(0x100), -32000);
    EXPECT_EQ((int32_t)load_word(0x104), -32000);
    EXPECT_EQ(load_word(0x108), 0u);
    EXPECT_EQ(machine.stack_count, 0u);
}

TEST_F(Mouse, PositionAndAnyButton) {
    struct CASE {
        int left, middle, right;
        uint32_t buttons;
    };
    const CASE cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    // The origin is subtracted: 30 - 3 = 27 and 40 - 4 = 36.
    set_raster_origin(3, 4);
    for (const CASE &c : cases) {
        capture_mouse(30, 40, c.left, c.middle, c.right);
        ASSERT_EQ(call(0x100, 0x2F0, 0x2FC), 0); // string variables are variables too
        EXPECT_EQ(load_word(0x100), 27u);
        EXPECT_EQ(load_word(0x2F0), 36u);
        EXPECT_EQ(load_word(0x2FC), c.buttons);
    }
}

TEST_F(Mouse, AddressesOutsideTheVariableZonesWriteNothing) {
    capture_mouse(5, 6, 1, 0, 0);
    // 0x0FC is the last word below the variables and 0x300 the first above.
    const uint32_t bad[] = {0x0FC, 0x300, 0x7FFFFC, 0xFFFFFFFF};
    for (uint32_t address : bad) {
        for (int place = 0; place < 3; place++) {
            uint32_t a[3] = {0x100, 0x104, 0x108};
            a[place] = address;
            store_word(0x100, 11);
            store_word(0x104, 11);
            store_word(0x108, 11);
            EXPECT_EQ(call(a[0], a[1], a[2]), RUN_OUTSIDE_VAR) << address << " " << place;
            // Three untouched 11s make 33, so the valid addresses were not written either.
            EXPECT_EQ(load_word(0x100) + load_word(0x104) + load_word(0x108), 33u);
            machine.stack_count = 0;
        }
    }
    // Two arguments where three are needed.
    stack_push(0x100, 0);
    stack_push(0x104, 0);
    EXPECT_EQ(builtin_mouse(), RUN_STACK_EMPTY);
}

} // namespace
