// The console program `run`: checks the command line, compiles the application, loads it and
// serves the console window (frames, screen changes, Esc) until the application has ended.
#include "console/lib/png_writer.h"
#include "console/lib/random.h"
#include "console/run/capture.h"
#include "console/run/watch.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/diagnostics.h"
#include "console/run/compiler/listing.h"
#include "console/run/debug/debug_info.h"
#include "console/run/debug/run_driver.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/console_window.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/input_script.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/saved.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/disassembler.h"
#include "console/run/vm/machine.h"
#include "console/run/web/export.h"
#include "console/win/process.h"
#include "console/win/viewer.h"
#include "console/win/win.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>

namespace {

const char *const TITLE = "Console - Version 14";
const char *const USAGE_LINE =
    "usage: run [--help] [--version] [--headless] [--fast] [--frames=N] [--seconds=S] "
    "[--screenshot=FILE.png] [--record-gif=FILE.gif] [--scale=N|auto] [--fullscreen] "
    "[--bot-stdio] [--bot-bytes] [--open-listing] [--input=FILE] [--record-input=FILE] "
    "[--seed=N] [--export-html=FILE.html] [--disassemble] [--save-dir=DIR] [--no-save] "
    "[--profile=FILE] [--meter] "
    "SOURCE|FILE.run [-wav=FILE.wav]\n";
const char *const HELP =
    "usage: run [options] SOURCE [-wav=FILE.wav]\n"
    "       run [options] FILE.run [-wav=FILE.wav]\n"
    "Compiles SOURCE, an application of the console language, into NAME.run and NAME.lis next\n"
    "to it (hello.txt gives hello.run and hello.lis), and runs it in the console window; a\n"
    "FILE.run is loaded and run as it is. Esc ends the program. Errors are reported on stderr\n"
    "as SOURCE:LINE:COLUMN: with the source line; the listing opens in the desktop's viewer\n"
    "only when stderr is no terminal. SOURCE may be UTF-8 (characters beyond ISO 8859-1 are\n"
    "refused) or 8-bit ISO 8859-1 text.\n"
    "\n"
    "  -wav=FILE.wav          record everything the synthesizer plays into FILE.wav\n"
    "  --headless             run without a window and without an audio device\n"
    "  --fast                 run the machine at full speed (machine time follows the\n"
    "                         instruction count, so runs are reproducible)\n"
    "  --frames=N             end after the N-th frame has been displayed\n"
    "  --seconds=S            end after S seconds of machine time (S may have decimals)\n"
    "  --screenshot=FILE.png  at the end, write what the console window shows as a PNG file\n"
    "  --record-gif=FILE.gif  record the whole run as an animated GIF (also headless; at most\n"
    "                         10 minutes of machine time)\n"
    "  --scale=N|auto         show every screen pixel as N x N pixels (1 to 8); auto, the\n"
    "                         default, takes the largest N whose window fits the desktop\n"
    "  --fullscreen           start in fullscreen (Alt+Enter switches)\n"
    "  --bot-stdio            bot messages: each line of standard input is one message, every\n"
    "                         bot event is written to standard output as a line, in UTF-8\n"
    "  --bot-bytes            --bot-stdio with the lines' raw bytes both ways (8-bit text)\n"
    "  --open-listing         open the listing of a compile error in the desktop's viewer\n"
    "                         even when stderr is a terminal\n"
    "  --input=FILE           play the input events of FILE, one a line: FRAME down K,\n"
    "                         FRAME up K (K a key code or name: left, space, a, f1 ...),\n"
    "                         FRAME type TEXT, FRAME mouse X Y B; each takes effect just\n"
    "                         before frame FRAME (from 1) is handed over; # starts a comment\n"
    "  --record-input=FILE    write every input that took effect to FILE in that format\n"
    "  --seed=N               random draws a fixed sequence for N; with --fast and --input\n"
    "                         a run repeats exactly\n"
    "  --export-html=FILE.html\n"
    "                         instead of running SOURCE, write FILE.html: one web page that\n"
    "                         plays it in a browser\n"
    "  --disassemble          instead of running SOURCE, print the header and every\n"
    "                         instruction of its .run file, with the source lines of the\n"
    "                         listing beside it\n"
    "  --watch                keep watching SOURCE: each save stops the application, compiles\n"
    "                         again and starts the new one in the same window (a compile error\n"
    "                         shows on the screen and on stderr until the next save)\n"
    "  --save-dir=DIR         keep the application's saved memory (store, stored) in DIR\n"
    "                         instead of $XDG_DATA_HOME/console/saved or\n"
    "                         ~/.local/share/console/saved\n"
    "  --no-save              saved memory starts empty and is kept in memory only\n"
    "  --profile=FILE         write the instructions executed per source line and routine,\n"
    "                         with the call graph, to FILE in the callgrind format\n"
    "                         (callgrind_annotate FILE, KCachegrind)\n"
    "  --meter                show the instructions each frame used of its 4166 and the share\n"
    "                         waiting in sync: in the window title, headless one line a\n"
    "                         second on stderr\n"

    "  --help                 show this help\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 when the application ended by itself (or at --frames / --seconds), 1 on a\n"
    "wrong command line, a compile error, a file that cannot be loaded, a recording that\n"
    "cannot be written or Esc, 2 after a run-time error (however the run ends).\n"
    "\n"
    "Window keys: Alt+Enter fullscreen on and off; F12 saves the picture as SOURCE-DATE-TIME.png\n"
    "next to the source (its path goes to standard output); F9 starts and stops recording an\n"
    "animated GIF, SOURCE-DATE-TIME.gif, likewise. The application never sees these keys.\n";
const char *const NO_SOURCE = "usage: run [options] SOURCE|FILE.run [-wav=FILE.wav]\n"
                              "or drop a source onto the Console launcher; run --help tells more";

struct OPTIONS {
    int headless, fast, bot_stdio, bot_bytes, open_listing, watch;
    long frames;                      // 0: no limit
    double seconds;                   // 0: no limit
    const char *screenshot;           // null: none
    const char *input, *record_input; // null: none
    int seeded;
    unsigned long long seed;
    const char *record_gif;  // null: none
    int scale, fullscreen;   // scale 0: the largest that fits
    const char *export_html; // null: run the application
    int disassemble;
    const char *save_dir; // null: the user's data folder
    int no_save;
    const char *profile; // null: none
    int meter;
};
OPTIONS options;

// ---- the runner's own options ----

// Removes every "--" argument from argv; 0 to go on, 1 when the program is done with
// *status (help, version, bad option).
int take_options(int *argc, char **argv, int *status) {
    int kept = 1;
    const char *bad = nullptr;
    int help = 0, version = 0;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        if (strncmp(a, "--", 2) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        char *end = nullptr;
        if (strcmp(a, "--help") == 0)
            help = 1;
        else if (strcmp(a, "--version") == 0)
            version = 1;
        else if (strcmp(a, "--headless") == 0)
            options.headless = 1;
        else if (strcmp(a, "--fast") == 0)
            options.fast = 1;
        else if (strcmp(a, "--bot-stdio") == 0)
            options.bot_stdio = 1;
        else if (strcmp(a, "--watch") == 0)
            options.watch = 1;
        else if (strcmp(a, "--bot-bytes") == 0)
            options.bot_stdio = options.bot_bytes = 1;
        else if (strcmp(a, "--open-listing") == 0)
            options.open_listing = 1;
        else if (strncmp(a, "--frames=", 9) == 0) {
            errno = 0;
            options.frames = strtol(a + 9, &end, 10);
            if (errno || end == a + 9 || *end || options.frames < 1) bad = a;
        } else if (strncmp(a, "--seconds=", 10) == 0) {
            errno = 0;
            options.seconds = strtod(a + 10, &end);
            if (errno || end == a + 10 || *end || !(options.seconds > 0) ||
                !std::isfinite(options.seconds))
                bad = a;
        } else if (strncmp(a, "--screenshot=", 13) == 0) {
            options.screenshot = a + 13;
            if (!*options.screenshot) bad = a;
        } else if (strncmp(a, "--input=", 8) == 0) {
            options.input = a + 8;
            if (!*options.input) bad = a;
        } else if (strncmp(a, "--record-input=", 15) == 0) {
            options.record_input = a + 15;
            if (!*options.record_input) bad = a;
        } else if (strncmp(a, "--save-dir=", 11) == 0) {
            options.save_dir = a + 11;
            if (!*options.save_dir) bad = a;
        } else if (strncmp(a, "--profile=", 10) == 0) {
            options.profile = a + 10;
            if (!*options.profile) bad = a;
        } else if (strcmp(a, "--meter") == 0) {
            options.meter = 1;
        } else if (strcmp(a, "--no-save") == 0) {
            options.no_save = 1;
        } else if (strncmp(a, "--seed=", 7) == 0) {
            errno = 0;
            options.seed = strtoull(a + 7, &end, 10);
            options.seeded = 1;
            if (errno || end == a + 7 || *end || a[7] < '0' || a[7] > '9') bad = a;
        } else if (strncmp(a, "--record-gif=", 13) == 0) {
            options.record_gif = a + 13;
            if (!*options.record_gif) bad = a;
        } else if (strncmp(a, "--scale=", 8) == 0) {
            options.scale = strcmp(a + 8, "auto") == 0 ? 0 : (int)strtol(a + 8, &end, 10);
            if (strcmp(a + 8, "auto") != 0 &&
                (*end || end == a + 8 || options.scale < 1 || options.scale > MAX_WINDOW_SCALE))
                bad = a;
        } else if (strcmp(a, "--fullscreen") == 0) {
            options.fullscreen = 1;
        } else if (strcmp(a, "--disassemble") == 0) {
            options.disassemble = 1;
        } else if (strncmp(a, "--export-html=", 14) == 0) {
            options.export_html = a + 14;
            if (!*options.export_html) bad = a;
        } else if (!bad) {
            bad = a;
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    if (bad) {
        fprintf(stderr, "run: bad option %s; %s", bad, USAGE_LINE);
        *status = -1;
        return 1;
    }
    if (help || version) {
        fputs(help ? HELP : "Console - Version 14\n", stdout);
        *status = 0;
        return 1;
    }
    return 0;
}

// ---- hooks around the machine: run-time errors and the machine-time limit ----

std::atomic<int> error_code{0};
void (*screen_error)(int) = nullptr;

void record_error(int code) {
    error_code = code;
    print_run_time_diagnostic(machine.instruction_start, run_error_message(code), code);
    if (screen_error) {
        screen_error(code);
        return;
    }
    print_run_error(code);
}

std::atomic<int> time_up{0};
uint64_t time_limit_ns = 0;

// Fast mode: the machine reached the instruction limit that stands for --seconds (VM thread).
void time_limit_reached() {
    time_up = 1;
    post_key_once(-134); // wakes the runner as F12 does
}

// Paced machine time is the time since the load, which goes on while the machine waits
// (the error screen, for one): a timer stands for it.
void start_timer() {
    try {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::nanoseconds(time_limit_ns));
            time_up = 1;
            post_key_once(-134);
        }).detach();
    } catch (...) {
        fprintf(stderr, "run: no thread for --seconds; the run is not limited\n");
    }
}

// ---- the screen at the end ----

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

// ---- the screenshot ----

PICTURE last_picture = {nullptr, 0, 0};

// Headless, nobody sees the window: frames are taken without being painted into it (the
// picture at the end comes from the shown copy).
bool unseen() {
    return options.headless || win_headless_requested();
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
    while (machine_state.load() != MACHINE_IDLE)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int w = end_width.load(), h = end_height.load();
    free(last_picture.pixels);
    last_picture = {nullptr, 0, 0};
    if (w <= 0 || h <= 0 || w > FRAME_WIDTH || h > FRAME_HEIGHT) return;
    display_frame(0, 1); // takes a frame that is still waiting into the shown copy
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = video_shared.palette[i].load();
    last_picture = picture_of_shown_copy(w, h, palette);
}

// ---- the end of a run ----

// The exit value after the application was loaded: keeps the picture, writes the screenshot.
int finish(int result) {
    saved_finish();
    if (options.profile) {
        while (machine_state.load() != MACHINE_IDLE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (write_profile() != 0) {
            fprintf(stderr, "run: cannot write %s\n", options.profile);
            if (result == 0) result = -1;
        }
    }
    audio_finish();
    if (result == 0 && audio_recording_failed()) result = -1;
    if (input_end_recording() != 0) {
        fprintf(stderr, "run: cannot write %s\n", options.record_input);
        if (result == 0) result = -1;
    }
    if (capture_finish(time_up.load() ? time_limit_ns : 0) != 0 && result == 0) result = -1;
    if (error_code.load() != 0) result = 2;
    if (options.screenshot && last_picture.width > 0 && last_picture.height > 0 &&
        write_png(options.screenshot, last_picture.pixels, last_picture.width,
                  last_picture.height) != 0) {
        fprintf(stderr, "run: cannot write %s\n", options.screenshot);
        if (result == 0) result = -1;
    }
    return result;
}

// An error screen shows one frame and then waits: a frame limit, or a machine-time limit that
// stands still with the instruction count, ends the run once it is on the screen.
// Watching, --frames counts the frames of the application now running; a compile error's
// screen waits for the next save.
uint64_t frames_before = 0;
int showing_compile_error = 0;

int frames_done() {
    if (showing_compile_error) return 0;
    if (error_screen_shown.load() && win_windows_available() &&
        (options.frames > 0 || (options.seconds > 0 && options.fast)))
        return 1;
    return options.frames > 0 && (long)(frames_displayed() - frames_before) >= options.frames;
}

// ---- live reload (--watch) ----

struct WATCH {
    const char *source;      // null: not watching
    unsigned compiled_saves; // the saves that the running application was compiled after
    char run_path[320];
};
WATCH watch = {nullptr, 0, ""};

void wake_runner() {
    post_key_once(-134);
}

// A compile error of a save on the console screen, in the style of the run-time error line: a
// small application that prints the line runs in the application's place until the next save.
void show_compile_error() {
    const char *name = strrchr(watch.source, '/');
    char line[1024];
    snprintf(line, sizeof line, "%s:%d:%d: error: %s", name ? name + 1 : watch.source,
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
    char run_path[320];
    if (written && compile_application(source.c_str(), run_path) == 0 &&
        read_application_file(run_path, 640, 480) == 0)
        showing_compile_error = 1;
    // The loader has the application in memory now: the folder goes, nothing is left in /tmp.
    for (const char *extension : {".txt", ".run", ".lis", ".dbg"})
        unlink((std::string(folder) + "/error" + extension).c_str());
    rmdir(folder);
}

// After a save: the running application stops (its sound and video state with it), the source
// is compiled again and the new application starts, or the compile error shows.
void reload_source() {
    watch.compiled_saves = source_saves.load();
    stop_machine();
    error_code = 0;
    error_screen_shown = 0;
    showing_compile_error = 0;
    frames_before = frames_displayed();
    if (compile_application(watch.source, watch.run_path) == 0 &&
        read_application_file(watch.run_path, 640, 480) == 0)
        return;
    if (compile_error.message[0]) show_compile_error();
}

// Paced with a window and no frame limit, the machine shows its frames while the runner waits
// for events; a recording takes them here.
bool machine_may_show() {
    return !unseen() && !options.fast && options.frames == 0;
}

// The meter's line in the window title, when it changed.
void show_meter() {
    static std::string shown;
    std::string text = meter_text();
    if (text.empty() || text == shown) return;
    shown = text;
    set_window_title((std::string(capture_title()) + " - " + text).c_str());
}

// --profile and --meter read the application's debug information beside its .run file.
DEBUG_INFO_FILE debug_info;

int start_run_driver(const char *run_path) {
    if (!options.profile && !options.meter) return 0;
    if (options.profile) {
        char base[BASE_NAME_SIZE];
        make_base_name(run_path, base);
        std::string why, path = std::string(base) + ".dbg";
        if (read_debug_info(path.c_str(), &debug_info, &why) != 0) {
            fprintf(stderr, "run: --profile needs the debug information the compiler writes: %s\n",
                    why.c_str());
            return -1;
        }
        profile_start(options.profile, &debug_info);
    }
    if (options.meter) meter_start(unseen());
    install_run_driver(!options.fast);
    return 0;
}

// The console window cycle; gives the exit value.
int serve_window() {
    for (;;) {
        int32_t w, h;
        int id = open_console_window(capture_title(), &w, &h);
        for (;;) {
            capture_serve();
            if (watch.source && source_saves.load() != watch.compiled_saves) reload_source();
            if (frames_done() || time_up.load()) {
                keep_picture();
                close_screen();
                return finish(0);
            }
            EVENT e;
            frame_shown_by_machine(machine_may_show() && !capture_recording() ? id : 0);
            get_event(&e);
            frame_shown_by_machine(0);
            if (e.kind != EVENT_KEY) continue;
            if (e.code == 108) {
                display_frame(unseen() ? 0 : id, 0);
                if (options.meter && !unseen()) show_meter();
                saved_flush(); // at most one write a frame
            } else if (e.code == 111) {
                // Watching, an application that ended stays on the screen until the next save.
                if (watch.source && !machine_running()) continue;
                close_screen();
                if (machine_running()) break;
                keep_last_frame();
                return finish(0);
            } else if (e.code == 100) {
                keep_picture();
                close_screen();
                return finish(-1);
            }
        }
    }
}

// ---- input scripts and recordings ----

INPUT_SCRIPT input_script;

// Reads and checks the --input script: 0, or -1 after the error was reported.
int load_input_script(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "run: cannot read %s\n", path);
        return -1;
    }
    const size_t LIMIT = 64u << 20;
    char *text = (char *)malloc(LIMIT + 1);
    size_t n = text ? fread(text, 1, LIMIT + 1, f) : 0;
    int failed = !text || ferror(f);
    fclose(f);
    if (failed || n > LIMIT) {
        fprintf(stderr, "run: cannot read %s%s\n", path, n > LIMIT ? " (larger than 64 MB)" : "");
        free(text);
        return -1;
    }
    uint32_t line;
    char message[160];
    int r = parse_input_script(text, n, &input_script, &line, message, sizeof message);
    free(text);
    if (r != 0) {
        fprintf(stderr, "run: %s:%u: %s\n", path, line, message);
        return -1;
    }
    input_set_script(&input_script);
    return 0;
}

// The .run file of the application argument into run_path (320 bytes): a compiled application
// as it is, a source compiled. 0, or -1 after a compile error.
int application_file(const char *argument, char *run_path) {
    size_t length = strlen(argument);
    if (length > 4 && strcmp(argument + length - 4, ".run") == 0) {
        snprintf(run_path, 320, "%s", argument);
        return 0;
    }
    if (compile_application(argument, run_path) == 0) return 0;
    if (error_listing()) show_text_file_to_user(error_listing());
    return -1;
}

} // namespace

int program_main(int argc, char **argv) {
    int status;
    if (take_options(&argc, argv, &status)) return status;
    // The command line is checked first; its box also reaches stderr without a display.
    if (argc < 2 || argc > 3) {
        char text[300];
        snprintf(text, sizeof text, "%s\n%s",
                 argc < 2 ? "no application given" : "too many arguments", NO_SOURCE);
        message_box("run", text, " ok ");
        return -1;
    }
    if (options.export_html) {
        size_t size;
        char run_path[320];
        if (!web_player_page(&size)) return export_html(argv[1], "", options.export_html, 0);
        set_text_viewer_forced(options.open_listing);
        if (application_file(argv[1], run_path) != 0) return -1;
        return export_html(argv[1], run_path, options.export_html, strcmp(run_path, argv[1]) != 0);
    }
    if (options.disassemble) {
        char run_path[320];
        set_text_viewer_forced(options.open_listing);
        if (application_file(argv[1], run_path) != 0) return -1;
        return disassemble_file(run_path, stdout) == 0 ? 0 : -1;
    }
    if (!options.headless && !win_headless_requested() && !win_windows_available()) {
        fprintf(stderr, "run: no display available; use --headless to run without a window\n");
        return -1;
    }
    if (options.input && load_input_script(options.input) != 0) return -1;
    if (options.record_input) {
        FILE *f = fopen(options.record_input, "w");
        if (!f) {
            fprintf(stderr, "run: cannot write %s\n", options.record_input);
            return -1;
        }
        input_set_recording(f);
    }
    if (options.seeded) random_seed(options.seed);
    install_runtime();
    // The runner's part goes around the runtime's hooks: an error is recorded (the exit
    // status, the diagnostic) before its screen, the final screen size is noted before the
    // video goes, and --seconds in fast mode is an instruction limit.
    screen_error = machine_hooks.show_error;
    machine_hooks.show_error = record_error;
    next_video_shutdown = machine_hooks.video_shutdown;
    machine_hooks.video_shutdown = note_final_screen;
    // Beyond a billion seconds (about 31 years) the limit is as good as none.
    time_limit_ns = (uint64_t)((options.seconds < 1e9 ? options.seconds : 1e9) * 1e9);
    if (options.seconds > 0 && options.fast) {
        set_instruction_limit((time_limit_ns + NS_PER_INSTRUCTION - 1) / NS_PER_INSTRUCTION);
        machine_hooks.limit_reached = time_limit_reached;
    }
    set_fast_mode(options.fast != 0);
    // Nothing here looks at the frames of a paced headless run that makes no picture and counts
    // no frames: the machine takes them itself.
    frame_taken_by_machine(unseen() && !options.fast && !options.screenshot &&
                           !options.record_gif && options.frames == 0 && !options.watch);
    if (options.bot_stdio) bot_start_stdio_host(options.bot_bytes);
    if (argc == 3 && strncasecmp(argv[2], "-wav=", 5) == 0) audio_set_wav_path(argv[2] + 5);
    set_text_viewer_forced(options.open_listing);
    char run_path[320];
    if (options.watch) {
        size_t length = strlen(argv[1]);
        if (length > 4 && strcmp(argv[1] + length - 4, ".run") == 0) {
            fprintf(stderr, "run: --watch takes a source to compile, not a compiled .run file\n");
            return -1;
        }
        // Each save compiles again: a compile error is on the screen and stderr, not a viewer.
        set_text_viewer_forced(-1);
        watch.source = argv[1];
        if (watch_source(argv[1], wake_runner) != 0) return -1;
    }
    if (application_file(argv[1], run_path) != 0) {
        if (!options.watch) return -1;
        snprintf(run_path, sizeof run_path, "%s", argv[1]); // names the listing as a compile would
    }
    snprintf(watch.run_path, sizeof watch.run_path, "%s", run_path);
    if (start_run_driver(run_path) != 0) return -1;
    char base[BASE_NAME_SIZE], listing[BASE_NAME_SIZE + 4];
    make_base_name(run_path, base);
    const char *slash = strrchr(base, '/');
    snprintf(listing, sizeof listing, "%s.lis", slash ? slash + 1 : base);
    set_listing_name(listing);
    // Saved memory belongs to the application's name: game.txt and game.run share it.
    if (options.no_save)
        saved_memory_only();
    else
        saved_open_file(slash ? slash + 1 : base, options.save_dir);
    set_end_hook(saved_finish); // also when the window's close button ends the process
    if (options.watch && compile_error.message[0]) {
        show_compile_error(); // the first compilation failed: wait for a save that mends it
    } else if (read_application_file(run_path, 640, 480) != 0) {
        char text[400];
        snprintf(text, sizeof text, "loading .run failed: %s: %s", run_path, load_failure_reason());
        message_box("error", text, "ok");
        return -1;
    }
    set_window_view(options.scale, options.fullscreen);
    capture_start(argv[1], options.record_gif, options.fast, TITLE);
    if (options.seconds > 0 && !options.fast) start_timer();
    // The runner holds its part of the window layer from here on and lends it in its waits.
    lend_layer_in_waits(1);
    int result = serve_window();
    lend_layer_in_waits(0);
    return result;
}
