// The process entry of every program: prepares the standard descriptors, starts the frame
// (SDL2, or headless when --headless is given, the program wants no windows or no display
// opens) and runs program_main on the main thread, which is the GUI thread.
#include "console/win/layer.h"
#include "console/win/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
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
    win_frame_end(result == 0 ? 0 : result < 0 ? 1 : result);
}
