// Randomized images with a valid header and checksum: raw random bytes and random instruction
// streams with operands aimed at the zone bounds, run for a bounded number of instructions.
// The machine must neither crash nor leave its invariants, and the instruction loop must do
// exactly what single steps of execute_instruction do.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <zlib.h>

#include "tests/run/vm/assembler.h"

namespace {

struct GENERATOR {
    std::mt19937 random;
    uint32_t code_size, data_end, integer_end, string_end;
    std::vector<uint32_t> starts, targets; // instruction starts, jump operand offsets

    uint32_t below(uint32_t n) { return n ? random() % n : 0; }

    // A value an application might push: small numbers, extremes, zone addresses and nearby.
    uint32_t interesting() {
        switch (below(10)) {
        case 0:
            return below(20);
        case 1:
            return (uint32_t) - (int32_t)below(20);
        case 2:
            return 0x80000000u + below(3) - 1;
        case 3:
            return data_end + below(integer_end - data_end + 8) - 4;
        case 4:
            return integer_end + below(string_end - integer_end + 8) - 4;
        case 5:
            return string_end + below(20000);
        case 6:
            return MACHINE_MEMORY_SIZE - below(16);
        case 7:
            return below(code_size + 8);
        case 8:
            return random();
        default:
            return below(300);
        }
    }

    void instruction(ASSEMBLER &a) {
        // Pushes often enough that the other instructions find operands; rarely unknown ones.
        uint8_t op;
        uint32_t pick = below(100);
        if (pick < 50)
            op = (uint8_t)below(5);
        else if (pick < 51)
            op = (uint8_t)(33 + below(223));
        else
            op = (uint8_t)(5 + below(28));
        a.byte(op);
        switch (op) {
        case OP_PUSH_I32:
        case OP_STORE:
        case OP_AND_JUMP:
        case OP_OR_JUMP:
        case OP_JUMP_TRUE:
        case OP_JUMP_FALSE:
        case OP_JUMP:
        case OP_CALL:
            a.u32(op >= OP_AND_JUMP ? below(code_size + 4) : interesting());
            break;
        case OP_CHECK_INDEX:
            a.u32(below(40));
            break;
        case OP_PUSH_I8:
        case OP_CMP_INT:
        case OP_CMP_STR:
            a.byte((uint8_t)random());
            break;
        case OP_PUSH_I16:
            a.u16((uint16_t)random());
            break;
        case OP_CALL_BUILTIN:
            a.u16((uint16_t)below(64));
            break;
        case OP_RETURN:
            for (int i = 0; i < 4; i++) a.u32(below(3) ? interesting() : below(64));
            break;
        default:
            break;
        }
    }

    std::vector<uint8_t> image(bool structured) {
        ASSEMBLER a;
        code_size = 1 + below(structured ? 3000 : 600);
        uint32_t constants = below(200), data = below(200);
        a.integer_size = below(5) ? below(4096) : 0;
        a.string_size = below(5) ? below(4096) : 0;
        data_end = code_size + constants + data;
        integer_end = data_end + a.integer_size;
        string_end = integer_end + a.string_size;
        if (structured) {
            starts.clear();
            targets.clear();
            while (a.code.size() < code_size) {
                starts.push_back(a.here());
                instruction(a);
            }
            // Most jumps land on an instruction; some anywhere, some outside the code.
            for (uint32_t at : targets) {
                uint32_t pick = below(10);
                uint32_t t = pick < 8 ? starts[below((uint32_t)starts.size())]
                                      : (pick == 8 ? below(code_size) : interesting());
                a.patch(at, t);
            }
            a.code.resize(code_size);
        } else {
            for (uint32_t i = 0; i < code_size; i++) a.byte((uint8_t)random());
        }
        // Constants: a few well-formed literals, then random bytes.
        while (a.constants.size() + 12 < constants) a.constant(std::string(below(8), 'k'));
        while (a.constants.size() < constants) a.constants.push_back((uint8_t)random());
        for (uint32_t i = 0; i < data; i++) a.data.push_back((uint8_t)random());
        a.entry =
            structured && below(4) ? starts[below((uint32_t)starts.size())] : below(code_size);
        return a.image();
    }
};

// The string space must still be a chain of whole blocks from base to top, every mark word at
// rest but the first, which a word stored just below the string space may overlap.
void expect_string_space_intact() {
    uint32_t p = machine.string_space_base;
    ASSERT_LE(machine.string_space_top, MACHINE_MEMORY_SIZE);
    while (p < machine.string_space_top) {
        ASSERT_LE(8u, machine.string_space_top - p);
        uint32_t length = load_word(p + 4);
        if (p != machine.string_space_base) {
            ASSERT_EQ(load_word(p), 0u);
        }
        ASSERT_LE(length, machine.string_space_top - p - 8);
        p += 8 + length;
    }
    ASSERT_EQ(p, machine.string_space_top);
}

TEST(RandomImages, RunWithoutCrashing) {
    GENERATOR g;
    g.random.seed(20261222);
    int results[20] = {};
    for (int i = 0; i < 3000; i++) {
        bool structured = i % 4 != 0;
        std::vector<uint8_t> image = g.image(structured);
        std::vector<uint8_t> file = i % 2 ? deflated_file(image, 1) : stored_file(image);
        ASSERT_EQ(load_sync(file), 0) << i;
        int r = run_machine_sync(20000);
        ASSERT_GE(r, -14) << i;
        ASSERT_LE(r, 1) << i;
        results[r + 14]++;
        ASSERT_LE(machine.stack_count, STACK_SIZE);
        ASSERT_LE(machine.call_depth, CALL_STACK_SIZE);
        ASSERT_GE(machine.string_space_top, machine.string_space_base);
        expect_string_space_intact();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "image " << i;
            break;
        }
    }
    release_machine();
    // The generator reaches most outcomes, or it tests little.
    int reached = 0;
    for (int n : results) reached += n > 0;
    EXPECT_GE(reached, 10);
}

// What a run leaves: the result, the registers, both stacks, the machine's bytes up to the
// string space top, and the instruction counts at which the sound ticks ended a countdown.
struct RUN_STATE {
    int result = 0;
    uint64_t count = 0;
    uint32_t pc = 0, start = 0, stack_count = 0, call_depth = 0, top = 0;
    uLong memory = 0;
    std::string stacks;
    std::vector<uint64_t> events;
    bool operator==(const RUN_STATE &) const = default;
};

// A sound tick in countdown form, each countdown of a pseudo-random length.
uint32_t countdown = 1;
std::vector<uint64_t> events;
std::mt19937 countdown_random;
void countdown_event() {
    events.push_back(machine.instruction_count);
    countdown = 1 + countdown_random() % 40;
}
void countdown_tick() {
    if (--countdown == 0) countdown_event();
}

RUN_STATE run_state(int result) {
    RUN_STATE s;
    s.result = result;
    s.count = machine.instruction_count;
    s.pc = machine.pc;
    s.start = machine.instruction_start;
    s.stack_count = machine.stack_count;
    s.call_depth = machine.call_depth;
    s.top = machine.string_space_top;
    s.memory =
        adler32(1, machine.memory, uInt(std::min(machine.string_space_top, MACHINE_MEMORY_SIZE)));
    s.stacks.assign(reinterpret_cast<const char *>(machine.stack),
                    sizeof(STACK_ENTRY) * std::min(machine.stack_count, STACK_SIZE));
    s.stacks.append(reinterpret_cast<const char *>(machine.call_stack),
                    4 * std::min(machine.call_depth, CALL_STACK_SIZE));
    s.events = events;
    return s;
}

// Random images run by the instruction loop in pieces of random lengths (with the sound tick
// as a plain call and in countdown form) and by single steps, counted and ticked by hand.
TEST(RandomImages, LoopDoesWhatSingleStepsDo) {
    GENERATOR g;
    g.random.seed(20261225);
    MACHINE_HOOKS saved = machine_hooks;
    const uint64_t LIMIT = 5000;
    for (int i = 0; i < 1500; i++) {
        bool structured = i % 4 != 0, countdown_form = i % 2 != 0;
        std::vector<uint8_t> file = stored_file(g.image(structured));
        machine_hooks.sound_tick = countdown_tick;
        machine_hooks.countdown_tick = countdown_form ? countdown_tick : nullptr;
        machine_hooks.tick_countdown = &countdown;
        machine_hooks.tick_event = countdown_event;

        ASSERT_EQ(load_sync(file), 0) << i;
        machine.sleep_counter = 0; // `sleep` keeps it across loads
        events.clear();
        countdown = 1;
        countdown_random.seed(uint32_t(i));
        int r = 0;
        while (machine.instruction_count < LIMIT && (r = execute_instruction()) == 0) {
            machine.instruction_count++;
            countdown_tick();
        }
        RUN_STATE stepped = run_state(r);

        ASSERT_EQ(load_sync(file), 0) << i;
        machine.sleep_counter = 0; // `sleep` keeps it across loads
        events.clear();
        countdown = 1;
        countdown_random.seed(uint32_t(i));
        r = 0;
        while (machine.instruction_count < LIMIT && r == 0) {
            uint64_t piece = 1 + g.below(i % 3 ? 700 : 3);
            r = run_machine_sync(std::min(piece, LIMIT - machine.instruction_count));
        }
        RUN_STATE looped = run_state(r);
        ASSERT_TRUE(looped == stepped)
            << "image " << i << ": result " << looped.result << " / " << stepped.result
            << ", count " << looped.count << " / " << stepped.count << ", pc " << looped.pc << " / "
            << stepped.pc << ", start " << looped.start << " / " << stepped.start << ", stack "
            << looped.stack_count << " / " << stepped.stack_count << ", depth " << looped.call_depth
            << " / " << stepped.call_depth << ", memory " << (looped.memory == stepped.memory)
            << ", stacks " << (looped.stacks == stepped.stacks) << ", events "
            << (looped.events == stepped.events);
    }
    machine_hooks = saved;
    release_machine();
}

} // namespace
