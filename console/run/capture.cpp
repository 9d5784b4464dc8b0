// The runner's captures of the console window: F12 screenshots (PNG, console/lib/png_writer)
// and GIF recordings of the frames the window shows (F9, or the whole run with --record-gif),
// each frame with the machine time of its hand-over.
#include "console/run/capture.h"
#include "console/run/debug/run_driver.h"
#include "console/lib/png_writer.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/gif_recorder.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// ---- names next to the source ----

std::string source_folder, source_name;

// folder/NAME-YYYYMMDD-HHMMSS.extension, with -2, -3, ... when that file exists already (two
// captures within a second): 0, or -1 when no name is free.
int capture_path(const char *extension, std::string *out) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n < 1000; n++) {
        out->assign(source_folder).append("/").append(source_name).append("-").append(stamp);
        if (n > 1) out->append("-").append(std::to_string(n));
        out->append(".").append(extension);
        if (access(out->c_str(), F_OK) != 0) return 0;
    }
    return -1;
}

// ---- requests from the window keys ----

std::atomic<int> requests{0}; // bit 1 screenshot, bit 2 record
const int WANT_SCREENSHOT = 1, WANT_RECORD = 2;

// GUI thread, inside the runner's wait: the request is noted and the runner woken (its loop
// looks at the requests after every event).
void window_key_pressed(int key) {
    if (key == WINDOW_KEY_DEBUG) {
        debug_pause_request();
        return;
    }
    requests.fetch_or(key == WINDOW_KEY_SCREENSHOT ? WANT_SCREENSHOT : WANT_RECORD);
    runner_signal(SIGNAL_WAKE);
}

// The last frame taken, at its own size, as --screenshot keeps it at the end.
void take_screenshot() {
    std::string path;
    int32_t w, h;
    shown_screen_size(&w, &h);
    if (w <= 0 || h <= 0) {
        fprintf(stderr, "run: no picture to save (the screen has no size)\n");
        return;
    }
    PICTURE p = picture_of_shown_copy(w, h, shown_palette());
    if (!p.pixels || capture_path("png", &path) != 0) {
        fprintf(stderr, "run: cannot save the screenshot: %s\n",
                p.pixels ? "no free name beside the source" : strerror(ENOMEM));
    } else {
        if (write_png(path.c_str(), p.pixels, p.width, p.height) == 0)
            printf("%s\n", path.c_str());
        else
            fprintf(stderr, "run: cannot write %s: %s\n", path.c_str(), strerror(errno));
        fflush(stdout);
    }
    free(p.pixels);
}

// ---- the recording ----

struct RECORDING {
    int active;
    int announce; // F9 recordings print their path when they end
    std::string path;
    GIF_RECORDER *recorder; // made with the first frame, at its size
    int width, height;
    uint64_t frames_seen; // frames_displayed() when a frame was last recorded
    uint64_t last_time;   // machine time of the last frame recorded
};
RECORDING recording;
int fast_run = 0;
int record_gif_failed = 0; // the --record-gif file could not be written: the run fails
std::string base_title;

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
        fprintf(stderr, "run: cannot write %s: %s\n", recording.path.c_str(), strerror(errno));
        if (!recording.announce) record_gif_failed = 1;
    } else if (recording.announce)
        printf("%s\n", recording.path.c_str());
    fflush(stdout);
    return result;
}

void start_recording(const char *path, int announce) {
    recording = RECORDING{};
    recording.path = path;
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
        fprintf(stderr, "run: the screen size changed: the recording %s ends\n",
                recording.path.c_str());
        stop_recording();
        return;
    }
    if (!recording.recorder) {
        recording.recorder = gif_record_start(recording.path.c_str(), w, h);
        if (!recording.recorder) {
            fprintf(stderr, "run: cannot write %s: %s\n", recording.path.c_str(),
                    strerror(errno));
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
    base_title = title;
    const char *slash = strrchr(source, '/');
    std::string folder(!slash ? "." : slash == source ? "/" : source,
                       !slash || slash == source ? 1 : size_t(slash - source));
    char *real = realpath(folder.c_str(), nullptr);
    source_folder = real ? real : folder;
    free(real);
    const char *base = slash ? slash + 1 : source;
    const char *dot = strrchr(base, '.');
    source_name.assign(base, dot && dot != base ? size_t(dot - base) : strlen(base));
    if (record_gif) start_recording(record_gif, 0);
    set_window_key_handler(window_key_pressed);
}

const char *capture_title() {
    static std::string marked;
    if (!recording.active) return base_title.c_str();
    marked = base_title + " - recording";
    return marked.c_str();
}

void capture_serve() {
    int wanted = requests.exchange(0);
    if (wanted & WANT_SCREENSHOT) take_screenshot();
    if (wanted & WANT_RECORD) {
        if (recording.active) {
            stop_recording();
        } else {
            std::string path;
            if (capture_path("gif", &path) == 0)
                start_recording(path.c_str(), 1);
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
