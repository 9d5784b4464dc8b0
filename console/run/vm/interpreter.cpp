// The instruction loop: execute_instruction runs one P-code instruction with its checks (step),
// and run_instructions runs the threaded loop that does the same with the machine registers in
// locals, the sound tick and the pacing of 250 instructions per ms.
#include <bit>
#include <cstring>

#include "console/run/vm/internal.h"

static_assert(std::endian::native == std::endian::little, "operands are read as host words");

#define VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Longest instruction: RETURN, opcode and 16 operand bytes.
constexpr uint32_t LONGEST_INSTRUCTION = 17;

static inline uint32_t operand32(const uint8_t *p) {
    return load_le32(p);
}
static inline uint16_t operand16(const uint8_t *p) {
    return load_le16(p);
}

#define NEEDS(n)                                                                                   \
    do {                                                                                           \
        if (VM_UNLIKELY(count < (n))) return RUN_STACK_EMPTY;                                      \
    } while (0)

#define PUSH(v)                                                                                    \
    do {                                                                                           \
        if (VM_UNLIKELY(count >= STACK_SIZE)) return RUN_EXPRESSION_TOO_COMPLEX;                   \
        m.stack[count].value = (uint32_t)(v);                                                      \
        m.stack[count].heap = 0;                                                                   \
        m.stack_count = count + 1;                                                                 \
    } while (0)

// a b -- r on the two top entries. Integer results always get heap flag 0: compiled code
// never applies arithmetic to a flagged string, but a crafted image can, and the collector must
// not take the result for a string reference.
#define BINARY(expr)                                                                               \
    do {                                                                                           \
        NEEDS(2);                                                                                  \
        uint32_t a = m.stack[count - 2].value, b = m.stack[count - 1].value;                       \
        m.stack[count - 2].value = (uint32_t)(expr);                                               \
        m.stack[count - 2].heap = 0;                                                               \
        m.stack_count = count - 1;                                                                 \
        m.pc = pc + 1;                                                                             \
        return 0;                                                                                  \
    } while (0)

#define CODE_TARGET(t)                                                                             \
    do {                                                                                           \
        m.pc = (t);                                                                                \
        if (VM_UNLIKELY(m.pc >= m.data_end)) return RUN_OUTSIDE_CODE;                              \
    } while (0)

static inline bool variable_address_ok(const MACHINE &m, uint32_t a) {
    return a >= m.data_end && a < m.string_variable_end;
}

// Relation bit of a against b: CMP_LESS, CMP_EQUAL or CMP_GREATER.
static inline uint32_t relation(int32_t a, int32_t b) {
    return a < b ? CMP_LESS : (a == b ? CMP_EQUAL : CMP_GREATER);
}

static int compare_strings(MACHINE &m, uint32_t pc, uint32_t count) {
    uint8_t mask = m.memory[pc + 1];
    NEEDS(2);
    uint32_t s = m.stack[count - 2].value, t = m.stack[count - 1].value, ls, lt;
    if (check_string(s, &ls) || check_string(t, &lt)) return RUN_OUTSIDE_VAR;
    uint32_t shorter = ls < lt ? ls : lt;
    int c = shorter ? memcmp(string_bytes(s), string_bytes(t), shorter) : 0;
    uint32_t rel;
    if (c != 0)
        rel = c < 0 ? CMP_LESS : CMP_GREATER;
    else
        rel = ls < lt ? CMP_LESS : (ls == lt ? CMP_EQUAL : CMP_GREATER);
    m.stack[count - 2].value = (rel & mask) != 0;
    m.stack[count - 2].heap = 0;
    m.stack_count = count - 1;
    m.pc = pc + 2;
    return 0;
}

static int concatenate(MACHINE &m, uint32_t pc, uint32_t count) {
    NEEDS(2);
    m.pc = pc + 1;
    STACK_ENTRY &se = m.stack[count - 2], &te = m.stack[count - 1];
    uint32_t ls, lt;
    if (check_string(se.value, &ls) || check_string(te.value, &lt)) return RUN_OUTSIDE_VAR;
    if (lt == 0) {
        // u is s (or empty when both are): s's entry stays as it is.
        if (ls == 0) se = {0, 0};
        m.stack_count = count - 1;
        return 0;
    }
    if (ls == 0) {
        se = te;
        m.stack_count = count - 1;
        return 0;
    }
    uint32_t total = ls + lt;
    if (total > MAX_STRING_LENGTH) return RUN_STRING_TOO_LONG;
    uint32_t u = alloc_string(total);
    if (u == 0) return RUN_OUT_OF_STRING_SPACE;
    // The collector may have moved both operands. A reference below the top may name a length
    // that reaches past it, into the new block: the copies may overlap their destination.
    uint8_t *out = m.memory + u + 4;
    memmove(out, string_bytes(se.value), ls);
    memmove(out + ls, string_bytes(te.value), lt);
    se = {u, 1};
    m.stack_count = count - 1;
    return 0;
}

static int return_from_routine(MACHINE &m, uint32_t pc, uint32_t count) {
    const uint8_t *o = m.memory + pc + 1;
    uint32_t ia = operand32(o), in = operand32(o + 4), sa = operand32(o + 8),
             sn = operand32(o + 12);
    uint32_t ive = m.integer_variable_end, sve = m.string_variable_end;
    if (!(m.data_end <= ia && ia <= ive && in <= sve && (uint64_t)ia + in <= ive))
        return RUN_RET_OUTSIDE;
    memset(m.memory + ia, 0, in);
    if (!(ive <= sa && sa <= sve && sn <= sve && (uint64_t)sa + sn <= sve)) return RUN_RET_OUTSIDE;
    memset(m.memory + sa, 0, sn);
    if (m.call_depth <= 1) {
        m.call_depth = 0;
        return count == 0 ? RUN_ENDED : RUN_ASTACK_CORRUPT;
    }
    m.call_depth--;
    CODE_TARGET(m.call_stack[m.call_depth]);
    return 0;
}

static inline __attribute__((always_inline)) int step() {
    MACHINE &m = machine;
    uint32_t pc = m.pc;
    m.instruction_start = pc;
    if (VM_UNLIKELY(pc > MACHINE_MEMORY_SIZE - LONGEST_INSTRUCTION)) {
        // Execution ran to the end of memory: an instruction that does not lie wholly inside
        // it cannot be read, which counts as leaving the code range.
        if (pc >= MACHINE_MEMORY_SIZE) return RUN_OUTSIDE_CODE;
        uint8_t op = m.memory[pc];
        if (op < OPCODE_COUNT && OPCODE_TABLE[op].operand_bytes > MACHINE_MEMORY_SIZE - 1 - pc)
            return RUN_OUTSIDE_CODE;
    }
    const uint8_t *code = m.memory + pc;
    uint32_t count = m.stack_count;
    switch (code[0]) {
    case OP_PUSH_I32:
        PUSH(operand32(code + 1));
        m.pc = pc + 5;
        return 0;
    case OP_PUSH_0:
        PUSH(0);
        m.pc = pc + 1;
        return 0;
    case OP_PUSH_1:
        PUSH(1);
        m.pc = pc + 1;
        return 0;
    case OP_PUSH_I8:
        PUSH((int32_t)(int8_t)code[1]);
        m.pc = pc + 2;
        return 0;
    case OP_PUSH_I16:
        PUSH((int32_t)(int16_t)operand16(code + 1));
        m.pc = pc + 3;
        return 0;
    case OP_STORE: {
        uint32_t a = operand32(code + 1);
        if (!variable_address_ok(m, a)) return RUN_OUTSIDE_VAR;
        NEEDS(1);
        store_word(a, m.stack[count - 1].value);
        m.stack_count = count - 1;
        m.pc = pc + 5;
        return 0;
    }
    case OP_LOAD: {
        NEEDS(1);
        STACK_ENTRY &e = m.stack[count - 1];
        uint32_t a = e.value;
        if (!variable_address_ok(m, a)) return RUN_OUTSIDE_VAR;
        e.value = load_word(a);
        e.heap = a >= m.integer_variable_end;
        m.pc = pc + 1;
        return 0;
    }
    case OP_STORE_IND:
    case OP_ADD_IND:
    case OP_SUB_IND: {
        NEEDS(2);
        uint32_t a = m.stack[count - 2].value, v = m.stack[count - 1].value;
        if (!variable_address_ok(m, a)) return RUN_OUTSIDE_VAR;
        if (code[0] == OP_ADD_IND)
            v = load_word(a) + v;
        else if (code[0] == OP_SUB_IND)
            v = load_word(a) - v;
        store_word(a, v);
        m.stack_count = count - 2;
        m.pc = pc + 1;
        return 0;
    }
    case OP_CHECK_INDEX:
        NEEDS(1);
        if (m.stack[count - 1].value > operand32(code + 1)) return RUN_INDEX_OUT_OF_RANGE;
        m.pc = pc + 5;
        return 0;
    case OP_INDEX: {
        NEEDS(2);
        uint32_t base = m.stack[count - 2].value;
        uint32_t element = base + 4 * m.stack[count - 1].value;
        if (!variable_address_ok(m, base) || !variable_address_ok(m, element))
            return RUN_OUTSIDE_VAR;
        m.stack[count - 2].value = element;
        m.stack[count - 2].heap = 0;
        m.stack_count = count - 1;
        m.pc = pc + 1;
        return 0;
    }
    case OP_ADD:
        BINARY(a + b);
    case OP_SUB:
        BINARY(a - b);
    case OP_MUL:
        BINARY(a * b);
    case OP_DIV:
    case OP_MOD: {
        NEEDS(2);
        int32_t a = (int32_t)m.stack[count - 2].value, b = (int32_t)m.stack[count - 1].value;
        if (b == 0) return RUN_DIVISION_BY_ZERO;
        int32_t r;
        if (VM_UNLIKELY(b == -1)) {
            // The most negative integer divided by -1 overflows (the processor traps). The
            // quotient wraps like NEG, giving the most negative integer again, and the remainder
            // is 0, so a = (a / b) * b + a % b still holds in 32-bit arithmetic.
            r = code[0] == OP_DIV ? (int32_t)(0u - (uint32_t)a) : 0;
        } else {
            r = code[0] == OP_DIV ? a / b : a % b;
        }
        m.stack[count - 2].value = (uint32_t)r;
        m.stack[count - 2].heap = 0;
        m.stack_count = count - 1;
        m.pc = pc + 1;
        return 0;
    }
    case OP_AND:
        BINARY(a & b);
    case OP_OR:
        BINARY(a | b);
    case OP_NOT:
        NEEDS(1);
        m.stack[count - 1].value = m.stack[count - 1].value == 0;
        m.stack[count - 1].heap = 0;
        m.pc = pc + 1;
        return 0;
    case OP_NEG:
        NEEDS(1);
        m.stack[count - 1].value = 0u - m.stack[count - 1].value;
        m.stack[count - 1].heap = 0;
        m.pc = pc + 1;
        return 0;
    case OP_CMP_INT: {
        uint8_t mask = code[1];
        NEEDS(2);
        uint32_t rel =
            relation((int32_t)m.stack[count - 2].value, (int32_t)m.stack[count - 1].value);
        m.stack[count - 2].value = (rel & mask) != 0;
        m.stack[count - 2].heap = 0;
        m.stack_count = count - 1;
        m.pc = pc + 2;
        return 0;
    }
    case OP_CMP_STR:
        return compare_strings(m, pc, count);
    case OP_CONCAT:
        return concatenate(m, pc, count);
    case OP_CALL_BUILTIN: {
        uint16_t number = operand16(code + 1);
        m.pc = pc + 3;
        if (number >= BUILTIN_COUNT || !builtin_dispatch.routine[number]) return RUN_UNKNOWN_PCODE;
        return builtin_dispatch.routine[number]();
    }
    case OP_AND_JUMP:
        NEEDS(1);
        if (m.stack[count - 1].value == 0) {
            CODE_TARGET(operand32(code + 1));
        } else {
            m.stack_count = count - 1;
            m.pc = pc + 5;
        }
        return 0;
    case OP_OR_JUMP:
        NEEDS(1);
        if (m.stack[count - 1].value != 0) {
            m.stack[count - 1] = {1, 0};
            CODE_TARGET(operand32(code + 1));
        } else {
            m.stack_count = count - 1;
            m.pc = pc + 5;
        }
        return 0;
    case OP_JUMP_TRUE:
    case OP_JUMP_FALSE: {
        NEEDS(1);
        bool truth = m.stack[count - 1].value != 0;
        m.stack_count = count - 1;
        if (truth == (code[0] == OP_JUMP_TRUE))
            CODE_TARGET(operand32(code + 1));
        else
            m.pc = pc + 5;
        return 0;
    }
    case OP_JUMP:
        CODE_TARGET(operand32(code + 1));
        return 0;
    case OP_CALL:
        if (m.call_depth >= CALL_STACK_SIZE) return RUN_CALLSTACK_FULL;
        m.call_stack[m.call_depth++] = pc + 5;
        CODE_TARGET(operand32(code + 1));
        return 0;
    case OP_RETURN:
        return return_from_routine(m, pc, count);
    case OP_NO_RETURN:
        return RUN_MISSING_RETURN;
    default:
        return RUN_UNKNOWN_PCODE;
    }
}

int execute_instruction() {
    int r = step();
    return r == RUN_REPEAT_IDLE ? 0 : r;
}

// One instruction as the loop runs it: executed, counted, its sound tick. An idle repeat is
// executed again at the next step, which by its contract changes nothing anyone sees.
int step_instruction() {
    int r = step();
    if (r != 0 && r != RUN_REPEAT_IDLE) return r;
    machine.instruction_count++;
    if (machine_hooks.sound_tick) {
        if (machine_hooks.countdown_tick == machine_hooks.sound_tick) {
            if (--*machine_hooks.tick_countdown == 0) machine_hooks.tick_event();
        } else {
            machine_hooks.sound_tick();
        }
    }
    return 0;
}

int run_machine_steps(uint64_t max_instructions) {
    return run_instructions(max_instructions, false);
}

constexpr uint64_t PACING_PERIOD = INSTRUCTIONS_PER_MS; // instructions between clock reads
constexpr uint64_t EPOCH_INSTRUCTIONS = 3000000000u;    // epoch restart

// Paced: instruction n of the epoch is due at t0 + n * NS_PER_INSTRUCTION. The clock is read once
// per machine millisecond; the thread sleeps (precisely, on the monotonic clock) only when it is at
// least PACING_SLEEP_THRESHOLD_NS ahead, and catches up without sleeping when it is behind. It is
// then never more than that and a millisecond ahead. Idle repetitions (RUN_REPEAT_IDLE) change
// nothing that anyone sees, so they are counted without sleeping and the thread sleeps at most
// once, at their end: a machine waiting for its next frame wakes once, when the frame is due.
struct PACER {
    uint64_t t0, n, until_check;
};

static void start_epoch(PACER &p, uint64_t now) {
    p.t0 = now;
    p.n = 0;
    machine.pace_origin_ns = now;
    machine.pace_base_count = machine.instruction_count;
}

static void end_idle(PACER &p, bool on_time) {
    uint64_t now = host_clock_ns(), due = p.t0 + p.n * NS_PER_INSTRUCTION;
    if (on_time ? due > now : due >= now + PACING_SLEEP_THRESHOLD_NS) host_sleep_ns(due - now);
}

uint64_t paced_count_at(uint64_t ns) {
    const MACHINE &m = machine;
    if (!m.paced) return 0;
    uint64_t at = m.load_time_ns + ns;
    if (at <= m.pace_origin_ns) return m.pace_base_count;
    return m.pace_base_count +
           (at - m.pace_origin_ns + NS_PER_INSTRUCTION - 1) / NS_PER_INSTRUCTION;
}

// The pacing step once its clock read is due (every PACING_PERIOD instructions).
static void pace_check(PACER &p) {
    p.until_check = PACING_PERIOD;
    uint64_t now = host_clock_ns();
    if (p.n > EPOCH_INSTRUCTIONS) start_epoch(p, now);
    uint64_t due = p.t0 + p.n * NS_PER_INSTRUCTION;
    if (due >= now + PACING_SLEEP_THRESHOLD_NS) host_sleep_ns(due - now);
}

// The instruction loop. The machine's registers (pc, stack count, instruction count, the sound
// countdown) live in locals and are stored back before anything else can look at them: a
// built-in, a sound event, the pacing, the string helpers, the end of the loop. Each handler
// ends in its own dispatch (threaded code). The common instructions are done here when their
// checks pass; anything else (a failing check, a rare case) is executed by step() from the
// stored state, so errors, their PC and every side effect are exactly those of step().
template <bool PACED> static int run_loop(uint64_t max_instructions, PACER &p) {
    MACHINE &m = machine;
    uint8_t *const mem = m.memory;
    STACK_ENTRY *const st = m.stack;
    const uint32_t data_end = m.data_end, ive = m.integer_variable_end;
    const uint32_t sve = m.string_variable_end;
    void (*const tick)() = machine_hooks.sound_tick;
    uint32_t *const countdown =
        tick && machine_hooks.countdown_tick == tick ? machine_hooks.tick_countdown : nullptr;
    void (*const event)() = machine_hooks.tick_event;
    const uint32_t LAST_PC = MACHINE_MEMORY_SIZE - LONGEST_INSTRUCTION;

    uint32_t pc = m.pc, count = m.stack_count, start = m.instruction_start;
    uint64_t ic = m.instruction_count;
    const uint64_t limit = max_instructions > UINT64_MAX - ic ? UINT64_MAX : ic + max_instructions;
    // Without a countdown every tick is an event (a call of sound_tick), or there is none.
    uint32_t cd = countdown ? *countdown : tick ? 1 : UINT32_MAX;
    const uint8_t *code = nullptr;
    int r = 0;

    auto save = [&]() {
        m.pc = pc;
        m.stack_count = count;
        m.instruction_count = ic;
        m.instruction_start = start;
        if (countdown) *countdown = cd;
    };
    auto reload = [&]() {
        pc = m.pc;
        count = m.stack_count;
        ic = m.instruction_count;
        if (countdown) cd = *countdown;
    };
    auto sound_event = [&]() {
        m.instruction_count = ic;
        if (countdown) {
            *countdown = 0;
            event();
            cd = *countdown;
        } else {
            if (tick) tick();
            cd = tick ? 1 : UINT32_MAX;
        }
    };

    const void *labels[256];
    for (const void *&l : labels) l = &&slow;
    labels[OP_PUSH_I32] = &&op_push_i32;
    labels[OP_PUSH_0] = &&op_push_0;
    labels[OP_PUSH_1] = &&op_push_1;
    labels[OP_PUSH_I8] = &&op_push_i8;
    labels[OP_PUSH_I16] = &&op_push_i16;
    labels[OP_STORE] = &&op_store;
    labels[OP_LOAD] = &&op_load;
    labels[OP_STORE_IND] = &&op_store_ind;
    labels[OP_ADD_IND] = &&op_add_ind;
    labels[OP_SUB_IND] = &&op_sub_ind;
    labels[OP_CHECK_INDEX] = &&op_check_index;
    labels[OP_INDEX] = &&op_index;
    labels[OP_ADD] = &&op_add;
    labels[OP_SUB] = &&op_sub;
    labels[OP_MUL] = &&op_mul;
    labels[OP_DIV] = &&op_div;
    labels[OP_MOD] = &&op_mod;
    labels[OP_AND] = &&op_and;
    labels[OP_OR] = &&op_or;
    labels[OP_NOT] = &&op_not;
    labels[OP_NEG] = &&op_neg;
    labels[OP_CMP_INT] = &&op_cmp_int;
    labels[OP_CMP_STR] = &&op_cmp_str;
    labels[OP_CONCAT] = &&op_concat;
    labels[OP_CALL_BUILTIN] = &&op_call_builtin;
    labels[OP_AND_JUMP] = &&op_and_jump;
    labels[OP_OR_JUMP] = &&op_or_jump;
    labels[OP_JUMP_TRUE] = &&op_jump_true;
    labels[OP_JUMP_FALSE] = &&op_jump_false;
    labels[OP_JUMP] = &&op_jump;
    labels[OP_CALL] = &&op_call;
    labels[OP_RETURN] = &&op_return;

// Before an instruction: the limit and the stop request, then its handler.
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        if (VM_UNLIKELY(ic >= limit)) goto stopped;                                                \
        if (VM_UNLIKELY(stop_request.load(std::memory_order_relaxed))) goto stopped;               \
        start = pc;                                                                                \
        if (VM_UNLIKELY(pc > LAST_PC)) goto slow;                                                  \
        code = mem + pc;                                                                           \
        goto *labels[code[0]];                                                                     \
    } while (0)
// After an executed instruction: its count, the pacing, its sound tick; then the next one.
#define NEXT()                                                                                     \
    do {                                                                                           \
        ic++;                                                                                      \
        if (PACED) {                                                                               \
            p.n++;                                                                                 \
            if (VM_UNLIKELY(--p.until_check == 0)) {                                               \
                m.instruction_count = ic;                                                          \
                pace_check(p);                                                                     \
            }                                                                                      \
        }                                                                                          \
        if (VM_UNLIKELY(--cd == 0)) sound_event();                                                 \
        DISPATCH();                                                                                \
    } while (0)
#define FAST_NEEDS(n)                                                                              \
    do {                                                                                           \
        if (VM_UNLIKELY(count < (n))) goto slow;                                                   \
    } while (0)
#define FAST_PUSH(v, length)                                                                       \
    do {                                                                                           \
        if (VM_UNLIKELY(count >= STACK_SIZE)) goto slow;                                           \
        st[count] = {(uint32_t)(v), 0};                                                            \
        count++;                                                                                   \
        pc += (length);                                                                            \
        NEXT();                                                                                    \
    } while (0)
#define FAST_BINARY(expr)                                                                          \
    do {                                                                                           \
        FAST_NEEDS(2);                                                                             \
        uint32_t a = st[count - 2].value, b = st[count - 1].value;                                 \
        st[count - 2] = {(uint32_t)(expr), 0};                                                     \
        count--;                                                                                   \
        pc += 1;                                                                                   \
        NEXT();                                                                                    \
    } while (0)
#define FAST_TARGET(t)                                                                             \
    do {                                                                                           \
        uint32_t target = (t);                                                                     \
        if (VM_UNLIKELY(target >= data_end)) goto slow;                                            \
        pc = target;                                                                               \
    } while (0)
#define VARIABLE_OK(a) ((a) >= data_end && (a) < sve)

    DISPATCH();

op_push_i32:
    FAST_PUSH(operand32(code + 1), 5);
op_push_0:
    FAST_PUSH(0, 1);
op_push_1:
    FAST_PUSH(1, 1);
op_push_i8:
    FAST_PUSH((int32_t)(int8_t)code[1], 2);
op_push_i16:
    FAST_PUSH((int32_t)(int16_t)operand16(code + 1), 3);
op_store : {
    // A variable's word lies in memory: the string space follows the variables.
    uint32_t a = operand32(code + 1);
    if (VM_UNLIKELY(!VARIABLE_OK(a) || count < 1)) goto slow;
    count--;
    memcpy(mem + a, &st[count].value, 4);
    pc += 5;
    NEXT();
}
op_load : {
    FAST_NEEDS(1);
    STACK_ENTRY &e = st[count - 1];
    uint32_t a = e.value;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto slow;
    memcpy(&e.value, mem + a, 4);
    e.heap = a >= ive;
    pc += 1;
    NEXT();
}
op_store_ind : {
    FAST_NEEDS(2);
    uint32_t a = st[count - 2].value;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto slow;
    memcpy(mem + a, &st[count - 1].value, 4);
    count -= 2;
    pc += 1;
    NEXT();
}
op_add_ind:
op_sub_ind : {
    FAST_NEEDS(2);
    uint32_t a = st[count - 2].value, v = st[count - 1].value, old;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto slow;
    memcpy(&old, mem + a, 4);
    v = code[0] == OP_ADD_IND ? old + v : old - v;
    memcpy(mem + a, &v, 4);
    count -= 2;
    pc += 1;
    NEXT();
}
op_check_index:
    FAST_NEEDS(1);
    if (VM_UNLIKELY(st[count - 1].value > operand32(code + 1))) goto slow;
    pc += 5;
    NEXT();
op_index : {
    FAST_NEEDS(2);
    uint32_t base = st[count - 2].value;
    uint32_t element = base + 4 * st[count - 1].value;
    if (VM_UNLIKELY(!VARIABLE_OK(base) || !VARIABLE_OK(element))) goto slow;
    st[count - 2] = {element, 0};
    count--;
    pc += 1;
    NEXT();
}
op_add:
    FAST_BINARY(a + b);
op_sub:
    FAST_BINARY(a - b);
op_mul:
    FAST_BINARY(a * b);
op_div:
op_mod : {
    FAST_NEEDS(2);
    int32_t a = (int32_t)st[count - 2].value, b = (int32_t)st[count - 1].value;
    if (VM_UNLIKELY(b == 0 || b == -1)) goto slow;
    st[count - 2] = {(uint32_t)(code[0] == OP_DIV ? a / b : a % b), 0};
    count--;
    pc += 1;
    NEXT();
}
op_and:
    FAST_BINARY(a & b);
op_or:
    FAST_BINARY(a | b);
op_not:
    FAST_NEEDS(1);
    st[count - 1] = {st[count - 1].value == 0, 0};
    pc += 1;
    NEXT();
op_neg:
    FAST_NEEDS(1);
    st[count - 1] = {0u - st[count - 1].value, 0};
    pc += 1;
    NEXT();
op_cmp_int : {
    FAST_NEEDS(2);
    uint32_t rel = relation((int32_t)st[count - 2].value, (int32_t)st[count - 1].value);
    st[count - 2] = {(rel & code[1]) != 0, 0};
    count--;
    pc += 2;
    NEXT();
}
op_cmp_str:
    save();
    r = compare_strings(m, pc, count);
    goto helper_done;
op_concat:
    save();
    r = concatenate(m, pc, count);
    goto helper_done;
op_return:
    save();
    r = return_from_routine(m, pc, count);
    goto helper_done;
op_call_builtin : {
    uint16_t number = operand16(code + 1);
    pc += 3;
    save();
    if (VM_UNLIKELY(number >= BUILTIN_COUNT || !builtin_dispatch.routine[number])) {
        r = RUN_UNKNOWN_PCODE;
        goto failed;
    }
    r = builtin_dispatch.routine[number]();
    goto helper_done;
}
op_and_jump:
    FAST_NEEDS(1);
    if (st[count - 1].value == 0) {
        FAST_TARGET(operand32(code + 1));
    } else {
        count--;
        pc += 5;
    }
    NEXT();
op_or_jump:
    FAST_NEEDS(1);
    if (st[count - 1].value != 0) {
        FAST_TARGET(operand32(code + 1));
        st[count - 1] = {1, 0};
    } else {
        count--;
        pc += 5;
    }
    NEXT();
op_jump_true:
op_jump_false:
    FAST_NEEDS(1);
    if ((st[count - 1].value != 0) == (code[0] == OP_JUMP_TRUE))
        FAST_TARGET(operand32(code + 1));
    else
        pc += 5;
    count--;
    NEXT();
op_jump:
    FAST_TARGET(operand32(code + 1));
    NEXT();
op_call : {
    uint32_t target = operand32(code + 1);
    if (VM_UNLIKELY(m.call_depth >= CALL_STACK_SIZE || target >= data_end)) goto slow;
    m.call_stack[m.call_depth++] = pc + 5;
    pc = target;
    NEXT();
}

slow:
    save();
    r = step();
helper_done:
    // The machine state is stored (by save() and the instruction itself).
    if (VM_UNLIKELY(r != 0)) {
        if (r != RUN_REPEAT_IDLE) goto failed;
        reload();
        goto idle;
    }
    reload();
    NEXT();

idle : {
    // The repeated instruction, then its repetitions up to idle_until, each counted as if
    // executed; the stop request and the limit are looked at as for any other.
    uint64_t until = m.idle_until;
    ic++;
    if (PACED) {
        p.n++;
        if (--p.until_check == 0) {
            m.instruction_count = ic;
            pace_check(p);
        }
    }
    if (--cd == 0) sound_event();
    while (ic < until) {
        if (ic >= limit || stop_request.load(std::memory_order_relaxed)) goto stopped;
        ic++;
        if (PACED) {
            p.n++;
            if (--p.until_check == 0) {
                p.until_check = PACING_PERIOD;
                if (p.n > EPOCH_INSTRUCTIONS) {
                    m.instruction_count = ic;
                    start_epoch(p, host_clock_ns());
                }
            }
        }
        if (--cd == 0) sound_event();
    }
    if (PACED) {
        m.instruction_count = ic;
        end_idle(p, m.idle_on_time);
    }
    DISPATCH();
}

stopped:
    save();
    return 0;
failed:
    // The failing instruction has stored its own state; the counts are the loop's.
    m.instruction_count = ic;
    if (countdown) *countdown = cd;
    return r;
#undef DISPATCH
#undef NEXT
#undef FAST_NEEDS
#undef FAST_PUSH
#undef FAST_BINARY
#undef FAST_TARGET
#undef VARIABLE_OK
}

int run_instructions(uint64_t max_instructions, bool paced) {
    PACER p = {0, 0, PACING_PERIOD};
    if (!paced) return run_loop<false>(max_instructions, p);
    start_epoch(p, host_clock_ns());
    machine.paced = true;
    int r = run_loop<true>(max_instructions, p);
    machine.paced = false;
    return r;
}

int run_machine_sync(uint64_t max_instructions) {
    if (!machine.memory) return RUN_OUTSIDE_CODE;
    machine.virtual_time = true;
    return run_instructions(max_instructions, false);
}
