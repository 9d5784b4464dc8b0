// Randomized images with a valid header and checksum: raw random bytes and random instruction
// streams with operands aimed at the zone bounds, run for a bounded number of instructions.
// The machine must neither crash nor leave its invariants, and the instruction loop must do
// exactly what single steps of execute_instruction do.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "console/run/compiler/compiler.h"
#include "tests/run/vm/assembler.h"

namespace {

struct GENERATOR {
    std::mt19937 random;
    uint32_t code_size, data_end, integer_end, string_end;
    std::vector<uint32_t> starts, targets; // instruction starts, jump operand offsets
    bool grouped = false;                  // structured images mostly of group shapes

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

    // A constant push in one of its five forms (the shortest ones only where the value fits).
    void push(ASSEMBLER &a, uint32_t k) {
        int32_t v = (int32_t)k;
        uint32_t form = below(4);
        if (form == 0 && (k == 0 || k == 1))
            a.byte(k ? OP_PUSH_1 : OP_PUSH_0);
        else if (form == 1 && v >= -128 && v < 128)
            a.byte(OP_PUSH_I8), a.byte((uint8_t)v);
        else if (form == 2 && v >= -32768 && v < 32768)
            a.byte(OP_PUSH_I16), a.u16((uint16_t)v);
        else
            a.byte(OP_PUSH_I32), a.u32(k);
    }
    uint32_t address() {
        return below(4) && string_end > data_end ? data_end + below(string_end - data_end)
                                                 : interesting();
    }
    uint32_t value() { return below(3) ? below(5) - 2 : interesting(); }
    uint32_t target() {
        return below(8) && !starts.empty() ? starts[below((uint32_t)starts.size())]
                                           : below(code_size + 4);
    }

    // The shapes the compiler emits most, which the loop runs as groups, with operands that pass
    // and fail their checks (addresses about the zone bounds, divisors 0 and -1, stack limits).
    void group(ASSEMBLER &a) {
        uint8_t jumps[2] = {OP_JUMP_TRUE, OP_JUMP_FALSE};
        uint8_t arithmetic[6] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_AND};
        uint32_t shape = below(14);
        if (shape <= 1 || shape == 7 || shape == 10) a.byte(OP_PUSH_I32), a.u32(address());
        if (shape <= 1 || shape == 7 || shape == 9 || shape == 10) {
            if (shape == 9) push(a, value()), a.byte(OP_PUSH_I32), a.u32(address());
            a.byte(OP_LOAD);
        }
        switch (shape) {
        case 1:
        case 2:
            push(a, value());
            [[fallthrough]];
        case 3:
            a.byte(OP_CMP_INT), a.byte((uint8_t)(below(4) ? below(8) : random()));
            a.byte(jumps[below(2)]), a.u32(target());
            break;
        case 4:
            push(a, value());
            a.byte(OP_CMP_INT), a.byte((uint8_t)below(8));
            break;
        case 5:
            a.byte(OP_PUSH_I32), a.u32(address());
            push(a, value());
            a.byte(below(2) ? OP_ADD_IND : OP_SUB_IND);
            if (below(2)) a.byte(OP_JUMP), a.u32(target());
            break;
        case 6:
            push(a, value());
            a.byte(arithmetic[below(6)]);
            break;
        case 7:
            a.byte(arithmetic[below(3)]);
            break;
        case 8:
            a.byte(OP_CHECK_INDEX), a.u32(below(40));
            a.byte(OP_INDEX);
            if (below(2)) a.byte(OP_LOAD);
            break;
        case 10:
            a.byte(OP_PUSH_I32), a.u32(address()), a.byte(OP_LOAD);
            break;
        case 12:
        case 13:
            // Operands for the groups that take them from the stack.
            for (uint32_t n = 1 + below(3); n > 0; n--) push(a, value());
            break;
        case 11:
            // Pushes that fill the stack up to its end, where a group's pushes must fail.
            for (uint32_t n = below(130); n > 0; n--) push(a, value());
            break;
        default:
            break;
        }
    }

    void instruction(ASSEMBLER &a) {
        if (grouped && below(8)) {
            group(a);
            return;
        }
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

// The image run by single steps, counted and ticked by hand, then by the instruction loop in
// pieces of random lengths (most up to most_piece instructions), each time from a fresh load
// with the same pseudo-random countdowns; both give the same state.
void expect_loop_does_what_single_steps_do(const std::vector<uint8_t> &file, bool countdown_form,
                                           uint32_t seed, uint64_t limit, uint32_t most_piece,
                                           const std::string &name) {
    machine_hooks.sound_tick = countdown_tick;
    machine_hooks.countdown_tick = countdown_form ? countdown_tick : nullptr;
    machine_hooks.tick_countdown = &countdown;
    machine_hooks.tick_event = countdown_event;
    std::mt19937 pieces(seed);
    RUN_STATE state[2];
    for (int looped = 0; looped < 2; looped++) {
        ASSERT_EQ(load_sync(file), 0) << name;
        machine.sleep_counter = 0; // `sleep` keeps it across loads
        events.clear();
        countdown = 1;
        countdown_random.seed(seed);
        int r = 0;
        if (!looped) {
            while (machine.instruction_count < limit && (r = execute_instruction()) == 0) {
                machine.instruction_count++;
                countdown_tick();
            }
        } else {
            while (machine.instruction_count < limit && r == 0) {
                uint64_t piece = 1 + pieces() % most_piece;
                r = run_machine_sync(std::min(piece, limit - machine.instruction_count));
            }
        }
        state[looped] = run_state(r);
    }
    const RUN_STATE &stepped = state[0], &looped = state[1];
    EXPECT_TRUE(looped == stepped)
        << name << ": result " << looped.result << " / " << stepped.result << ", count "
        << looped.count << " / " << stepped.count << ", pc " << looped.pc << " / " << stepped.pc
        << ", start " << looped.start << " / " << stepped.start << ", stack " << looped.stack_count
        << " / " << stepped.stack_count << ", depth " << looped.call_depth << " / "
        << stepped.call_depth << ", memory " << (looped.memory == stepped.memory) << ", stacks "
        << (looped.stacks == stepped.stacks) << ", events " << (looped.events == stepped.events);
}

// Random images run by the instruction loop in pieces of random lengths (with the sound tick
// as a plain call and in countdown form) and by single steps. A third of the structured ones
// are made mostly of the shapes the loop runs as groups.
TEST(RandomImages, LoopDoesWhatSingleStepsDo) {
    GENERATOR g;
    g.random.seed(20261225);
    MACHINE_HOOKS saved = machine_hooks;
    for (int i = 0; i < 1500; i++) {
        bool structured = i % 4 != 0;
        g.grouped = i % 3 == 0;
        std::vector<uint8_t> file = stored_file(g.image(structured));
        expect_loop_does_what_single_steps_do(file, i % 2 != 0, uint32_t(i), 5000, i % 3 ? 700 : 3,
                                              "image " + std::to_string(i));
        if (HasFailure()) break;
    }
    machine_hooks = saved;
    release_machine();
}

// Each shape the loop runs as a group, after 0 to 3 and 124 to 128 stack entries, with
// operands that pass and that fail its checks: the group's pushes may overflow the stack and
// its pops find too few entries exactly where single steps fail.
TEST(RandomImages, GroupsAtTheStackEnds) {
    std::vector<std::pair<const char *, std::function<void(ASSEMBLER &, int)>>> shapes = {
        {"value", [](ASSEMBLER &a, int) { a.load(ZONE_INTEGER, 4); }},
        {"value of a string variable", [](ASSEMBLER &a, int) { a.load(ZONE_STRING, 0); }},
        {"value compared, jump",
         [](ASSEMBLER &a, int v) {
             int l = a.label();
             a.load(ZONE_INTEGER, 4).push_i8(3).cmp_int(CMP_LESS | CMP_EQUAL);
             a.jump(v % 2 ? OP_JUMP_TRUE : OP_JUMP_FALSE, l).op(OP_PUSH_1).bind(l);
         }},
        {"compare with a constant, jump",
         [](ASSEMBLER &a, int v) {
             int l = a.label();
             a.push_i16(2).cmp_int(CMP_GREATER).jump(v % 2 ? OP_JUMP_FALSE : OP_JUMP_TRUE, l);
             a.op(OP_PUSH_0).bind(l);
         }},
        {"compare, jump",
         [](ASSEMBLER &a, int) {
             int l = a.label();
             a.cmp_int(CMP_EQUAL).jump(OP_JUMP_TRUE, l).op(OP_PUSH_0).bind(l);
         }},
        {"compare with a constant", [](ASSEMBLER &a, int) { a.op(OP_PUSH_1).cmp_int(CMP_EQUAL); }},
        {"add to a variable",
         [](ASSEMBLER &a, int v) {
             a.push_address(ZONE_INTEGER, 4).push_i8(-5).op(v % 2 ? OP_ADD_IND : OP_SUB_IND);
         }},
        {"add a constant", [](ASSEMBLER &a, int) { a.push(-7).op(OP_SUB); }},
        {"multiply by a constant", [](ASSEMBLER &a, int) { a.push_i8(9).op(OP_MUL); }},
        {"divide by a constant", [](ASSEMBLER &a, int v) { a.push_i8(v % 2 ? -3 : 0).op(OP_DIV); }},
        {"remainder by a constant",
         [](ASSEMBLER &a, int v) { a.push_i8(v % 2 ? 7 : -1).op(OP_MOD); }},
        {"and a constant", [](ASSEMBLER &a, int) { a.push_i16(255).op(OP_AND); }},
        {"add a variable", [](ASSEMBLER &a, int) { a.load(ZONE_INTEGER, 4).op(OP_ADD); }},
        {"subtract a variable", [](ASSEMBLER &a, int) { a.load(ZONE_INTEGER, 4).op(OP_SUB); }},
        {"multiply by a variable", [](ASSEMBLER &a, int) { a.load(ZONE_INTEGER, 4).op(OP_MUL); }},
        {"checked element",
         [](ASSEMBLER &a, int v) {
             a.push_address(ZONE_INTEGER, 0).push_i8((int8_t)(v % 4 + 3));
             a.check_index(5).op(OP_INDEX);
         }},
        {"checked element's value",
         [](ASSEMBLER &a, int v) {
             a.push_address(ZONE_INTEGER, v == 1 ? 60 : 0).push_i8((int8_t)(v % 4 + 3));
             a.check_index(5).op(OP_INDEX).op(OP_LOAD);
         }},
        {"element of a variable index",
         [](ASSEMBLER &a, int v) {
             // The index variable holds 21 (set before): past the maximum for v 0 and 1.
             a.push_address(ZONE_INTEGER, v == 3 ? 4 : 0).push_address(ZONE_INTEGER, 4);
             a.op(OP_LOAD).check_index(v < 2 ? 20 : 30).op(OP_INDEX).op(OP_LOAD);
         }},
        {"add to a variable, jump",
         [](ASSEMBLER &a, int v) {
             int l = a.label();
             a.push_address(ZONE_INTEGER, 4).push_i8(7).op(v % 2 ? OP_ADD_IND : OP_SUB_IND);
             a.jump(OP_JUMP, l).op(OP_PUSH_1).bind(l);
         }},
        {"store, jump",
         [](ASSEMBLER &a, int v) {
             int l = a.label();
             a.push_address(v % 2 ? ZONE_STRING : ZONE_CODE, 4).push_i8(7).op(OP_STORE_IND);
             a.jump(OP_JUMP, l).op(OP_PUSH_1).bind(l);
         }},
        {"checked element on the stack", [](ASSEMBLER &a, int) { a.check_index(1).op(OP_INDEX); }},
        {"constant and value", [](ASSEMBLER &a, int) { a.push(4).load(ZONE_STRING, 4); }},
        {"two values", [](ASSEMBLER &a, int) { a.load(ZONE_INTEGER, 8).load(ZONE_STRING, 8); }},
    };
    MACHINE_HOOKS saved = machine_hooks;
    int n = 0;
    for (auto &[name, emit] : shapes)
        for (int depth : {0, 1, 2, 3, 124, 125, 126, 127, 128})
            for (int variant = 0; variant < 4; variant++) {
                ASSEMBLER a;
                a.push(21).store(ZONE_INTEGER, 4);
                for (int i = 0; i < depth; i++) a.push_i8((int8_t)(i % 5 - 1));
                if (variant >= 2) {
                    // A jump to the shape: it starts a group whatever comes before it.
                    int l = a.label();
                    a.jump(OP_JUMP, l).bind(l);
                }
                emit(a, variant);
                a.ret();
                expect_loop_does_what_single_steps_do(
                    // Groups run whole with the countdown and long pieces (variants 1 and 3);
                    // short pieces and a tick call per instruction run them as single steps.
                    stored_file(a.image()), variant != 2, uint32_t(n++), 1000,
                    variant == 0 ? 3 : 1000, std::string(name) + " after " + std::to_string(depth));
            }
    machine_hooks = saved;
    release_machine();
}

// Compiled programs of the shapes applications have (loops over arrays with checked indexes,
// calls, string building, every comparison, compound assignments, division by variables),
// some of which end in a run-time error, run both ways in pieces and with sound events that
// fall anywhere inside the loop's groups.
TEST(CompiledPrograms, LoopDoesWhatSingleStepsDo) {
    const char *sources[] = {
        "var a[40], i, j, s;\nproc main() {\n  for (i = 0; i < 40; i++) a[i] = i * 7 % 13;\n"
        "  for (j = 0; j < 30; j++)\n    for (i = 0; i < 40; i++) {\n"
        "      if (a[i] > 6) s += a[i]; else s -= i;\n      if (a[i] == 3 || a[i] != 5) s++;\n"
        "      if (i >= j && i <= 20) s = s * 3 % 1000003;\n      if (i < j) s--;\n"
        "      a[i] = (a[i] + s / 7) & 255;\n    }\n  i = 40;\n  a[i] = 1;\n  i++;\n"
        "  a[i] = 1;\n}\n",
        "func f(n) { return n * 2 + 1; }\nfunc g(a, b) { return (a - b) % 97; }\n"
        "proc main() {\n  var i, s, d;\n  while (i < 3000) {\n    s = g(s, f(i));\n"
        "    i = i + 1;\n  }\n  d = s - s;\n  s = s / d;\n}\n",
        "proc main() {\n  var i, n$, r$;\n  n$ = \"abcdefghij\";\n"
        "  for (i = 0; i < 5000; i++) {\n    r$ = mid$(n$, i % 10 + 1, 1) + r$;\n"
        "    if (len(r$) > 50) r$ = mid$(r$, 2, 40);\n    if (r$ < n$) i += 0;\n"
        "    n$ = n$ + r$;\n    if (len(n$) > 7000) n$ = mid$(n$, 3, 10);\n  }\n}\n",
        "var flag[3000];\nproc main() {\n  var i, j, c;\n  i = 2;\n  while (i <= 3000) {\n"
        "    if (flag[i] == 0) {\n      c++;\n      j = i + i;\n"
        "      while (j <= 3000) { flag[j] = 1; j += i; }\n    }\n    i++;\n  }\n}\n",
    };
    MACHINE_HOOKS saved = machine_hooks;
    char folder[] = "/tmp/compiled-programs-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/program.txt";
    int n = 0;
    for (const char *source : sources) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(source, f);
        fclose(f);
        uint8_t *image = nullptr;
        int size = 0;
        ASSERT_EQ(compile_to_image(path.c_str(), &image, &size), 0) << source;
        std::vector<uint8_t> file = stored_file(std::vector<uint8_t>(image, image + size));
        free(image);
        for (uint32_t seed = 0; seed < 12; seed++)
            expect_loop_does_what_single_steps_do(
                file, seed % 2 != 0, seed, 400000, seed % 3 ? 5000 : 7,
                "program " + std::to_string(n) + " seed " + std::to_string(seed));
        n++;
    }
    unlink(path.c_str());
    rmdir(folder);
    machine_hooks = saved;
    release_machine();
}

} // namespace
