// The console program `run`: checks the command line, compiles the application, loads it and
// serves the console window (frames, screen changes, Esc) until the application has ended.
#include "console/lib/file_replacement.h"
#include "console/lib/random.h"
#include "console/run/capture.h"
#include "console/run/cartridge_run.h"
#include "console/run/end_picture.h"
#include "console/run/limits.h"
#include "console/run/options.h"
#include "console/run/reload.h"
#include "console/run/studio_runner.h"
#include "console/run/signal_end.h"
#include "console/run/watch.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/diagnostics.h"
#include "console/run/compiler/listing.h"
#include "console/run/debug/dap.h"
#include "console/run/debug/debug_info.h"
#include "console/run/debug/run_driver.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/input_script.h"
#include "console/run/runtime/runner.h"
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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// The window's title: the application's name, then the system's.
const char *const TITLE_END = " - Console";
const char *const NO_SOURCE = "usage: run [options] SOURCE|FILE.run [-wav=FILE.wav]\n"
                              "or drop a source onto the Console launcher; run --help tells more";

// Headless, nobody sees the window: frames are taken without being painted into it (the
// picture at the end comes from the shown copy).
bool unseen() {
    return options.headless || win_headless_requested();
}

// ---- the end of a run ----

OUTPUT_FILE input_recording; // --record-input

// Standard output took everything written to it (the bot's lines, a disassembly): true, or
// false after a line on stderr (a full disk, /dev/full, a closed pipe).
bool output_written() {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout)) return true;
    int error = errno ? errno : bot_output_error() ? bot_output_error() : EIO;
    fprintf(stderr, "run: cannot write to standard output: %s\n", strerror(error));
    return false;
}

// The exit value after the application was loaded: keeps the picture, writes the screenshot.
int finish(int result) {
    saved_finish();
    // The machine may still run (a frame or time limit, Esc or a signal ends the run on the
    // runner's side): it stops before the profile is written and the recordings end.
    stop_machine();
    if (options.profile && write_profile() != 0) {
        fprintf(stderr, "run: cannot write %s: %s\n", options.profile, strerror(errno));
        if (result == 0) result = -1;
    }
    audio_finish();
    if (result == 0 && audio_recording_failed()) result = -1;
    if (options.record_input) {
        // The recording replaces an earlier file only once it was written whole.
        errno = 0;
        int failed = input_end_recording();
        int error = errno;
        if (close_output_file(&input_recording, failed == 0) != 0 || failed) {
            fprintf(stderr, "run: cannot write %s: %s\n", options.record_input,
                    strerror(failed && error ? error : errno ? errno : EIO));
            if (result == 0) result = -1;
        }
    }
    if (capture_finish(limits.time_up.load() ? limits.time_limit_ns : 0) != 0 && result == 0)
        result = -1;
    if (!output_written() && result == 0) result = -1;
    if (limits.error_code.load() != 0) result = 2;
    if (write_end_picture() != 0 && result == 0) result = -1;
    return result;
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
        std::string why, path = base_name(run_path) + ".dbg";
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

// The display went away: the run ends as by Esc, but without a window to close (nothing may
// wait for the display any more), with one line on stderr and status 1. The layer calls it on
// the GUI thread where it found the loss (inside the display library). Never returns.
[[noreturn]] void end_without_display() {
    keep_picture();
    finish(-1);
    fprintf(stderr, "run: lost the connection to the display\n");
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

// After each frame taken: the meter in the title.
void frame_taken() {
    if (options.meter && !unseen()) show_meter();
}

const RUNNER runner = {capture_title, 0, 0, frame_taken};

// The console window cycle (GUI thread); gives the exit value.
int serve_window() {
    RUNNER r = runner;
    r.show = !unseen();
    r.keep_ended = watch.source != nullptr; // watching, an ended application stays on the screen
    runner_start(&r);
    for (;;) {
        if (display_lost()) end_without_display();
        capture_serve();
        if (watch.source && source_saves.load() != watch.compiled_saves) reload_source();
        if (frames_done() || limits.time_up.load()) {
            keep_picture();
            return finish(0);
        }
        if (signal_end_requested()) { // SIGINT, SIGTERM, SIGHUP: as Esc
            keep_picture();
            return finish(-1);
        }
        RUNNER_RESULT result = runner_step(&r, 1);
        if (result == RUNNER_ESCAPE) {
            int studio_took = options.edit ? studio_runner_escape() : 0;
            if (studio_took == 1) continue;
            if (studio_took == 2) { // the studio's own screen again
                runner_start(&r);
                continue;
            }
            keep_picture();
            return finish(-1);
        }
        if (result == RUNNER_APPLICATION_ENDED) {
            if (options.edit && studio_runner_next()) { // the studio, or the game it runs, next
                runner_start(&r);
                continue;
            }
            keep_last_frame();
            return finish(0);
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

// The .run file of the application argument into *run_path: a compiled application as it is,
// a source compiled, a cartridge's application in a temporary file. 0, or -1 after a compile
// error or a cartridge that cannot be read.
int application_file(const char *argument, std::string *run_path) {
    if (is_cartridge_path(argument)) return cartridge_file(argument, run_path);
    size_t length = strlen(argument);
    if (length > 4 && strcmp(argument + length - 4, ".run") == 0) {
        *run_path = argument;
        return 0;
    }
    if (compile_application(argument, run_path) == 0) return 0;
    if (error_listing()) show_text_file_to_user(error_listing());
    return -1;
}

// Saved memory belongs to the application: its name and a hash of the absolute path of its
// source without the extension (game.txt and game.run beside it share it; a game.txt in
// another folder has its own), or of a cartridge's payload. The file of the name alone, as
// runs kept it before, is taken over once.
void open_saved_memory(const std::string &base) {
    size_t slash = base.rfind('/');
    std::string name = base.substr(slash + 1); // npos + 1: all of it
    std::string identity;
    if (const CARTRIDGE *c = cartridge_in_use()) {
        identity = cartridge_payload(*c);
    } else {
        // The folder of a path "/game" is the root.
        std::string folder = slash == std::string::npos ? "." : base.substr(0, slash + (slash == 0));
        char *absolute = realpath(folder.c_str(), nullptr);
        identity = absolute ? absolute : folder;
        identity += '/';
        identity += name;
        free(absolute);
    }
    std::string key(name.size() + 16, '\0');
    saved_key(name.c_str(), identity.data(), identity.size(), key.data(), key.size());
    key.resize(strlen(key.c_str()));
    saved_open_file(key.c_str(), options.save_dir, name.c_str());
}

// The studio runs a source other than the one the run was started with (the start screen's):
// the slots written so far go to their file, and that source's saved memory is opened.
void open_saved_memory_of(const char *source_path) {
    if (options.no_save) return;
    saved_finish();
    open_saved_memory(base_name(source_path));
}

// Takes the -wav=FILE argument out of argv, wherever it stands: 0, or -1 after a message (two
// of them, or one with no file).
int take_wav_argument(int *argc, char **argv, const char **wav) {
    *wav = nullptr;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (strncasecmp(argv[i], "-wav=", 5) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        if (*wav || !argv[i][5]) {
            fprintf(stderr, "run: %s: %s\n%s\n", argv[i],
                    *wav ? "only one recording can be made" : "the recording needs a file name",
                    NO_SOURCE);
            return -1;
        }
        *wav = argv[i] + 5;
    }
    argv[kept] = nullptr;
    *argc = kept;
    return 0;
}

} // namespace

// Windows always (when a display opens); boxes only when asked, as the desktop entry does:
// a box waits for a click, and a script reading stderr must not be held.
int program_frame_wants(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--open-listing") == 0) return PROGRAM_WINDOWS | PROGRAM_BOXES;
    return PROGRAM_WINDOWS;
}

int program_main(int argc, char **argv) {
    int status;
    // The adapter reads the launch request and comes back here with its program and options.
    if (!debug_session_active() && dap_requested(argc, argv)) return dap_main(program_main);
    if (take_options(&argc, argv, &status)) return status;
    start_signal_end();
    const char *wav = nullptr;
    if (take_wav_argument(&argc, argv, &wav) != 0) return -1;
    // Without a file, with a display (the desktop launcher): the start screen of the studio.
    static char start_name[] = "Console";
    char *start_argv[3] = {argv[0], start_name, nullptr};
    bool start_screen = argc == 1 && !options.headless && !win_headless_requested() &&
                        !options.export_html && !options.export_cart && !options.disassemble &&
                        !options.watch && win_windows_available();
    if (start_screen) {
        options.edit = 1;
        argc = 2;
        argv = start_argv;
    }
    // The command line is checked first; its box also reaches stderr without a display.
    if (argc != 2) {
        char text[300];
        snprintf(text, sizeof text, "%s\n%s",
                 argc < 2 ? "no application given" : "too many arguments", NO_SOURCE);
        message_box("run", text, " ok ");
        return -1;
    }
    if (options.export_cart) {
        std::string run_path;
        set_text_viewer_forced(options.open_listing);
        if (application_file(argv[1], &run_path) != 0) return -1;
        return export_cartridge(argv[0], argv[1], run_path.c_str());
    }
    if (options.export_html) {
        size_t size;
        std::string run_path;
        // A cartridge is read first, so that a damaged one says so in any build.
        if (!web_player_page(&size) && !is_cartridge_path(argv[1]))
            return export_html(argv[1], "", options.export_html, 0);
        set_text_viewer_forced(options.open_listing);
        if (application_file(argv[1], &run_path) != 0) return -1;
        // A cartridge's page is titled after the source it carries.
        const CARTRIDGE *c = cartridge_in_use();
        const char *named = c && !c->source_name.empty() ? c->source_name.c_str() : argv[1];
        int r = export_html(named, run_path.c_str(), options.export_html,
                            !c && run_path != argv[1]);
        forget_cartridge_file();
        return r;
    }
    if (options.disassemble) {
        std::string run_path;
        set_text_viewer_forced(options.open_listing);
        if (application_file(argv[1], &run_path) != 0) return -1;
        if (cartridge_in_use()) run_path = cartridge_listed_run();
        int r = disassemble_file(run_path.c_str(), stdout);
        forget_cartridge_file();
        return r == 0 && output_written() ? 0 : -1;
    }
    if (!options.headless && !win_headless_requested() && !win_windows_available()) {
        fprintf(stderr, "run: no display available; use --headless to run without a window\n");
        return -1;
    }
    if (options.input && load_input_script(options.input) != 0) return -1;
    if (options.record_input) {
        FILE *f = open_output_file(&input_recording, options.record_input);
        if (!f) {
            fprintf(stderr, "run: cannot write %s: %s\n", options.record_input, strerror(errno));
            return -1;
        }
        input_set_recording(f);
    }
    // The window's debugger replays the run: random draws must not follow the window's events.
    if (options.debug && !options.seeded) {
        uint8_t bytes[4];
        random_bytes(bytes, 4);
        options.seeded = 1;
        options.seed = uint32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16) | uint32_t(bytes[3]) << 24;
    }
    if (options.seeded) random_seed(options.seed);
    install_runtime();
    // The runner's part goes around the runtime's hooks: an error is recorded (the exit
    // status, the diagnostic) before its screen, the final screen size is noted before the
    // video goes, and --seconds in fast mode is an instruction limit.
    install_limits();
    install_end_picture();
    // The window's debugger runs on the instruction count as time, paced unless --fast, so
    // that a replay repeats the run.
    bool debug_paced = options.debug && !options.fast;
    if (options.debug) options.fast = 1;
    set_fast_mode(options.fast != 0);
    // Nothing here looks at the frames of a paced headless run that makes no picture and counts
    // no frames: the machine takes them itself.
    frame_taken_by_machine(unseen() && !options.fast && !options.screenshot &&
                           !options.record_gif && options.frames == 0 && !options.watch);
    if (options.bot_stdio) bot_start_stdio_host(options.bot_bytes);
    set_text_viewer_forced(options.open_listing);
    std::string run_path;
    if (options.watch) {
        size_t length = strlen(argv[1]);
        if ((length > 4 && strcmp(argv[1] + length - 4, ".run") == 0) ||
            is_cartridge_path(argv[1])) {
            fprintf(stderr, "run: --watch takes a source to compile, not a compiled .run file "
                            "or a cartridge\n");
            return -1;
        }
        // Each save compiles again: a compile error is on the screen and stderr, not a viewer.
        set_text_viewer_forced(-1);
        watch.source = argv[1];
        if (watch_source(argv[1], wake_runner) != 0) return -1;
    }
    std::string extracted; // the source of a cartridge to edit, beside it
    if (options.edit && is_cartridge_path(argv[1])) {
        if (cartridge_source_to_edit(argv[1], &extracted) != 0) return -1;
        argv[1] = &extracted[0];
    }
    if (options.edit) {
        // The studio opens a source whatever it holds; its own compiles show their errors.
        run_path = argv[1];
    } else if (application_file(argv[1], &run_path) != 0) {
        if (!options.watch) return -1;
        run_path = argv[1]; // names the listing as a compile would
    }
    watch.run_path = run_path;
    // The recording's file is made before the application starts: one that cannot be written
    // ends the run here, whether or not a sound would have played.
    if (wav && audio_set_wav_path(wav) != 0) {
        forget_cartridge_file();
        return -1;
    }
    if (options.debug && !debug_session_active() &&
        window_debug_prepare(run_path.c_str(), debug_paced) != 0)
        return -1;
    if (debug_session_active() ? !session_in_window() && debug_session_prepare(run_path.c_str()) != 0
                               : start_run_driver(run_path.c_str()) != 0)
        return -1;
    std::string base = base_name(run_path.c_str());
    std::string name = base.substr(base.rfind('/') + 1); // npos + 1: all of it
    set_listing_name((name + ".lis").c_str());
    // The start screen has no game of its own: the studio opens the memory of what it runs.
    if (options.no_save || start_screen)
        saved_memory_only();
    else
        open_saved_memory(base);
    set_end_hook(saved_finish); // also when the window's close button ends the process
    if (options.edit) {
        if (studio_runner_start(start_screen ? nullptr : argv[1], open_saved_memory_of) != 0)
            return -1;
    } else if (options.watch && compile_error.message[0]) {
        show_compile_error(); // the first compilation failed: wait for a save that mends it
    } else if (read_application_file(run_path.c_str(), 640, 480) != 0) {
        forget_cartridge_file();
        std::string text = "loading .run failed: " + run_path + ": " + load_failure_reason();
        message_box("error", text.c_str(), "ok");
        return -1;
    }
    forget_cartridge_file(); // the machine has the application now
    set_window_view(options.scale, options.fullscreen);
    capture_start(argv[1], options.record_gif, options.fast, (name + TITLE_END).c_str());
    if (options.seconds > 0 && !options.fast) start_time_limit();
    set_display_lost_hook(end_without_display);
    signal_end_serving(true);
    int result = serve_window();
    signal_end_serving(false);
    if (options.edit) studio_runner_end();
    return result;
}
