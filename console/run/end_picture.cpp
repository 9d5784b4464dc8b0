// The picture at the end of a run (see end_picture.h). The final screen size is noted on the
// VM thread; the picture is kept and written on the GUI thread.
#include "console/run/end_picture.h"

#include "console/lib/png_writer.h"
#include "console/run/capture.h"
#include "console/run/options.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

namespace {

// The application's screen size just before its video state goes, noted on the VM thread.
// Once the state is gone, a frame that reaches the runner is no longer sent to the window,
// and a screen change shortly before the end arrives merged into the end signal (it is queued
// at most once), so that the window of the final size is never built.
std::atomic<int32_t> end_width{0}, end_height{0};
void (*next_video_shutdown)() = nullptr;

void note_final_screen() {
    int32_t w, h;
    screen_size(&w, &h);
    end_width = w;
    end_height = h;
    if (next_video_shutdown) next_video_shutdown();
}

PICTURE last_picture = {nullptr, 0, 0};

} // namespace

void install_end_picture() {
    next_video_shutdown = machine_hooks.video_shutdown;
    machine_hooks.video_shutdown = note_final_screen;
}

// Keeps the last frame taken before the window is closed, at its own size and in its own
// colours, from the shown copy: what a window of that frame's screen shows. Not from the
// window itself: one built before a screen change that the runner has not followed yet takes
// frames of another size (the first frames, when it was built before the application's first
// screen).
void keep_picture() {
    if (!options.screenshot) return;
    free(last_picture.pixels);
    last_picture = {nullptr, 0, 0};
    int32_t w, h;
    shown_screen_size(&w, &h);
    last_picture = picture_of_shown_copy(w, h, shown_palette());
}

// After the application ended: its last frame as the window of its final screen shows it (that
// window has the screen's exact size, so the screen sits at its origin).
void keep_last_frame() {
    if (!options.screenshot) return;
    // The end signal is posted while the machine shuts down: the size is noted by then.
    wait_for_machine_idle();
    int w = end_width.load(), h = end_height.load();
    free(last_picture.pixels);
    last_picture = {nullptr, 0, 0};
    if (w <= 0 || h <= 0 || w > FRAME_WIDTH || h > FRAME_HEIGHT) return;
    display_frame(0); // takes a frame that is still waiting into the shown copy
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = video_shared.palette[i].load();
    last_picture = picture_of_shown_copy(w, h, palette);
}

int write_end_picture() {
    if (!options.screenshot || last_picture.width <= 0 || last_picture.height <= 0) return 0;
    if (write_png(options.screenshot, last_picture.pixels, last_picture.width,
                  last_picture.height) == 0)
        return 0;
    fprintf(stderr, "run: cannot write %s: %s\n", options.screenshot, strerror(errno));
    return -1;
}
