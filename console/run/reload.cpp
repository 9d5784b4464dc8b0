// Live reload (see reload.h): runs on the GUI thread, between the runner's events.
#include "console/run/reload.h"

#include "console/lib/work_folder.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/scanner.h"
#include "console/run/vm/machine.h"
#include "console/run/limits.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/watch.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

WATCH watch = {nullptr, 0, 0, {}};

void wake_runner() {
    runner_signal(SIGNAL_WAKE);
}

// A compile error of a save on the console screen, in the style of the run-time error line: a
// small application that prints the line runs in the application's place until the next save.
void show_compile_error() {
    const char *name = strrchr(watch.source, '/');
    char line[1024];
    snprintf(line, sizeof line, "%.200s:%d:%d: error: %.800s", name ? name + 1 : watch.source,
             compile_error.position.line, compile_error.position.column, compile_error.message);
    line[80] = 0; // the width of the screen in 8-pixel cells
    // A string literal holds no double quote; bytes beyond ASCII (a UTF-8 file name) could be
    // characters the console lacks.
    for (char *c = line; *c; c++)
        if (*c == '"' || (unsigned char)*c >= 0x80 || (unsigned char)*c < 32) *c = '?';
    char folder[] = "/tmp/console-watch-XXXXXX";
    if (!mkdtemp(folder)) return;
    std::string source = std::string(folder) + "/error.txt";
    FILE *f = fopen(source.c_str(), "w");
    bool written = f && fprintf(f,
                                "proc main() {\n  screen(640, 8);\n  font(8, 8);\n  ink(0);\n"
                                "  paper(28);\n  fill(0, 0, 80, 1, 32);\n  at(0, 0);\n"
                                "  print(\"%s\");\n  while (1) sync();\n}\n",
                                line) > 0;
    if (f && fclose(f) != 0) written = false;
    std::string run_path;
    if (written && compile_application(source.c_str(), &run_path) == 0 &&
        read_application_file(run_path.c_str(), 640, 480) == 0)
        watch.showing_compile_error = 1;
    // The loader has the application in memory now: the folder goes, nothing is left in /tmp.
    remove_work_folder(folder);
}

// After a save: the running application stops (its sound and video state with it), the source
// is compiled again and the new application starts, or the compile error shows.
void reload_source() {
    watch.compiled_saves = source_saves.load();
    stop_machine();
    limits.error_code = 0;
    error_screen_shown = 0;
    watch.showing_compile_error = 0;
    limits.frames_before = frames_displayed();
    if (compile_application(watch.source, &watch.run_path) == 0 &&
        read_application_file(watch.run_path.c_str(), 640, 480) == 0)
        return;
    if (compile_error.message[0]) show_compile_error();
}
