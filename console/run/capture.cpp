// The runner's captures of the console window: F12 screenshots (PNG, console/lib/png_writer)
// and GIF recordings of the frames the window shows (F9, or the whole run with --record-gif),
// each frame with the machine time of its hand-over.
#include "console/run/capture.h"
#include "console/lib/png_writer.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/gif_recorder.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// ---- names next to the source ----

char source_folder[PATH_MAX], source_name[256];

// folder/NAME-YYYYMMDD-HHMMSS.extension, with -2, -3, ... when that file exists already (two
// captures within a second): 0, or -1 when no name fits.
int capture_path(const char *extension, char *out, size_t size) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 1000; n++) {
        char suffix[16] = "";
        if (n > 1) snprintf(suffix, sizeof suffix, "-%d", n);
        int length = snprintf(out, size, "%s/%s-%s%s.%s", source_folder, source_name, stamp, suffix,
                              extension);
        if (length < 0 || (size_t)length >= size) return -1;
        if (access(out, F_OK) != 0) return 0;
    }
    return -1;
}

// ---- requests from the window keys ----

std::atomic<int> requests{0}; // bit 1 screenshot, bit 2 record
const int WANT_SCREENSHOT = 1, WANT_RECORD = 2;

// GUI thread: the request is noted and the runner woken as for F12 (its loop looks at the
// requests after every event).
void window_key_pressed(int key) {
    requests.fetch_or(key == WINDOW_KEY_SCREENSHOT ? WANT_SCREENSHOT : WANT_RECORD);
    post_key_once(-134);
}

// The last frame taken, at its own size, as --screenshot keeps it at the end.
void take_screenshot() {
    char path[PATH_MAX + 300];
    int32_t w, h;
    shown_screen_size(&w, &h);
    if (w <= 0 || h <= 0) {
        fprintf(stderr, "run: no picture to save (the screen has no size)\n");
        return;
    }
    PICTURE p = picture_of_shown_copy(w, h, shown_palette());
    if (!p.pixels || capture_path("png", path, sizeof path) != 0) {
        fprintf(stderr, "run: cannot save the screenshot\n");
    } else {
        if (write_png(path, p.pixels, p.width, p.height) == 0)
            printf("%s\n", path);
        else
            fprintf(stderr, "run: cannot write %s\n", path);
        fflush(stdout);
    }
    free(p.pixels);
}

// ---- the recording ----

struct RECORDING {
    int active;
    int announce; // F9 recordings print their path when they end
    char path[PATH_MAX + 300];
    GIF_RECORDER *recorder; // made with the first frame, at its size
    int width, height;
    uint64_t frames_seen; // frames_displayed() when a frame was last recorded
    uint64_t last_time;   // machine time of the last frame recorded
};
RECORDING recording;
int fast_run = 0;
int record_gif_failed = 0; // the --record-gif file could not be written: the run fails
char base_title[260];

const uint64_t FRAME_PERIOD_NS = 1000000000 / 60;

// Ends the recording: the last frame stays for a frame period, or until end (in a paced run at
// least until now). 0, or -1 when the file could not be written.
int stop_recording(uint64_t end = 0) {
    if (!recording.active) return 0;
    recording.active = 0;
    if (!recording.recorder) return 0; // not one frame: no file
    if (end < recording.last_time + FRAME_PERIOD_NS) end = recording.last_time + FRAME_PERIOD_NS;
    if (!fast_run) {
        uint64_t now = machine_time_ns();
        if (now > end) end = now;
    }
    int result = gif_record_finish(recording.recorder, end);
    recording.recorder = nullptr;
    if (result != 0) {
        fprintf(stderr, "run: cannot write %s\n", recording.path);
        if (!recording.announce) record_gif_failed = 1;
    } else if (recording.announce)
        printf("%s\n", recording.path);
    fflush(stdout);
    return result;
}

void start_recording(const char *path, int announce) {
    recording = RECORDING{};
    snprintf(recording.path, sizeof recording.path, "%s", path);
    recording.active = 1;
    recording.announce = announce;
    recording.frames_seen = frames_displayed();
}

// The frame the window shows, when it is new since the last one recorded, at the frame's own
// size: a window built before a screen change that the runner has not followed yet takes
// frames of another size meanwhile.
void record_frame() {
    uint64_t seen = frames_displayed();
    int32_t w, h;
    shown_screen_size(&w, &h);
    if (w <= 0 || h <= 0 || seen == recording.frames_seen) return;
    recording.frames_seen = seen;
    if (recording.recorder && (w != recording.width || h != recording.height)) {
        fprintf(stderr, "run: the screen size changed: the recording %s ends\n", recording.path);
        stop_recording();
        return;
    }
    if (!recording.recorder) {
        recording.recorder = gif_record_start(recording.path, w, h);
        if (!recording.recorder) {
            fprintf(stderr, "run: cannot write %s\n", recording.path);
            if (!recording.announce) record_gif_failed = 1;
            recording.active = 0;
            return;
        }
        recording.width = w;
        recording.height = h;
    }
    uint64_t time = shown_frame_time();
    int r = gif_record_frame(recording.recorder, shown_copy, FRAME_WIDTH, shown_palette(), time);
    if (r == 0)
        recording.last_time = time;
    else
        stop_recording(time); // full (ten minutes: it ends at the limit) or failed
}

} // namespace

void capture_start(const char *source, const char *record_gif, int fast, const char *title) {
    fast_run = fast;
    snprintf(base_title, sizeof base_title, "%s", title);
    const char *slash = strrchr(source, '/');
    char folder[PATH_MAX];
    if (slash)
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - source), source);
    else
        snprintf(folder, sizeof folder, ".");
    if (!folder[0]) snprintf(folder, sizeof folder, "/");
    if (!realpath(folder, source_folder))
        snprintf(source_folder, sizeof source_folder, "%s", folder);
    const char *base = slash ? slash + 1 : source;
    const char *dot = strrchr(base, '.');
    int length = dot && dot != base ? (int)(dot - base) : (int)strlen(base);
    snprintf(source_name, sizeof source_name, "%.*s", length, base);
    if (record_gif) start_recording(record_gif, 0);
    set_window_key_handler(window_key_pressed);
}

const char *capture_title() {
    static char marked[300];
    if (!recording.active) return base_title;
    snprintf(marked, sizeof marked, "%s - recording", base_title);
    return marked;
}

void capture_serve() {
    int wanted = requests.exchange(0);
    if (wanted & WANT_SCREENSHOT) take_screenshot();
    if (wanted & WANT_RECORD) {
        if (recording.active) {
            stop_recording();
        } else {
            char path[PATH_MAX + 300];
            if (capture_path("gif", path, sizeof path) == 0)
                start_recording(path, 1);
            else
                fprintf(stderr, "run: cannot start a recording\n");
        }
    }
    int was_active = recording.active;
    if (recording.active) record_frame();
    if (was_active != recording.active || (wanted & WANT_RECORD)) set_window_title(capture_title());
}

PICTURE picture_of_shown_copy(int width, int height, const uint32_t *palette) {
    PICTURE p = {nullptr, 0, 0};
    if (width <= 0 || height <= 0 || width > FRAME_WIDTH || height > FRAME_HEIGHT) return p;
    p.pixels = (uint8_t *)malloc((size_t)width * height * 4);
    if (!p.pixels) return p;
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t c = palette[shown_copy[y * FRAME_WIDTH + x]];
            uint8_t *to = p.pixels + ((size_t)y * width + x) * 4;
            to[0] = (uint8_t)c; // raster pixel: red, green, blue, unused
            to[1] = (uint8_t)(c >> 8);
            to[2] = (uint8_t)(c >> 16);
            to[3] = 0;
        }
    return p;
}

int capture_recording() {
    return recording.active;
}

int capture_finish(uint64_t end_ns) {
    return stop_recording(end_ns) != 0 || record_gif_failed ? -1 : 0;
}
