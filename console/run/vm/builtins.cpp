// The built-in dispatch table and the built-ins the machine runs itself: string functions,
// integer functions with scaled trigonometry, byte access to the data zone, and `sleep`.
// Arguments are pushed left to right, so the first argument is the deepest entry.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/run/vm/internal.h"

// ---- Result helpers ----------------------------------------------------------------------

// The result replaces the first of `entries` stack entries; the others are removed.
static int give(uint32_t entries, uint32_t value, uint32_t heap) {
    stack_entry(entries - 1) = {value, heap};
    stack_drop(entries - 1);
    return 0;
}
static int give_int(uint32_t entries, int32_t value) {
    return give(entries, (uint32_t)value, 0);
}
// The operand at depth `from` passes through unchanged (value and heap flag).
static int give_entry(uint32_t entries, uint32_t from) {
    STACK_ENTRY e = stack_entry(from);
    return give(entries, e.value, e.heap);
}

// A new string of `length` bytes copied from the string at stack depth `from`, starting at
// byte `offset`. The source is re-read after the allocation because the collector may move it;
// a reference below the top may name a length reaching into the new block, hence memmove.
static int give_substring(uint32_t entries, uint32_t from, uint32_t offset, uint32_t length) {
    uint32_t u = alloc_string(length);
    if (u == 0) return RUN_OUT_OF_STRING_SPACE;
    memmove(machine.memory + u + 4, string_bytes(stack_entry(from).value) + offset, length);
    return give(entries, u, 1);
}

// A new string with the given bytes (which do not lie in the string space).
static int give_new_string(uint32_t entries, const uint8_t *bytes, uint32_t length) {
    uint32_t u = alloc_string(length);
    if (u == 0) return RUN_OUT_OF_STRING_SPACE;
    memcpy(machine.memory + u + 4, bytes, length);
    return give(entries, u, 1);
}

// Double to integer, truncating toward zero; callers keep values inside the 32-bit range,
// the clamp only keeps the conversion defined.
static int32_t truncate_to_int(double v) {
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return (int32_t)v;
}

// ---- String built-ins ---------------------------------------------------------------------

static int builtin_len() {
    if (int e = stack_needs(1)) return e;
    uint32_t length;
    if (int e = check_string(stack_entry(0).value, &length)) return e;
    return give_int(1, (int32_t)length);
}

static int builtin_dup() {
    if (int e = stack_needs(2)) return e;
    uint32_t length;
    if (int e = check_string(stack_entry(1).value, &length)) return e;
    int32_t n = stack_int(0);
    if (length == 0 || n == 0) return give(2, 0, 0);
    if (n == 1) return give_entry(2, 1);
    if (n < 0) return RUN_BAD_ARGUMENT;
    if (n > (int32_t)MAX_STRING_LENGTH || (uint64_t)length * (uint32_t)n > MAX_STRING_LENGTH)
        return RUN_STRING_TOO_LONG;
    uint32_t total = length * (uint32_t)n;
    uint32_t u = alloc_string(total);
    if (u == 0) return RUN_OUT_OF_STRING_SPACE;
    const uint8_t *s = string_bytes(stack_entry(1).value);
    uint8_t *out = machine.memory + u + 4;
    for (uint32_t i = 0; i < total; i += length) memmove(out + i, s, length); // may overlap
    return give(2, u, 1);
}

static int builtin_chr() {
    if (int e = stack_needs(1)) return e;
    int32_t k = stack_int(0);
    if (k < 1 || k > 32) return RUN_BAD_ARGUMENT;
    if (int e = stack_needs((uint32_t)k + 1)) return e;
    uint8_t bytes[32];
    for (int32_t i = 0; i < k; i++) {
        int32_t c = stack_int((uint32_t)(k - i));
        if (c < 0 || c > 255) return RUN_BAD_ARGUMENT;
        bytes[i] = (uint8_t)c;
    }
    return give_new_string((uint32_t)k + 1, bytes, (uint32_t)k);
}

static int builtin_asc() {
    if (int e = stack_needs(1)) return e;
    int32_t k = stack_int(0);
    if (k < 1 || k > 2) return RUN_BAD_ARGUMENT;
    if (int e = stack_needs((uint32_t)k + 1)) return e;
    uint32_t reference = stack_entry((uint32_t)k).value, length;
    if (int e = check_string(reference, &length)) return e;
    int32_t i = k == 2 ? stack_int(1) : 1;
    if (i < 1 || (uint32_t)i > length) return RUN_BAD_ARGUMENT;
    return give_int((uint32_t)k + 1, string_bytes(reference)[i - 1]);
}

static int builtin_str() {
    if (int e = stack_needs(1)) return e;
    char text[16];
    int n = snprintf(text, sizeof text, "%" PRId32, stack_int(0));
    return give_new_string(1, (const uint8_t *)text, (uint32_t)n);
}

// Reads one decimal integer the way "%ld%c" does: optional white space, optional sign, digits,
// and nothing after them. Values beyond the 32-bit range saturate, as the conversion into a
// 32-bit long does. A zero byte counts as a character like any other, so "4", zero byte, "x"
// is bad: the whole string must be the number, not just what precedes a zero.
static bool parse_integer(const uint8_t *p, uint32_t n, int32_t *value) {
    uint32_t i = 0;
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    if (i == n || p[i] < '0' || p[i] > '9') return false;
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        v = v * 10 + (p[i] - '0');
        if (v > 2147483648LL) v = 2147483648LL; // saturated; more digits change nothing
    }
    if (i != n) return false;
    if (negative) v = -v;
    *value = v > INT32_MAX ? INT32_MAX : (int32_t)v;
    return true;
}

static int builtin_val() {
    if (int e = stack_needs(1)) return e;
    uint32_t reference = stack_entry(0).value, length;
    if (int e = check_string(reference, &length)) return e;
    if (length == 0) return RUN_BAD_ARGUMENT;
    const uint8_t *s = string_bytes(reference);
    uint32_t first = 0, end = length;
    while (first < end && s[first] == ' ') first++;
    while (end > first && s[end - 1] == ' ') end--;
    int32_t value;
    if (end - first < 1 || end - first > 32 || !parse_integer(s + first, end - first, &value))
        return RUN_BAD_ARGUMENT;
    return give_int(1, value);
}

// left$ and right$: n bytes from the start or the end.
static int take_side(bool from_end) {
    if (int e = stack_needs(2)) return e;
    uint32_t length;
    if (int e = check_string(stack_entry(1).value, &length)) return e;
    int32_t n = stack_int(0);
    if (n < 0 || (uint32_t)n > length) return RUN_BAD_ARGUMENT;
    if (n == 0) return give(2, 0, 0);
    if ((uint32_t)n == length) return give_entry(2, 1);
    return give_substring(2, 1, from_end ? length - (uint32_t)n : 0, (uint32_t)n);
}
static int builtin_left() {
    return take_side(false);
}
static int builtin_right() {
    return take_side(true);
}

static int builtin_mid() {
    if (int e = stack_needs(3)) return e;
    uint32_t length;
    if (int e = check_string(stack_entry(2).value, &length)) return e;
    int64_t p = stack_int(1), n = stack_int(0);
    if (p < 1 || p > (int64_t)length + 1 || n < 0 || n > (int64_t)length ||
        p + n - 1 > (int64_t)length)
        return RUN_BAD_ARGUMENT;
    if (n == 0) return give(3, 0, 0);
    if (p == 1 && n == (int64_t)length) return give_entry(3, 2);
    return give_substring(3, 2, (uint32_t)(p - 1), (uint32_t)n);
}

static int builtin_pos() {
    if (int e = stack_needs(2)) return e;
    uint32_t s = stack_entry(1).value, t = stack_entry(0).value, ls, lt;
    if (int e = check_string(s, &ls)) return e;
    if (int e = check_string(t, &lt)) return e;
    if (lt == 0) return give_int(2, 1);
    int32_t found = 0;
    if (lt <= ls) {
        // A linear-time search: references below the top may name strings of megabytes, and a
        // byte-by-byte scan would compare their lengths' product.
        const uint8_t *a = string_bytes(s);
        const void *at = memmem(a, ls, string_bytes(t), lt);
        if (at) found = (int32_t)(static_cast<const uint8_t *>(at) - a) + 1;
    }
    return give_int(2, found);
}

// ---- Integer built-ins ----------------------------------------------------------------------

static int builtin_abs() {
    if (int e = stack_needs(1)) return e;
    int32_t n = stack_int(0);
    if (n == INT32_MIN) return RUN_BAD_ARGUMENT;
    return give_int(1, n < 0 ? -n : n);
}

constexpr double DEGREES = 0.017453292519943295;
constexpr double RADIANS_TO_DEGREES = 57.29577951308232;

// sin or cos of d degrees scaled by m; the tenth added to the scale makes whole results whole.
static int scaled_trigonometry(double (*function)(double)) {
    if (int e = stack_needs(2)) return e;
    double d = stack_int(1), m = stack_int(0);
    double scale = m >= 0 ? m + 0.1 : m - 0.1;
    return give_int(2, truncate_to_int(function(d * DEGREES) * scale));
}
static double sine(double x) {
    return std::sin(x);
}
static double cosine(double x) {
    return std::cos(x);
}
static int builtin_sin() {
    return scaled_trigonometry(sine);
}
static int builtin_cos() {
    return scaled_trigonometry(cosine);
}

static int builtin_atan2() {
    if (int e = stack_needs(2)) return e;
    double x = stack_int(1), y = stack_int(0);
    return give_int(2, truncate_to_int(std::atan2(y, x) * RADIANS_TO_DEGREES));
}

static int builtin_sqrt() {
    if (int e = stack_needs(2)) return e;
    int32_t v = stack_int(1);
    if (v < 0) return RUN_BAD_ARGUMENT;
    double r = std::sqrt((double)v) * stack_int(0);
    if (r < -2147483647.0 || r > 2147483647.0) return RUN_BAD_ARGUMENT;
    return give_int(2, truncate_to_int(r));
}

// ---- Memory and time ------------------------------------------------------------------------

static inline bool in_data_zone(uint32_t a) {
    return a >= machine.string_constant_end && a < machine.data_end;
}

static int builtin_peek() {
    if (int e = stack_needs(1)) return e;
    uint32_t a = stack_entry(0).value;
    return give_int(1, in_data_zone(a) ? machine.memory[a] : 0);
}

static int builtin_poke() {
    if (int e = stack_needs(2)) return e;
    uint32_t a = stack_entry(1).value;
    if (in_data_zone(a)) machine.memory[a] = (uint8_t)stack_entry(0).value;
    stack_drop(2);
    return 0;
}

// Waiting is the instruction repeat, which the pacing (or, in fast mode, the instruction count)
// turns into time: INSTRUCTIONS_PER_MS + 1 executions per millisecond argument, one more than
// the clock rate, as applications have always been timed.
static int builtin_sleep() {
    if (int e = stack_needs(1)) return e;
    STACK_ENTRY &ms = stack_entry(0);
    if ((int32_t)ms.value <= 0) {
        stack_drop(1);
        return 0;
    }
    if (machine.sleep_counter < (int32_t)INSTRUCTIONS_PER_MS) {
        machine.sleep_counter++;
    } else {
        machine.sleep_counter = 0;
        ms.value--;
    }
    repeat_instruction();
    return 0;
}

// ---- Dispatch table
// -------------------------------------------------------------------------------------

// The built-ins the machine runs itself; the runtime installs the others (set_builtin).
struct MACHINE_BUILTIN {
    BUILTIN_NUMBER number;
    BUILTIN_ROUTINE routine;
};

constexpr MACHINE_BUILTIN MACHINE_BUILTINS[] = {
    {BUILTIN_LEN, builtin_len},   {BUILTIN_DUP, builtin_dup},     {BUILTIN_CHR, builtin_chr},
    {BUILTIN_ASC, builtin_asc},   {BUILTIN_STR, builtin_str},     {BUILTIN_VAL, builtin_val},
    {BUILTIN_LEFT, builtin_left}, {BUILTIN_RIGHT, builtin_right}, {BUILTIN_MID, builtin_mid},
    {BUILTIN_POS, builtin_pos},   {BUILTIN_ABS, builtin_abs},     {BUILTIN_SLEEP, builtin_sleep},
    {BUILTIN_PEEK, builtin_peek}, {BUILTIN_POKE, builtin_poke},   {BUILTIN_SIN, builtin_sin},
    {BUILTIN_COS, builtin_cos},   {BUILTIN_ATAN2, builtin_atan2}, {BUILTIN_SQRT, builtin_sqrt},
};

static constexpr BUILTIN_DISPATCH machine_dispatch() {
    BUILTIN_DISPATCH d{};
    for (const MACHINE_BUILTIN &b : MACHINE_BUILTINS) d.routine[b.number] = b.routine;
    return d;
}

static constexpr BUILTIN_DISPATCH MACHINE_DISPATCH = machine_dispatch();

// Constant-initialised, so it is complete before any unit's start-up code runs.
constinit BUILTIN_DISPATCH builtin_dispatch = MACHINE_DISPATCH;

void set_builtin(int number, BUILTIN_ROUTINE routine) {
    if (number >= 0 && number < BUILTIN_COUNT) builtin_dispatch.routine[number] = routine;
}

BUILTIN_ROUTINE machine_builtin(int number) {
    return number >= 0 && number < BUILTIN_COUNT ? MACHINE_DISPATCH.routine[number] : nullptr;
}

BUILTIN_ROUTINE get_builtin(int number) {
    return number >= 0 && number < BUILTIN_COUNT ? builtin_dispatch.routine[number] : nullptr;
}
