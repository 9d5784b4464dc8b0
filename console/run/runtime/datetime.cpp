// Date, time and random built-ins: now$, weekday, nb_days_since_1901, add_date$ and random,
// on the calendar and random units of the support library. Dates are read with the rules of
// formatted input ("%4d/%2d/%2d %2d:%2d:%2d") applied to the start of the string.
#include "console/lib/calendar.h"
#include "console/lib/byte_order.h"
#include "console/lib/random.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include <cstdio>

namespace {

struct SCAN {
    const uint8_t *at, *end;
};

bool scan_space(uint8_t c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// One "%Nd" conversion: leading white space, then at most width characters of an optional
// sign and decimal digits, at least one digit. A zero byte ends the text as it would a C string.
bool scan_number(SCAN *s, int width, int *value) {
    while (s->at < s->end && *s->at && scan_space(*s->at)) s->at++;
    int used = 0, sign = 1, digits = 0, v = 0;
    if (s->at < s->end && (*s->at == '+' || *s->at == '-') && used < width) {
        if (*s->at == '-') sign = -1;
        s->at++;
        used++;
    }
    while (s->at < s->end && used < width && *s->at >= '0' && *s->at <= '9') {
        v = v * 10 + (*s->at - '0');
        s->at++;
        used++;
        digits++;
    }
    if (digits == 0) return false;
    *value = sign * v;
    return true;
}

bool scan_literal(SCAN *s, uint8_t c) {
    if (s->at >= s->end || *s->at != c) return false;
    s->at++;
    return true;
}

void scan_spaces(SCAN *s) {
    while (s->at < s->end && *s->at && scan_space(*s->at)) s->at++;
}

} // namespace

int scan_date_text(const uint8_t *text, uint32_t length, int *fields, int count) {
    SCAN s{text, text + length};
    static const uint8_t separators[6] = {0, '/', '/', ' ', ':', ':'};
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            if (separators[i] == ' ')
                scan_spaces(&s);
            else if (!scan_literal(&s, separators[i]))
                return i;
        }
        if (!scan_number(&s, i == 0 ? 4 : 2, &fields[i])) return i;
    }
    return count;
}

static bool valid_day(const int *f) {
    return f[0] >= 1901 && f[0] <= 9999 && is_valid_date(f[2], f[1], f[0]);
}

// Reads the date of a string operand: 0 and the three fields, or the error code.
static int date_argument(uint32_t reference, uint32_t min_length, int *fields, int count) {
    uint32_t length = 0;
    int r = check_string(reference, &length);
    if (r) return r;
    if (length == 0 || length < min_length) return RUN_BAD_ARGUMENT;
    if (scan_date_text(string_bytes(reference), length, fields, count) != count)
        return RUN_BAD_ARGUMENT;
    if (!valid_day(fields)) return RUN_BAD_ARGUMENT;
    return 0;
}

static int format_date_time(char *out, size_t size, const DATE_TIME &t) {
    return std::snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d", int(t.year), t.month, t.day,
                         t.hour, t.minute, t.second);
}

static int builtin_now() {
    if (machine.stack_count >= STACK_SIZE) return RUN_EXPRESSION_TOO_COMPLEX;
    DATE_TIME t{};
    local_time(&t);
    char text[64];
    int n = format_date_time(text, sizeof text, t);
    int error = 0;
    uint32_t reference = new_string(text, uint32_t(n), &error);
    if (error) return error;
    return stack_push(reference, 1);
}

static int builtin_weekday() {
    int r = stack_needs(1);
    if (r) return r;
    int f[3];
    r = date_argument(stack_entry(0).value, 10, f, 3);
    if (r) return r;
    leave_result(1, uint32_t(day_of_week(f[2], f[1], f[0])), 0);
    return 0;
}

static int builtin_nb_days_since_1901() {
    int r = stack_needs(1);
    if (r) return r;
    int f[3];
    r = date_argument(stack_entry(0).value, 10, f, 3);
    if (r) return r;
    leave_result(1, uint32_t(days_since_1901(f[2], f[1], f[0])), 0);
    return 0;
}

static int builtin_add_date() {
    int r = stack_needs(2);
    if (r) return r;
    int f[6];
    r = date_argument(stack_entry(1).value, 19, f, 6);
    if (r) return r;
    if (f[3] < 0 || f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 59)
        return RUN_BAD_ARGUMENT;
    DATE_TIME t{};
    t.year = f[0];
    t.month = uint8_t(f[1]);
    t.day = uint8_t(f[2]);
    t.hour = uint8_t(f[3]);
    t.minute = uint8_t(f[4]);
    t.second = uint8_t(f[5]);
    // Results beyond the calendar's years stop at its first or last second.
    add_seconds(&t, stack_int(0));
    char text[64];
    int n = format_date_time(text, sizeof text, t);
    stack_drop(1); // the string operand stays until the result replaces it
    int error = 0;
    uint32_t reference = new_string(text, uint32_t(n), &error);
    if (error) return error;
    leave_result(1, reference, 1);
    return 0;
}

int32_t random_between(int32_t first, int32_t last) {
    uint8_t b[4];
    random_bytes(b, 4);
    uint32_t r = load_le32(b);
    r += uint32_t(random_range(0, 2147483647));
    uint32_t m = uint32_t(last) - uint32_t(first) + 1;
    if (m == 0) return int32_t(r);
    return int32_t(uint32_t(first) + r % m);
}

static int builtin_random() {
    int r = stack_needs(2);
    if (r) return r;
    int32_t first = stack_int(1), last = stack_int(0);
    if (first > last) return RUN_BAD_ARGUMENT;
    leave_result(2, uint32_t(random_between(first, last)), 0);
    return 0;
}

void install_datetime() {
    set_builtin(BUILTIN_NOW, builtin_now);
    set_builtin(BUILTIN_WEEKDAY, builtin_weekday);
    set_builtin(BUILTIN_NB_DAYS_SINCE_1901, builtin_nb_days_since_1901);
    set_builtin(BUILTIN_ADD_DATE, builtin_add_date);
    set_builtin(BUILTIN_RANDOM, builtin_random);
}
