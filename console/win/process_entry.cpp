// The steps of every program's process entry, on the main thread: the standard descriptors,
// the frame's own --headless, the frame (SDL2, or headless when asked, when the program wants no
// windows or when no display opens), then program_main, which makes the main thread the GUI
// thread. entry.cpp's main calls it; a test that runs a whole program in its own process does too.
#include "console/win/layer.h"
#include "console/win/process.h"

#include <cstdio>
#include <cstring>

int process_entry(int argc, char **argv) {
    occupy_standard_descriptors();
    // --headless belongs to the frame: taken out here, so every program sees its own
    // arguments only (and asks win_headless_requested when it cares).
    int headless = 0, kept = 1;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--headless") == 0)
            headless = 1;
        else
            argv[kept++] = argv[i];
    argv[kept] = nullptr;
    argc = kept;
    win_process.headless_requested = headless;
    int wants = program_frame_wants(argc, argv);
    win_process.boxes_wanted = (wants & PROGRAM_BOXES) != 0;
    if (!(wants & PROGRAM_WINDOWS)) headless = 1;
    if (win_frame_start(headless) != 0 && win_frame_start(1) != 0) {
        fprintf(stderr, "cannot start: no window layer, not even a headless one\n");
        return 1;
    }
    // argv[0] is the executable as the system reports it, not as it was typed.
    static char self[260];
    executable_path(self, sizeof self);
    if (self[0]) argv[0] = self;
    int result = program_main(argc, argv);
    return result == 0 ? 0 : result < 0 ? 1 : result;
}
