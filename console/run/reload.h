// Live reload (--watch): after each save of the source the running application stops, the
// source is compiled again and the new application starts in the same window, or the compile
// error shows on the console screen until the next save.
#pragma once
#include <string>

struct WATCH {
    const char *source;        // null: not watching
    unsigned compiled_saves;   // the saves that the running application was compiled after
    int showing_compile_error; // a compile error's screen runs in the application's place
    std::string run_path;
};
extern WATCH watch;

// Watching thread: a save wakes the runner.
void wake_runner();
// GUI thread: a compile error (compile_error) on the console screen.
void show_compile_error();
// GUI thread, when source_saves has moved: stops, compiles and starts again.
void reload_source();
