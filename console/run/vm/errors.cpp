// Run-time error messages and the error line that names the failing instruction; the default
// display prints it to stderr until the runtime installs the error screen.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/run/vm/internal.h"

static const char *const RUN_ERROR_MESSAGES[RUN_ERROR_COUNT] = {
    "",
    "array index out of range",
    "division by zero",
    "string too long",
    "out of string space",
    "bad argument",
    "missing return in function",
    "expression too complex",
    "callstack full",
    "arithmetic stack empty",
    "unknown pcode",
    "outside code range",
    "outside var range",
    "ret outside range",
    "astack corrupt",
};

const char *run_error_message(int code) {
    if (code < -(RUN_ERROR_COUNT - 1) || code > -1) return "";
    return RUN_ERROR_MESSAGES[-code];
}

// Written before the application starts and only read while it runs.
static std::string listing_name = "program.lis";

void set_listing_name(const char *name) {
    listing_name = name && *name ? name : "program.lis";
}

int format_error_line(char *buffer, size_t size, uint32_t pc, int code) {
    if (size == 0) return 0;
    int n = snprintf(buffer, size, "error at PC=%lu : (%.64s) code %d (see %s)         ",
                     (unsigned long)pc, run_error_message(code), code, listing_name.c_str());
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return (size_t)n < size ? n : (int)size - 1;
}

void print_run_error(int code) {
    char line[256];
    int n = format_error_line(line, sizeof line, machine.instruction_start, code);
    // The blanks that clear the rest of the screen line are no part of the message.
    while (n > 0 && line[n - 1] == ' ') line[--n] = 0;
    fprintf(stderr, "%s\n", line);
}
