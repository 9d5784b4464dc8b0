// The instruction loop: execute_instruction runs one P-code instruction with its checks (step),
// and run_instructions runs the code zone translated at the first run (threaded code, frequent
// groups of instructions fused) doing the same, with the machine registers in locals, the
// sound tick, the stop poll, the limit and the pacing of 250 instructions per ms as events.
#include <bit>
#include <cstring>

#include "console/lib/allocation.h"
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

// Clears a routine's locals at its return: most routines have a few, which a few word stores
// clear faster than a call of memset.
static inline void clear_locals(uint8_t *p, uint32_t n) {
    if (n > 64) {
        memset(p, 0, n);
        return;
    }
    const uint64_t zero = 0;
    for (; n >= 8; n -= 8, p += 8) memcpy(p, &zero, 8);
    for (; n > 0; n--) *p++ = 0;
}

static int return_from_routine(MACHINE &m, uint32_t pc, uint32_t count) {
    const uint8_t *o = m.memory + pc + 1;
    uint32_t ia = operand32(o), in = operand32(o + 4), sa = operand32(o + 8),
             sn = operand32(o + 12);
    uint32_t ive = m.integer_variable_end, sve = m.string_variable_end;
    if (!(m.data_end <= ia && ia <= ive && in <= sve && (uint64_t)ia + in <= ive))
        return RUN_RET_OUTSIDE;
    clear_locals(m.memory + ia, in);
    if (!(ive <= sa && sa <= sve && sn <= sve && (uint64_t)sa + sn <= sve)) return RUN_RET_OUTSIDE;
    clear_locals(m.memory + sa, sn);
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

// ---- The translated code zone --------------------------------------------------------------

// One entry per instruction of the code zone, in the order a sweep from address 0 finds them, so
// that the next instruction's entry is the next entry: the instruction decoded, its operands
// inline and every check that depends on the code alone (jump targets on an instruction start
// of the sweep, constant variable addresses, the built-in number, the instruction lying wholly
// in the code zone) done once. Where a group of instructions that programs run often starts,
// `run` is the group's handler: it runs them all when their run-time checks pass and no event
// falls inside the group, else the first one alone (`single`), so that counts, errors and
// their PCs stay those of single steps. Anything not translated (a jump into the middle of an
// instruction, execution outside the code zone) runs through step().
struct THREADED {
    const void *run; // handler of the group that starts here, else of the instruction
    union {
        const THREADED *target; // the jump's (or CALL's, or the group's jump's) target entry
        uint32_t c;             // a group's third operand (an index maximum)
    };
    uint32_t a;     // the instruction's operand: value, address, mask, maximum, number
    uint32_t b;     // a later operand of the group (a pushed value, an address)
    uint32_t pc;    // where the instruction starts
    uint8_t single; // handler of the instruction alone (HANDLER)
    uint8_t mask;   // a group's comparison mask (its jump's sense folded in)
};

enum HANDLER : uint8_t {
    H_SLOW, // step() from the stored state
    H_PUSH,
    H_STORE,
    H_LOAD,
    H_STORE_IND,
    H_ADD_IND,
    H_SUB_IND,
    H_CHECK_INDEX,
    H_INDEX,
    H_ADD,
    H_SUB,
    H_MUL,
    H_DIV,
    H_MOD,
    H_AND,
    H_OR,
    H_NOT,
    H_NEG,
    H_CMP_INT,
    H_CMP_STR,
    H_CONCAT,
    H_CALL_BUILTIN,
    H_AND_JUMP,
    H_OR_JUMP,
    H_JUMP_TRUE,
    H_JUMP_FALSE,
    H_JUMP,
    H_CALL,
    H_RETURN,
    // Groups: constant pushes (PUSH_*), a variable's value (PUSH_I32 address, LOAD).
    H_VALUE,            // push address, LOAD
    H_VALUE_CMPK_JUMP,  // push address, LOAD, push k, CMP_INT, JUMP_TRUE / JUMP_FALSE
    H_CMPK_JUMP,        // push k, CMP_INT, JUMP_TRUE / JUMP_FALSE
    H_CMP_JUMP,         // CMP_INT, JUMP_TRUE / JUMP_FALSE
    H_CMPK,             // push k, CMP_INT
    H_ADD_TO,           // push address, push k, ADD_IND (also SUB_IND: k negated)
    H_ADDK,             // push k, ADD (also SUB: k negated)
    H_MULK,             // push k, MUL
    H_DIVK,             // push k, DIV (k neither 0 nor -1)
    H_MODK,             // push k, MOD (k neither 0 nor -1)
    H_ANDK,             // push k, AND
    H_VALUE_ADD,        // push address, LOAD, ADD
    H_VALUE_SUB,        // push address, LOAD, SUB
    H_VALUE_MUL,        // push address, LOAD, MUL
    H_CHECKED_INDEX,    // CHECK_INDEX, INDEX
    H_PUSH_VALUE,       // push k, push address, LOAD
    H_VALUE_VALUE,      // push address, LOAD, push address, LOAD
    H_ELEMENT_VALUE,    // CHECK_INDEX, INDEX, LOAD
    H_ADD_TO_JUMP,      // push address, push k, ADD_IND (or SUB_IND), JUMP
    H_STORE_IND_JUMP,   // STORE_IND, JUMP
    H_VARIABLE_ELEMENT, // push base, push address, LOAD, CHECK_INDEX, INDEX, LOAD
    HANDLER_COUNT
};

// The instruction at pc decoded: its handler alone, operand and length; H_SLOW for what
// step() runs (an unknown opcode, NO_RETURN, one reaching past the code zone, a target or an
// address that always fails its check, a built-in that is not there).
struct DECODED {
    uint8_t handler;
    uint8_t opcode;
    uint32_t a, next, pc;
};

static DECODED decode(const MACHINE &m, uint32_t pc) {
    DECODED d = {H_SLOW, 0xFF, 0, pc, pc};
    if (pc >= m.code_end) return d;
    uint8_t op = m.memory[pc];
    if (op >= OPCODE_COUNT || OPCODE_TABLE[op].operand_bytes >= m.code_end - pc) return d;
    const uint8_t *o = m.memory + pc + 1;
    d.opcode = op;
    d.next = pc + 1 + OPCODE_TABLE[op].operand_bytes;
    uint8_t h = H_SLOW;
    switch (op) {
    case OP_PUSH_I32:
        h = H_PUSH, d.a = operand32(o);
        break;
    case OP_PUSH_0:
        h = H_PUSH, d.a = 0;
        break;
    case OP_PUSH_1:
        h = H_PUSH, d.a = 1;
        break;
    case OP_PUSH_I8:
        h = H_PUSH, d.a = (uint32_t)(int32_t)(int8_t)o[0];
        break;
    case OP_PUSH_I16:
        h = H_PUSH, d.a = (uint32_t)(int32_t)(int16_t)operand16(o);
        break;
    case OP_STORE:
        d.a = operand32(o);
        if (variable_address_ok(m, d.a)) h = H_STORE;
        break;
    case OP_CHECK_INDEX:
        h = H_CHECK_INDEX, d.a = operand32(o);
        break;
    case OP_CMP_INT:
    case OP_CMP_STR:
        h = op == OP_CMP_INT ? H_CMP_INT : H_CMP_STR, d.a = o[0];
        break;
    case OP_CALL_BUILTIN:
        d.a = operand16(o);
        if (d.a < BUILTIN_COUNT && builtin_dispatch.routine[d.a]) h = H_CALL_BUILTIN;
        break;
    case OP_AND_JUMP:
    case OP_OR_JUMP:
    case OP_JUMP_TRUE:
    case OP_JUMP_FALSE:
    case OP_JUMP:
    case OP_CALL:
        // translate() leaves a target that is no instruction start of its sweep to step().
        d.a = operand32(o);
        h = (uint8_t)(H_AND_JUMP + (op - OP_AND_JUMP));
        break;
    case OP_NO_RETURN:
        break;
    case OP_LOAD:
        h = H_LOAD;
        break;
    case OP_STORE_IND:
        h = H_STORE_IND;
        break;
    case OP_ADD_IND:
        h = H_ADD_IND;
        break;
    case OP_SUB_IND:
        h = H_SUB_IND;
        break;
    case OP_INDEX:
        h = H_INDEX;
        break;
    case OP_ADD:
        h = H_ADD;
        break;
    case OP_SUB:
        h = H_SUB;
        break;
    case OP_MUL:
        h = H_MUL;
        break;
    case OP_DIV:
        h = H_DIV;
        break;
    case OP_MOD:
        h = H_MOD;
        break;
    case OP_AND:
        h = H_AND;
        break;
    case OP_OR:
        h = H_OR;
        break;
    case OP_NOT:
        h = H_NOT;
        break;
    case OP_NEG:
        h = H_NEG;
        break;
    case OP_CONCAT:
        h = H_CONCAT;
        break;
    case OP_RETURN:
        h = H_RETURN;
        break;
    }
    d.handler = h;
    return d;
}

// The longest group that starts with the instructions d[0], d[1], ... (consecutive ones of
// the sweep); target maps a jump target to its entry.
template <typename TARGET>
static void choose_group(const MACHINE &m, THREADED &e, const DECODED *d, TARGET target) {
    auto is = [&](int k, uint8_t op) { return d[k].handler != H_SLOW && d[k].opcode == op; };
    auto variable = [&](int k) {
        return d[k].handler == H_PUSH && d[k].opcode == OP_PUSH_I32 &&
               variable_address_ok(m, d[k].a);
    };
    auto jump_sense = [&](int k, uint8_t mask) -> int {
        // The comparison's mask with the jump's sense folded in: JUMP_FALSE jumps when no bit
        // of the relation is in the mask, that is when one is in its complement.
        if (is(k, OP_JUMP_TRUE)) return mask & 7;
        if (is(k, OP_JUMP_FALSE)) return ~mask & 7;
        return -1;
    };
    int h = d[0].handler;
    if (variable(0) && is(1, OP_LOAD)) {
        h = H_VALUE;
        int sense;
        if (d[2].handler == H_PUSH && is(3, OP_CMP_INT) &&
            (sense = jump_sense(4, (uint8_t)d[3].a)) >= 0) {
            h = H_VALUE_CMPK_JUMP, e.b = d[2].a, e.target = target(d[4].a);
            e.mask = (uint8_t)sense;
        } else if (variable(2) && is(3, OP_LOAD)) {
            h = H_VALUE_VALUE, e.b = d[2].a;
        } else if (is(2, OP_ADD) || is(2, OP_SUB) || is(2, OP_MUL)) {
            h = is(2, OP_ADD) ? H_VALUE_ADD : is(2, OP_SUB) ? H_VALUE_SUB : H_VALUE_MUL;
        }
    } else if (d[0].handler == H_PUSH) {
        uint32_t k = d[0].a;
        int sense;
        if (is(1, OP_CMP_INT) && (sense = jump_sense(2, (uint8_t)d[1].a)) >= 0) {
            h = H_CMPK_JUMP, e.target = target(d[2].a), e.mask = (uint8_t)sense;
        } else if (is(1, OP_CMP_INT)) {
            h = H_CMPK, e.mask = (uint8_t)d[1].a;
        } else if (variable(0) && d[1].handler == H_PUSH &&
                   (is(2, OP_ADD_IND) || is(2, OP_SUB_IND))) {
            h = H_ADD_TO, e.b = is(2, OP_ADD_IND) ? d[1].a : 0u - d[1].a;
            if (is(3, OP_JUMP)) h = H_ADD_TO_JUMP, e.target = target(d[3].a);
        } else if (variable(1) && is(2, OP_LOAD) && is(3, OP_CHECK_INDEX) && is(4, OP_INDEX) &&
                   is(5, OP_LOAD)) {
            h = H_VARIABLE_ELEMENT, e.b = d[1].a, e.c = d[3].a;
        } else if (variable(1) && is(2, OP_LOAD)) {
            h = H_PUSH_VALUE, e.b = d[1].a;
        } else if (is(1, OP_ADD) || is(1, OP_SUB)) {
            h = H_ADDK, e.b = is(1, OP_ADD) ? k : 0u - k;
        } else if (is(1, OP_MUL) || is(1, OP_AND)) {
            h = is(1, OP_MUL) ? H_MULK : H_ANDK, e.b = k;
        } else if ((is(1, OP_DIV) || is(1, OP_MOD)) && k != 0 && k != 0xFFFFFFFFu) {
            h = is(1, OP_DIV) ? H_DIVK : H_MODK, e.b = k;
        }
    } else if (is(0, OP_CMP_INT)) {
        int sense = jump_sense(1, (uint8_t)d[0].a);
        if (sense >= 0) h = H_CMP_JUMP, e.target = target(d[1].a), e.mask = (uint8_t)sense;
    } else if (is(0, OP_CHECK_INDEX) && is(1, OP_INDEX)) {
        h = H_CHECKED_INDEX;
        if (is(2, OP_LOAD)) h = H_ELEMENT_VALUE;
    } else if (is(0, OP_STORE_IND) && is(1, OP_JUMP)) {
        h = H_STORE_IND_JUMP, e.target = target(d[1].a);
    }
    e.run = (const void *)(intptr_t)h; // a handler number until translate() maps it
}

constexpr int GROUP_MOST = 6;

// Translates the code zone into m.threaded (the entries, a last one at the end of the sweep
// for step()) and m.threaded_index (entry of each code address, -1 where no instruction of the
// sweep starts); false when there is no memory for them (the loop then runs every
// instruction through step()).
static bool translate(MACHINE &m, const void *const *handlers) {
    uint32_t size = m.code_end + 1;
    DECODED *d = (DECODED *)allocate(size * sizeof(DECODED));
    int32_t *index = (int32_t *)allocate(size * sizeof(int32_t));
    THREADED *t = (THREADED *)allocate_zeroed(size, sizeof(THREADED));
    if (!d || !index || !t) {
        release(d);
        release(index);
        release(t);
        return false;
    }
    for (uint32_t pc = 0; pc < size; pc++) index[pc] = -1;
    uint32_t n = 0, pc = 0;
    while (pc < m.code_end) {
        d[n] = decode(m, pc);
        index[pc] = (int32_t)n;
        // An undecodable byte (its instruction fails in step()) counts as one.
        pc = d[n].opcode == 0xFF ? pc + 1 : d[n].next;
        n++;
    }
    d[n] = DECODED{H_SLOW, 0xFF, 0, pc, pc}; // the end of the sweep: step()
    if (pc < size) index[pc] = (int32_t)n;
    n++;
    auto starts_instruction = [&](uint32_t target) {
        return target < m.code_end && index[target] >= 0;
    };
    for (uint32_t i = 0; i < n; i++)
        if (d[i].handler >= H_AND_JUMP && d[i].handler <= H_CALL && !starts_instruction(d[i].a))
            d[i].handler = H_SLOW;
    auto target = [&](uint32_t pc) { return t + index[pc]; };
    for (uint32_t i = 0; i < n; i++) {
        DECODED group[GROUP_MOST];
        for (int k = 0; k < GROUP_MOST; k++)
            group[k] = i + k < n && (k == 0 || group[k - 1].handler != H_SLOW)
                           ? d[i + k]
                           : DECODED{H_SLOW, 0xFF, 0, 0, 0};
        THREADED &e = t[i];
        e.a = d[i].a;
        e.pc = d[i].pc;
        e.single = d[i].handler;
        if (e.single >= H_AND_JUMP && e.single <= H_CALL) e.target = target(d[i].a);
        choose_group(m, e, group, target);
        e.run = handlers[(intptr_t)e.run];
    }
    release(d);
    m.threaded = t;
    m.threaded_index = index;
    m.threaded_size = size;
    return true;
}

// ---- The instruction loop ------------------------------------------------------------------

constexpr uint64_t PACING_PERIOD = INSTRUCTIONS_PER_MS; // instructions between clock reads
constexpr uint64_t EPOCH_INSTRUCTIONS = 3000000000u;    // epoch restart
constexpr uint64_t STOP_POLL_PERIOD = 1024;             // instructions between stop polls
constexpr uint64_t NEVER = UINT64_MAX;

// Paced: the instruction counted n after the epoch began is due at t0 + n * NS_PER_INSTRUCTION.
// The clock is read once per machine millisecond; the thread sleeps (precisely, on the
// monotonic clock) only when it is at least PACING_SLEEP_THRESHOLD_NS ahead, and catches up
// without sleeping when it is behind. It is then never more than that and a millisecond ahead.
// Idle repetitions (RUN_REPEAT_IDLE) change nothing that anyone sees, so they are counted
// without sleeping and the thread sleeps at most once, at their end: a machine waiting for its
// next frame wakes once, when the frame is due.
struct PACER {
    uint64_t t0, base; // epoch start: host time and instruction count
};

static void start_epoch(PACER &p, uint64_t now, uint64_t count) {
    p.t0 = now;
    p.base = count;
    machine.pace_origin_ns = now;
    machine.pace_base_count = count;
}

static void end_idle(PACER &p, uint64_t count, bool on_time) {
    uint64_t now = host_clock_ns(), due = p.t0 + (count - p.base) * NS_PER_INSTRUCTION;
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

// The pacing step once its clock read is due (every PACING_PERIOD instructions). Among idle
// repetitions nothing sleeps and the clock is read only for a new epoch.
static void pace_check(PACER &p, uint64_t count, bool idle) {
    if (idle) {
        if (count - p.base > EPOCH_INSTRUCTIONS) start_epoch(p, host_clock_ns(), count);
        return;
    }
    uint64_t now = host_clock_ns();
    if (count - p.base > EPOCH_INSTRUCTIONS) start_epoch(p, now, count);
    uint64_t due = p.t0 + (count - p.base) * NS_PER_INSTRUCTION;
    if (due >= now + PACING_SLEEP_THRESHOLD_NS) host_sleep_ns(due - now);
}

// The instruction loop. The machine's registers (pc, stack count, instruction count, the sound
// countdown) live in locals and are stored back before anything else can look at them: a
// built-in, a sound event, the pacing, the string helpers, the end of the loop. Each handler
// ends in its own dispatch (threaded code) after one count-down of `left`, the instructions
// until the next event (the limit, the sound tick's event, the stop poll, the pacing clock
// read), so the count ic is next_event - left. Anything else (a failing check, a rare case) is
// executed by step() from the stored state, so errors, their PC and every side effect are
// exactly those of step().
static int run_loop(uint64_t max_instructions, bool paced, PACER &p) {
    static const void *const handlers[] = {&&h_slow,
                                           &&h_push,
                                           &&h_store,
                                           &&h_load,
                                           &&h_store_ind,
                                           &&h_add_ind,
                                           &&h_sub_ind,
                                           &&h_check_index,
                                           &&h_index,
                                           &&h_add,
                                           &&h_sub,
                                           &&h_mul,
                                           &&h_div,
                                           &&h_mod,
                                           &&h_and,
                                           &&h_or,
                                           &&h_not,
                                           &&h_neg,
                                           &&h_cmp_int,
                                           &&h_cmp_str,
                                           &&h_concat,
                                           &&h_call_builtin,
                                           &&h_and_jump,
                                           &&h_or_jump,
                                           &&h_jump_true,
                                           &&h_jump_false,
                                           &&h_jump,
                                           &&h_call,
                                           &&h_return,
                                           &&g_value,
                                           &&g_value_cmpk_jump,
                                           &&g_cmpk_jump,
                                           &&g_cmp_jump,
                                           &&g_cmpk,
                                           &&g_add_to,
                                           &&g_addk,
                                           &&g_mulk,
                                           &&g_divk,
                                           &&g_modk,
                                           &&g_andk,
                                           &&g_value_add,
                                           &&g_value_sub,
                                           &&g_value_mul,
                                           &&g_checked_index,
                                           &&g_push_value,
                                           &&g_value_value,
                                           &&g_element_value,
                                           &&g_add_to_jump,
                                           &&g_store_ind_jump,
                                           &&g_variable_element};
    static_assert(sizeof handlers / sizeof handlers[0] == HANDLER_COUNT, "a label per HANDLER");
    MACHINE &m = machine;
    if (!m.threaded) translate(m, handlers);
    const THREADED *const tab = m.threaded;
    const int32_t *const index = m.threaded_index;
    const uint32_t index_size = tab ? m.threaded_size : 0;
    uint8_t *const mem = m.memory;
    STACK_ENTRY *const st = m.stack;
    const uint32_t data_end = m.data_end, ive = m.integer_variable_end;
    const uint32_t sve = m.string_variable_end;
    void (*const tick)() = machine_hooks.sound_tick;
    uint32_t *const countdown =
        tick && machine_hooks.countdown_tick == tick ? machine_hooks.tick_countdown : nullptr;
    void (*const event)() = machine_hooks.tick_event;

    uint32_t pc = m.pc, count = m.stack_count, start = m.instruction_start;
    uint64_t ic = m.instruction_count;
    const uint64_t limit = max_instructions > NEVER - ic ? NEVER : ic + max_instructions;
    // The counts at which the next sound event, pacing clock read and stop poll fall. A
    // countdown of 0 runs 2^32 instructions (it is decremented before it is tested).
    auto tick_at_from = [&](uint32_t cd) -> uint64_t {
        return countdown ? ic + (cd ? cd : 0x100000000u) : tick ? ic + 1 : NEVER;
    };
    uint64_t tick_at = tick_at_from(countdown ? *countdown : 1);
    uint64_t pace_at = paced ? ic + PACING_PERIOD : NEVER;
    uint64_t poll_at = ic; // before the first instruction
    uint64_t next_event = ic;
    uint64_t left = 0;
    const THREADED *e = nullptr, *last = nullptr; // next to run, last dispatched
    int r = 0;

    auto save = [&]() {
        ic = next_event - left;
        m.pc = pc;
        m.stack_count = count;
        m.instruction_count = ic;
        m.instruction_start = start;
        if (countdown) *countdown = (uint32_t)(tick_at - ic);
    };
    auto sound_event = [&]() {
        m.instruction_count = ic;
        if (countdown) {
            *countdown = 0;
            event();
            tick_at = tick_at_from(*countdown);
        } else {
            tick();
            tick_at = ic + 1;
        }
    };

// Into the handler of the instruction of entry e.
#define DISPATCH()                                                                                 \
    do {                                                                                           \
        last = e;                                                                                  \
        goto * e->run;                                                                             \
    } while (0)
// The instruction of entry e as the stored state's pc (before save(), step(), a helper).
#define AT_ENTRY()                                                                                 \
    do {                                                                                           \
        pc = e->pc;                                                                                \
        start = pc;                                                                                \
    } while (0)
// After an executed instruction: its count, the events, then the next one.
#define NEXT()                                                                                     \
    do {                                                                                           \
        if (VM_UNLIKELY(--left == 0)) goto events;                                                 \
        DISPATCH();                                                                                \
    } while (0)
// A group of n instructions runs as one only when no event falls among them, else its first
// instruction runs alone.
#define GROUP(n)                                                                                   \
    do {                                                                                           \
        if (VM_UNLIKELY(left <= (n))) goto *handlers[e->single];                                   \
    } while (0)
#define GROUP_NEXT(n)                                                                              \
    do {                                                                                           \
        e += (n);                                                                                  \
        left -= (n);                                                                               \
        DISPATCH();                                                                                \
    } while (0)
#define GROUP_JUMP(n, taken)                                                                       \
    do {                                                                                           \
        e = (taken) ? e->target : e + (n);                                                         \
        left -= (n);                                                                               \
        DISPATCH();                                                                                \
    } while (0)
#define FAST_NEEDS(n)                                                                              \
    do {                                                                                           \
        if (VM_UNLIKELY(count < (n))) goto h_slow;                                                 \
    } while (0)
#define FAST_BINARY(expr)                                                                          \
    do {                                                                                           \
        FAST_NEEDS(2);                                                                             \
        uint32_t a = st[count - 2].value, b = st[count - 1].value;                                 \
        st[count - 2] = {(uint32_t)(expr), 0};                                                     \
        count--;                                                                                   \
        e += 1;                                                                                    \
        NEXT();                                                                                    \
    } while (0)
#define VARIABLE_OK(a) ((a) >= data_end && (a) < sve)

    goto resume;

h_push:
    if (VM_UNLIKELY(count >= STACK_SIZE)) goto h_slow;
    st[count] = {e->a, 0};
    count++;
    e += 1;
    NEXT();
h_store:
    // The address was checked at translation. A variable's word lies in memory: the string
    // space follows the variables.
    FAST_NEEDS(1);
    count--;
    memcpy(mem + e->a, &st[count].value, 4);
    e += 1;
    NEXT();
h_load : {
    FAST_NEEDS(1);
    STACK_ENTRY &s = st[count - 1];
    uint32_t a = s.value;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto h_slow;
    memcpy(&s.value, mem + a, 4);
    s.heap = a >= ive;
    e += 1;
    NEXT();
}
h_store_ind : {
    FAST_NEEDS(2);
    uint32_t a = st[count - 2].value;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto h_slow;
    memcpy(mem + a, &st[count - 1].value, 4);
    count -= 2;
    e += 1;
    NEXT();
}
h_add_ind:
h_sub_ind : {
    FAST_NEEDS(2);
    uint32_t a = st[count - 2].value, v = st[count - 1].value, old;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto h_slow;
    memcpy(&old, mem + a, 4);
    v = e->single == H_ADD_IND ? old + v : old - v;
    memcpy(mem + a, &v, 4);
    count -= 2;
    e += 1;
    NEXT();
}
h_check_index:
    FAST_NEEDS(1);
    if (VM_UNLIKELY(st[count - 1].value > e->a)) goto h_slow;
    e += 1;
    NEXT();
h_index : {
    FAST_NEEDS(2);
    uint32_t base = st[count - 2].value;
    uint32_t element = base + 4 * st[count - 1].value;
    if (VM_UNLIKELY(!VARIABLE_OK(base) || !VARIABLE_OK(element))) goto h_slow;
    st[count - 2] = {element, 0};
    count--;
    e += 1;
    NEXT();
}
h_add:
    FAST_BINARY(a + b);
h_sub:
    FAST_BINARY(a - b);
h_mul:
    FAST_BINARY(a * b);
h_div:
h_mod : {
    FAST_NEEDS(2);
    int32_t a = (int32_t)st[count - 2].value, b = (int32_t)st[count - 1].value;
    if (VM_UNLIKELY(b == 0 || b == -1)) goto h_slow;
    st[count - 2] = {(uint32_t)(e->single == H_DIV ? a / b : a % b), 0};
    count--;
    e += 1;
    NEXT();
}
h_and:
    FAST_BINARY(a & b);
h_or:
    FAST_BINARY(a | b);
h_not:
    FAST_NEEDS(1);
    st[count - 1] = {st[count - 1].value == 0, 0};
    e += 1;
    NEXT();
h_neg:
    FAST_NEEDS(1);
    st[count - 1] = {0u - st[count - 1].value, 0};
    e += 1;
    NEXT();
h_cmp_int : {
    FAST_NEEDS(2);
    uint32_t rel = relation((int32_t)st[count - 2].value, (int32_t)st[count - 1].value);
    st[count - 2] = {(rel & e->a) != 0, 0};
    count--;
    e += 1;
    NEXT();
}
h_cmp_str:
    AT_ENTRY();
    save();
    r = compare_strings(m, pc, count);
    goto helper_done;
h_concat:
    AT_ENTRY();
    save();
    r = concatenate(m, pc, count);
    goto helper_done;
h_return:
    AT_ENTRY();
    save();
    r = return_from_routine(m, pc, count);
    goto helper_done;
h_call_builtin:
    // The number was checked at translation.
    if (VM_UNLIKELY(!builtin_dispatch.routine[e->a])) goto h_slow;
    start = e->pc;
    pc = e[1].pc;
    save();
    r = builtin_dispatch.routine[e->a]();
    goto helper_done;
h_and_jump:
    FAST_NEEDS(1);
    if (st[count - 1].value == 0) {
        e = e->target;
    } else {
        count--;
        e += 1;
    }
    NEXT();
h_or_jump:
    FAST_NEEDS(1);
    if (st[count - 1].value != 0) {
        st[count - 1] = {1, 0};
        e = e->target;
    } else {
        count--;
        e += 1;
    }
    NEXT();
h_jump_true:
h_jump_false:
    FAST_NEEDS(1);
    count--;
    e = (st[count].value != 0) == (e->single == H_JUMP_TRUE) ? e->target : e + 1;
    NEXT();
h_jump:
    e = e->target;
    NEXT();
h_call:
    if (VM_UNLIKELY(m.call_depth >= CALL_STACK_SIZE)) goto h_slow;
    m.call_stack[m.call_depth++] = e[1].pc;
    e = e->target;
    NEXT();

g_value:
    GROUP(2);
    if (VM_UNLIKELY(count >= STACK_SIZE)) goto h_push;
    memcpy(&st[count].value, mem + e->a, 4);
    st[count].heap = e->a >= ive;
    count++;
    GROUP_NEXT(2);
g_value_cmpk_jump : {
    GROUP(5);
    if (VM_UNLIKELY(count + 2 > STACK_SIZE)) goto h_push;
    int32_t v;
    memcpy(&v, mem + e->a, 4);
    GROUP_JUMP(5, relation(v, (int32_t)e->b) & e->mask);
}
g_cmpk_jump:
    GROUP(3);
    if (VM_UNLIKELY(count < 1 || count >= STACK_SIZE)) goto h_push;
    count--;
    GROUP_JUMP(3, relation((int32_t)st[count].value, (int32_t)e->a) & e->mask);
g_cmp_jump:
    GROUP(2);
    if (VM_UNLIKELY(count < 2)) goto h_cmp_int;
    count -= 2;
    GROUP_JUMP(2, relation((int32_t)st[count].value, (int32_t)st[count + 1].value) & e->mask);
g_cmpk:
    GROUP(2);
    if (VM_UNLIKELY(count < 1 || count >= STACK_SIZE)) goto h_push;
    st[count - 1] = {(relation((int32_t)st[count - 1].value, (int32_t)e->a) & e->mask) != 0, 0};
    GROUP_NEXT(2);
// A variable grows by k, in a group of n instructions that jumps after it when jumps is true.
#define GROUP_ADD_TO(n, jumps)                                                                     \
    do {                                                                                           \
        GROUP(n);                                                                                  \
        if (VM_UNLIKELY(count + 2 > STACK_SIZE)) goto h_push;                                      \
        uint32_t v;                                                                                \
        memcpy(&v, mem + e->a, 4);                                                                 \
        v += e->b;                                                                                 \
        memcpy(mem + e->a, &v, 4);                                                                 \
        GROUP_JUMP(n, jumps);                                                                      \
    } while (0)
g_add_to:
    GROUP_ADD_TO(3, false);
g_add_to_jump:
    GROUP_ADD_TO(4, true);
g_store_ind_jump : {
    GROUP(2);
    if (VM_UNLIKELY(count < 2)) goto h_store_ind;
    uint32_t a = st[count - 2].value;
    if (VM_UNLIKELY(!VARIABLE_OK(a))) goto h_store_ind;
    memcpy(mem + a, &st[count - 1].value, 4);
    count -= 2;
    GROUP_JUMP(2, true);
}
g_variable_element : {
    // An element whose index is a variable: a[i].
    GROUP(6);
    if (VM_UNLIKELY(count + 2 > STACK_SIZE)) goto h_push;
    uint32_t base = e->a, i;
    memcpy(&i, mem + e->b, 4);
    uint32_t element = base + 4 * i;
    if (VM_UNLIKELY(i > e->c || !VARIABLE_OK(base) || !VARIABLE_OK(element))) goto h_push;
    memcpy(&st[count].value, mem + element, 4);
    st[count].heap = element >= ive;
    count++;
    GROUP_NEXT(6);
}
g_element_value : {
    GROUP(3);
    if (VM_UNLIKELY(count < 2)) goto h_check_index;
    uint32_t base = st[count - 2].value, i = st[count - 1].value;
    uint32_t element = base + 4 * i;
    if (VM_UNLIKELY(i > e->a || !VARIABLE_OK(base) || !VARIABLE_OK(element))) goto h_check_index;
    count--;
    memcpy(&st[count - 1].value, mem + element, 4);
    st[count - 1].heap = element >= ive;
    GROUP_NEXT(3);
}
#define GROUP_K(expr)                                                                              \
    do {                                                                                           \
        GROUP(2);                                                                                  \
        if (VM_UNLIKELY(count < 1 || count >= STACK_SIZE)) goto h_push;                            \
        uint32_t a = st[count - 1].value, b = e->b;                                                \
        st[count - 1] = {(uint32_t)(expr), 0};                                                     \
        GROUP_NEXT(2);                                                                             \
    } while (0)
g_addk:
    GROUP_K(a + b);
g_mulk:
    GROUP_K(a * b);
g_divk:
    GROUP_K((int32_t)a / (int32_t)b);
g_modk:
    GROUP_K((int32_t)a % (int32_t)b);
g_andk:
    GROUP_K(a & b);
#define GROUP_VALUE(expr)                                                                          \
    do {                                                                                           \
        GROUP(3);                                                                                  \
        if (VM_UNLIKELY(count < 1 || count >= STACK_SIZE)) goto h_push;                            \
        uint32_t a = st[count - 1].value, b;                                                       \
        memcpy(&b, mem + e->a, 4);                                                                 \
        st[count - 1] = {(uint32_t)(expr), 0};                                                     \
        GROUP_NEXT(3);                                                                             \
    } while (0)
g_value_add:
    GROUP_VALUE(a + b);
g_value_sub:
    GROUP_VALUE(a - b);
g_value_mul:
    GROUP_VALUE(a * b);
g_checked_index : {
    GROUP(2);
    if (VM_UNLIKELY(count < 2)) goto h_check_index;
    uint32_t base = st[count - 2].value, i = st[count - 1].value;
    uint32_t element = base + 4 * i;
    if (VM_UNLIKELY(i > e->a || !VARIABLE_OK(base) || !VARIABLE_OK(element))) goto h_check_index;
    st[count - 2] = {element, 0};
    count--;
    GROUP_NEXT(2);
}
g_push_value:
    GROUP(3);
    if (VM_UNLIKELY(count + 2 > STACK_SIZE)) goto h_push;
    st[count] = {e->a, 0};
    memcpy(&st[count + 1].value, mem + e->b, 4);
    st[count + 1].heap = e->b >= ive;
    count += 2;
    GROUP_NEXT(3);
g_value_value:
    GROUP(4);
    if (VM_UNLIKELY(count + 2 > STACK_SIZE)) goto h_push;
    memcpy(&st[count].value, mem + e->a, 4);
    st[count].heap = e->a >= ive;
    memcpy(&st[count + 1].value, mem + e->b, 4);
    st[count + 1].heap = e->b >= ive;
    count += 2;
    GROUP_NEXT(4);

h_slow:
    AT_ENTRY();
slow_at_pc:
    save();
    r = step();
helper_done : {
    // The machine state is stored (by save() and the instruction itself). The instruction is
    // counted, with its pacing and sound tick, from the state it left; a built-in may have
    // set the countdown anew.
    if (VM_UNLIKELY(r != 0 && r != RUN_REPEAT_IDLE)) {
        m.instruction_count = ic;
        return r;
    }
    pc = m.pc;
    count = m.stack_count;
    ic = m.instruction_count;
    tick_at = tick_at_from(countdown ? *countdown : 1);
    ic++;
    if (paced && ic >= pace_at) {
        m.instruction_count = ic;
        pace_check(p, ic, false);
        pace_at = ic + PACING_PERIOD;
    }
    if (ic >= tick_at) sound_event();
    if (VM_UNLIKELY(r == RUN_REPEAT_IDLE)) goto idle;
    goto resume;
}

events:
    // Instruction next_event was the last executed (last); e is the next one. Its pacing clock
    // read, its sound event.
    ic = next_event;
    pc = e->pc;
    start = last->pc;
    if (paced && ic >= pace_at) {
        m.instruction_count = ic;
        pace_check(p, ic, false);
        pace_at = ic + PACING_PERIOD;
    }
    if (ic >= tick_at) sound_event();
resume:
    // Before the next instruction: the limit and the stop request (looked at on every event,
    // and the poll makes one at least every STOP_POLL_PERIOD instructions), the next event,
    // then its handler (step() outside the translated zone).
    if (VM_UNLIKELY(ic >= limit)) goto stopped;
    if (stop_request.load(std::memory_order_relaxed)) goto stopped;
    if (ic >= poll_at) poll_at = ic + STOP_POLL_PERIOD;
    next_event = limit;
    if (tick_at < next_event) next_event = tick_at;
    if (pace_at < next_event) next_event = pace_at;
    if (poll_at < next_event) next_event = poll_at;
    left = next_event - ic;
    if (VM_UNLIKELY(pc >= index_size || index[pc] < 0)) {
        start = pc;
        goto slow_at_pc;
    }
    e = tab + index[pc];
    DISPATCH();

idle : {
    // The repeated instruction is counted; its repetitions up to idle_until are counted as if
    // executed, with their sound events and (without sleeping) the pacing clock reads; the
    // stop request and the limit are looked at as for any other.
    uint64_t until = m.idle_until;
    while (ic < until) {
        if (ic >= limit || stop_request.load(std::memory_order_relaxed)) goto stopped;
        if (ic >= poll_at) poll_at = ic + STOP_POLL_PERIOD;
        uint64_t to = until;
        if (limit < to) to = limit;
        if (tick_at < to) to = tick_at;
        if (pace_at < to) to = pace_at;
        if (poll_at < to) to = poll_at;
        ic = to;
        if (paced && ic >= pace_at) {
            m.instruction_count = ic;
            pace_check(p, ic, true);
            pace_at = ic + PACING_PERIOD;
        }
        if (ic >= tick_at) sound_event();
    }
    if (paced) {
        m.instruction_count = ic;
        end_idle(p, ic, m.idle_on_time);
    }
    goto resume;
}

stopped:
    left = 0;
    next_event = ic;
    save();
    return 0;
#undef DISPATCH
#undef NEXT
#undef GROUP
#undef GROUP_NEXT
#undef GROUP_JUMP
#undef AT_ENTRY
#undef GROUP_K
#undef GROUP_VALUE
#undef GROUP_ADD_TO
#undef FAST_NEEDS
#undef FAST_BINARY
#undef VARIABLE_OK
}

int run_instructions(uint64_t max_instructions, bool paced) {
    PACER p = {0, 0};
    if (!paced) return run_loop(max_instructions, false, p);
    start_epoch(p, host_clock_ns(), machine.instruction_count);
    machine.paced = true;
    int r = run_loop(max_instructions, true, p);
    machine.paced = false;
    return r;
}

int run_machine_sync(uint64_t max_instructions) {
    if (!machine.memory) return RUN_OUTSIDE_CODE;
    machine.virtual_time = true;
    return run_instructions(max_instructions, false);
}
