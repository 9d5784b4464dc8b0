// Emitter tests: labels patched in both orders, pooled string constants in byte order of their
// texts, relocation sums for every zone kind, zone limits and the position map.
#include "console/run/compiler/emit.h"
#include "console/run/vm/opcodes.h"
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads a little-endian 32-bit operand byte by byte, since operands follow a one-byte opcode and
// are usually not aligned. The casts to uint32_t keep the shift by 24 out of the sign bit of an
// int.
uint32_t word_at(int32_t offset) {
    const uint8_t *b = code_zone() + offset;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// The emitter keeps its zones, labels and positions outside the fixture, so each test needs its
// own begin_emission and end_emission, and an error left by an earlier test has to be cleared.
class EmitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        begin_emission();
        clear_compile_error();
    }
    void TearDown() override { end_emission(); }
};

TEST_F(EmitTest, LabelsForwardAndBackward) {
    int forward = new_label();
    int backward = new_label();
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(backward, 2);
    // The operand has no final value yet. It starts one byte after the opcode, at offset 1, and is
    // checked there only after finish_emission has patched it.
    emit_jump(OP_JUMP, forward); // 0: referenced before it is defined
    define_label(backward, current_address());
    emit_byte(OP_PUSH_1);                     // 5
    emit_jump(OP_JUMP_FALSE, forward);        // 6
    emit_jump(OP_JUMP, backward);             // 11: defined before it is referenced
    define_label(forward, current_address()); // 16
    emit_byte(OP_NO_RETURN);
    ASSERT_EQ(finish_emission(), 0);
    EXPECT_EQ(code_zone()[0], OP_JUMP);
    EXPECT_EQ(word_at(1), 16u);
    EXPECT_EQ(word_at(7), 16u);
    EXPECT_EQ(word_at(12), 5u);
    // A fresh compilation counts labels from 1 again.
    end_emission();
    // The emission is opened again, because TearDown will end it once more.
    begin_emission();
    EXPECT_EQ(new_label(), 1);
}

TEST_F(EmitTest, StringConstantsPooledInByteOrder) {
    for (int i = 0; i < 10; i++) emit_string_literal("b");
    emit_string_literal("a");
    // The byte 0xff has to sort after the letters, which holds only if texts are compared as
    // unsigned bytes; as a signed char it would come first.
    emit_string_literal("\xff");
    emit_string_literal("ab");
    int32_t code_size = current_address();
    // Each of the 13 literals emits its own 5-byte push, even when the text was used before. Only
    // the constants are pooled.
    ASSERT_EQ(code_size, 13 * 5);
    ASSERT_EQ(finish_emission(), 0);
    // "a", "ab", "b", "\xff": each a 4-byte length and its bytes.
    const uint8_t expected[] = {1, 0, 0, 0, 'a', 2, 0, 0, 0, 'a', 'b',
                                1, 0, 0, 0, 'b', 1, 0, 0, 0, 0xff};
    ASSERT_EQ(string_constant_size(), (int32_t)sizeof expected);
    EXPECT_EQ(memcmp(string_constant_zone(), expected, sizeof expected), 0);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(code_zone()[i * 5], OP_PUSH_I32);
        // "b" follows "a" with 4 + 1 bytes and "ab" with 4 + 2, so it starts 11 bytes behind the
        // code, and all ten pushes share that address.
        EXPECT_EQ(word_at(i * 5 + 1), (uint32_t)code_size + 11);
    }
    // The eleventh push starts at 10 * 5 = 50 and its operand at 51. The three operands belong to
    // "a", "\xff" and "ab" in the order of emission, with offsets 0, 11 + 5 = 16 and 5.
    EXPECT_EQ(word_at(51), (uint32_t)code_size + 0);
    EXPECT_EQ(word_at(56), (uint32_t)code_size + 16);
    EXPECT_EQ(word_at(61), (uint32_t)code_size + 5);
}

TEST_F(EmitTest, RelocationSums) {
    // 40 bytes of code, no constants, 10 bytes of data, 12 bytes of integer variables.
    emit_relocated_address(OP_PUSH_I32, RELOCATION_INTEGER_VARIABLE, 8);
    emit_relocated_address(OP_STORE, RELOCATION_STRING_VARIABLE, 0);
    emit_relocated_address(OP_PUSH_I32, RELOCATION_DATA, 3);
    while (current_address() < 40) emit_byte(OP_PUSH_0);
    const uint8_t block[10] = {};
    append_data(block, 10);
    // The zones grow after the relocations were emitted, so the sums can only be formed in
    // finish_emission, when the sizes are final. Each reservation gives the offset at which the
    // new variables start, which is why the second string reservation gives 4.
    EXPECT_EQ(reserve_integer_variables(12), 0);
    EXPECT_EQ(reserve_string_variables(4), 0);
    EXPECT_EQ(reserve_string_variables(8), 4);
    ASSERT_EQ(finish_emission(), 0);
    EXPECT_EQ(code_zone()[5], OP_STORE);
    // The zones follow each other as code, constants, data, integer variables, string variables.
    // Integer variables start at 40 + 0 + 10 = 50, so offset 8 becomes 58; string variables start
    // at 50 + 12 = 62; data offset 3 becomes 40 + 3 = 43.
    EXPECT_EQ(word_at(1), 58u);
    EXPECT_EQ(word_at(6), 62u);
    EXPECT_EQ(word_at(11), 43u);
}

TEST_F(EmitTest, ShortestConstantPushes) {
    const struct {
        int32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {OP_PUSH_0}},
        {1, {OP_PUSH_1}},
        {2, {OP_PUSH_I8, 2}},
        {-1, {OP_PUSH_I8, 0xff}},
        {127, {OP_PUSH_I8, 127}},
        {-128, {OP_PUSH_I8, 0x80}},
        {128, {OP_PUSH_I16, 0x80, 0}},
        {-32768, {OP_PUSH_I16, 0, 0x80}},
        {32768, {OP_PUSH_I32, 0, 0x80, 0, 0}},
        {INT32_MIN, {OP_PUSH_I32, 0, 0, 0, 0x80}},
    };
    for (const auto &c : cases) {
        int32_t start = current_address();
        emit_push_constant(c.value);
        // The bytes are read before finish_emission, which works because a constant push contains
        // nothing that is patched later.
        std::vector<uint8_t> got(code_zone() + start, code_zone() + current_address());
        EXPECT_EQ(got, c.bytes) << c.value;
    }
}

TEST_F(EmitTest, ZoneLimits) {
    // A zone may be filled exactly up to the limit; the next 4 bytes are refused.
    EXPECT_EQ(reserve_integer_variables(ZONE_LIMIT), 0);
    EXPECT_EQ(reserve_integer_variables(4), ZONE_LIMIT); // refused, size unchanged
    EXPECT_EQ(integer_variables_size(), ZONE_LIMIT);
    // A negative size is refused as well and leaves the zone as it was.
    EXPECT_EQ(reserve_string_variables(-4), 0);
    EXPECT_EQ(string_variables_size(), 0);
    // A refused reservation does not stop the caller. The error shows up here, at the end, and
    // without a position because it belongs to no single place in the source.
    EXPECT_EQ(finish_emission(), -1);
    EXPECT_STREQ(compile_error.message, "application size exceeds 6 MB");
    EXPECT_EQ(compile_error.position.line, 0); // no position
    EXPECT_EQ(compile_error.position.column, 0);
}

TEST_F(EmitTest, ZonesTogetherOverTheLimit) {
    // Each half is accepted by its own zone. Only the sum, with the one byte of code, goes over
    // the limit, and that is checked in finish_emission.
    reserve_integer_variables(ZONE_LIMIT / 2);
    reserve_string_variables(ZONE_LIMIT / 2);
    emit_byte(OP_NO_RETURN);
    EXPECT_EQ(finish_emission(), -1);
    EXPECT_STREQ(compile_error.message, "application size exceeds 6 MB");
}

TEST_F(EmitTest, FullCodeZoneFailsWithTheSizeMessage) {
    // A code zone that overflowed lost operands; the string pass must not patch them.
    while (current_address() < ZONE_LIMIT - 3) emit_byte(OP_PUSH_0);
    // Three bytes are left: the opcode of the push takes one, and the 4-byte operand does not fit
    // into the other two. It is dropped whole, as is the emit_u32 after it, so the address stays
    // at ZONE_LIMIT - 2.
    emit_string_literal("late");
    emit_u32(0);
    EXPECT_EQ(current_address(), ZONE_LIMIT - 2);
    EXPECT_EQ(finish_emission(), -1);
    EXPECT_STREQ(compile_error.message, "application size exceeds 6 MB");
}

TEST_F(EmitTest, AddressesEmittedIntoAFullCodeZone) {
    // The parser goes on emitting after the zone is full: relocations, jumps and positions all
    // land on the same stuck address, and the compilation still ends in the size message.
    while (current_address() < ZONE_LIMIT - 7) emit_byte(OP_PUSH_0);
    int label = new_label();
    for (int i = 0; i < 300; i++) {
        emit_relocated_address(OP_PUSH_I32, i % 3, 4 * i);
        emit_jump(OP_JUMP, label);
        add_position(current_address(), {1, i + 1});
    }
    // The label is defined, so the failure can only come from the size and not from a jump without
    // a target.
    define_label(label, 5);
    EXPECT_EQ(current_address(), ZONE_LIMIT);
    EXPECT_EQ(finish_emission(), -1);
    EXPECT_STREQ(compile_error.message, "application size exceeds 6 MB");
}

TEST_F(EmitTest, PositionMap) {
    add_position(5, {3, 2});
    add_position(5, {9, 9}); // the first position for an address stays
    add_position(1, {1, 1});
    add_position(20, {4, 7});
    POSITION_RECORD record;
    ASSERT_EQ(find_position_after(0, &record), 0);
    EXPECT_EQ(record.address, 1);
    // The search is strict: the record at address 1 itself is not found again, which lets a caller
    // walk the map by passing the last address back in.
    ASSERT_EQ(find_position_after(1, &record), 0);
    EXPECT_EQ(record.address, 5);
    EXPECT_EQ(record.position.column, 3);
    EXPECT_EQ(record.position.line, 2);
    ASSERT_EQ(find_position_after(6, &record), 0);
    EXPECT_EQ(record.address, 20);
    EXPECT_EQ(find_position_after(20, &record), -1);
}

// Many positions across record boundaries, some out of order, walked like the listing does,
// against a std::map that keeps the first position of each address.
TEST_F(EmitTest, PositionMapAgainstAnOracle) {
    std::mt19937 random(99);
    std::map<int32_t, SOURCE_POSITION> oracle;
    int32_t address = 0;
    for (int i = 0; i < 3000; i++) {
        int32_t at;
        if (i % 17 == 5) {
            // Adding 1 keeps the divisor above zero while the address is still 0, and makes the
            // current address itself a possible result.
            at = (int32_t)(random() % (address + 1)); // anywhere below
        } else {
            address += (int32_t)(random() % 3); // ascending, with repeats
            at = address;
        }
        SOURCE_POSITION position = {(int)(random() % 80) + 1, i + 1};
        add_position(at, position);
        // emplace leaves an existing entry alone, which is the same rule as in the position map:
        // the first position of an address stays.
        oracle.emplace(at, position);
    }
    std::vector<int32_t> walked;
    POSITION_RECORD record;
    // Starts below 0, since the search gives only addresses greater than its argument and a
    // position at address 0 must be found too.
    int32_t from = -1;
    while (find_position_after(from, &record) == 0) {
        auto it = oracle.find(record.address);
        ASSERT_NE(it, oracle.end()) << record.address;
        EXPECT_EQ(record.position.line, it->second.line) << record.address;
        EXPECT_EQ(record.position.column, it->second.column);
        walked.push_back(record.address);
        from = record.address;
    }
    std::vector<int32_t> expected;
    for (const auto &entry : oracle) expected.push_back(entry.first);
    // The loop above checks each record it finds; this comparison also catches addresses that the
    // walk skipped or gave twice.
    EXPECT_EQ(walked, expected);
}

// Hundreds of labels, each referenced a few times before and after its definition.
TEST_F(EmitTest, ManyLabels) {
    std::mt19937 random(5);
    const int count = 700;
    std::vector<int> labels;
    for (int i = 0; i < count; i++) labels.push_back(new_label());
    // -1 marks a label that has not been defined yet.
    std::vector<int32_t> target(count, -1);
    std::vector<std::pair<int32_t, int>> operands;
    for (int step = 0; step < 5000; step++) {
        int which = (int)(random() % count);
        if (target[which] < 0 && random() % 4 == 0) {
            target[which] = current_address();
            define_label(labels[which], target[which]);
        }
        // The operand starts one byte after the opcode, so its offset is noted before the jump is
        // emitted and moves the address.
        operands.push_back({current_address() + 1, which});
        emit_jump(OP_JUMP, labels[which]);
    }
    for (int i = 0; i < count; i++) {
        // Labels the random steps left open are defined now, as finish_emission ends the process
        // when a referenced label has no address.
        if (target[i] < 0) {
            target[i] = current_address();
            define_label(labels[i], target[i]);
        }
    }
    emit_byte(OP_NO_RETURN);
    ASSERT_EQ(finish_emission(), 0);
    for (const auto &operand : operands)
        ASSERT_EQ(word_at(operand.first), (uint32_t)target[operand.second]) << operand.first;
}

// Relocations across record boundaries are each added once.
TEST_F(EmitTest, ManyRelocations) {
    const uint8_t block[3] = {};
    append_data(block, 3);
    reserve_integer_variables(100);
    for (int i = 0; i < 1000; i++) emit_relocated_address(OP_PUSH_I32, i % 3, i);
    int32_t code_size = current_address();
    ASSERT_EQ(finish_emission(), 0);
    for (int i = 0; i < 1000; i++) {
        // With no constants, data (kind 2) starts right at the end of the code, integer variables
        // (kind 0) 3 bytes later and string variables (kind 1) another 100 bytes later. For i = 4
        // the kind is 1 and the word is 5000 + 3 + 100 + 4 = 5107.
        uint32_t base = (uint32_t)code_size + (i % 3 == 2 ? 0 : 3) + (i % 3 == 1 ? 100 : 0);
        ASSERT_EQ(word_at(i * 5 + 1), base + i) << i;
    }
}

using EmitDeathTest = EmitTest;

TEST_F(EmitDeathTest, InternalErrorsEndTheProcess) {
    // In this style the child process starts the test program anew and runs only this test,
    // instead of continuing from a fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A jump to a label that is never defined cannot be patched. This is treated as an error in
    // the compiler, not in the source, so the process exits with 255 instead of returning -1.
    EXPECT_EXIT(
        {
            int label = new_label();
            emit_jump(OP_JUMP, label);
            finish_emission();
        },
        ::testing::ExitedWithCode(255), "");
    // The code holds a single byte, so a 4-byte address at offset 0 would reach past its end.
    EXPECT_EXIT(
        {
            emit_byte(OP_PUSH_0);
            fix_code_zone_address(0, 5);
        },
        ::testing::ExitedWithCode(255), "");
}

} // namespace
