// Frame of every program (placeholder until the window layer lands): logging hook, fatal
// error report and the display query.
#include "console/win/termw32.h"

#include <cstdio>
#include <cstdlib>

void write_log(const char *, ...) {}

void win_fatal_error(const char *message) {
    fprintf(stderr, "FATAL ERROR\n%s\n", message);
    exit(1);
}

int win_windows_available() { return 0; }
