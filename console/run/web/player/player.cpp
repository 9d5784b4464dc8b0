// The page's runner: loads the application the page carries and serves the console window as
// `run` does, on the page's one thread. The page calls player_run from its animation frames;
// each call runs the machine for the machine time that has passed, and a frame hand-over
// shows the frame right there, as a fast-mode runner would.
#include "console/lib/random.h"
#include "console/lib/utf8.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runner.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/saved.h"
#include "console/run/runtime/sound.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <emscripten.h>

extern "C" void web_frame_start();

EM_JS(void, page_bot_event, (const char *utf8), { consolePage.botEvent(UTF8ToString(utf8)); });
EM_JS(void, page_bot_used, (), { consolePage.botUsed(); });
EM_JS(void, page_error_line, (const char *line, uint32_t pc, int code, const char *message),
      { consolePage.errorLine(UTF8ToString(line), pc, code, UTF8ToString(message)); });

// The saved memory lives in the page's local storage under "console/saved/KEY" (KEY: the name
// and a hash of the page's address and the .run, see saved_key), as the bytes of the native file
// (magic, version, slots, checksum) in base64. A page whose local storage is missing or refused
// (disabled, private mode) gives -1: the run keeps its memory only.
EM_JS(int, page_storage_read, (const char *key, uint8_t *out, int size), {
    var text;
    try {
        text = window.localStorage.getItem(UTF8ToString(key));
    } catch (e) {
        return -1;
    }
    if (text == null) return 0;
    var bytes = text; // what is not base64 is damaged as it is
    try {
        bytes = atob(text);
    } catch (e) {
    }
    var n = Math.min(bytes.length, size);
    for (var i = 0; i < n; i++) HEAPU8[out + i] = bytes.charCodeAt(i) & 255;
    return bytes.length;
});
// These two give 0, or -1 when the storage refused (full, or not there).
EM_JS(int, page_storage_write, (const char *key, const uint8_t *bytes, int n), {
    try {
        var s = "";
        for (var i = 0; i < n; i++) s += String.fromCharCode(HEAPU8[bytes + i]);
        window.localStorage.setItem(UTF8ToString(key), btoa(s));
        return 0;
    } catch (e) {
        return -1;
    }
});
EM_JS(int, page_storage_move, (const char *key, const char *moved_to), {
    try {
        var storage = window.localStorage, value = storage.getItem(UTF8ToString(key));
        if (value != null) storage.setItem(UTF8ToString(moved_to), value);
        storage.removeItem(UTF8ToString(key));
        return 0;
    } catch (e) {
        return -1;
    }
});

// The page's address without the settings after "#", as UTF-8 into out (size bytes).
EM_JS(void, page_address, (char *out, int size),
      { stringToUTF8(String(location.href).split("#")[0], out, size); });

namespace {

char storage_key[300];
char old_storage_key[300]; // where the slots were kept before keys had a hash (the name alone)

void memory_only_line(const char *what) {
    fprintf(stderr, "run: %s local storage %s; this page keeps its saved memory in memory only\n",
            what, storage_key);
}

int page_load(int32_t slots[SAVED_SLOTS]) {
    memset(slots, 0, sizeof(int32_t) * SAVED_SLOTS);
    uint8_t bytes[SAVED_FILE_SIZE + 1];
    int n = page_storage_read(storage_key, bytes, (int)sizeof bytes);
    // The slots of the name alone become this page's, once, so that no score is lost.
    if (n == 0 && page_storage_read(old_storage_key, bytes, (int)sizeof bytes) > 0 &&
        page_storage_move(old_storage_key, storage_key) == 0)
        n = page_storage_read(storage_key, bytes, (int)sizeof bytes);
    if (n < 0) {
        memory_only_line("cannot read");
        return -1;
    }
    if (n == 0) return 0;
    const char *wrong = saved_decode(bytes, (size_t)n, slots);
    if (!wrong) return 0;
    memset(slots, 0, sizeof(int32_t) * SAVED_SLOTS);
    char aside[sizeof storage_key + 8];
    snprintf(aside, sizeof aside, "%s.damaged", storage_key);
    if (page_storage_move(storage_key, aside) != 0) {
        memory_only_line("cannot move aside damaged");
        return -1;
    }
    fprintf(stderr,
            "run: damaged local storage %s (%s) kept as %s; the application starts with empty "
            "saved memory\n",
            storage_key, wrong, aside);
    return 0;
}

int page_write(const int32_t slots[SAVED_SLOTS]) {
    uint8_t bytes[SAVED_FILE_SIZE];
    saved_encode(slots, bytes);
    if (page_storage_write(storage_key, bytes, (int)sizeof bytes) == 0) return 0;
    memory_only_line("cannot write");
    return -1;
}

const SAVED_STORAGE PAGE_STORAGE = {page_load, page_write};

enum PLAYER_STATE {
    PLAYING = 0,
    ENDED = 1,   // the application ended by itself
    FAILED = 2,  // stopped with a run-time error, whose screen stays
    STOPPED = 3, // Esc, or a load that failed
    PAUSED = 4,  // the frame limit was reached; the machine stays as it is
};

// Machine time one call may catch up (a tab in the background gets no animation frames).
constexpr double MOST_MS = 250;

PLAYER_STATE state = STOPPED;
char title[260];
long frame_limit = 0; // frames to show before pausing (0: no limit)
double owed = 0;      // instructions due but not yet run (the fraction of one)

void pause_at_limit() {
    if (frame_limit > 0 && (long)frames_displayed() >= frame_limit) {
        state = PAUSED;
        request_machine_stop(); // the instruction loop ends before the next instruction
    }
}

const char *window_title() {
    return title;
}

// After each frame taken: the frame limit.
void frame_taken() {
    pause_at_limit();
}

// The runner's loop step of `run`, without waiting: an ended application stays on the canvas.
RUNNER runner = {window_title, 1, 1, frame_taken};

// What `run` does with each event: frames, screen changes and Esc.
void serve_events() {
    if (state == STOPPED) return;
    runner.show = state != PAUSED; // a paused page keeps its last frame
    if (runner_step(&runner, 0) == RUNNER_ESCAPE) {
        state = STOPPED;
        release_machine();
        saved_finish();
    }
}

// A fast-mode hand-over found the last frame not taken yet: the runner takes it now.
void take_waiting_frame() {
    serve_events();
}

// The bot panel shows only for an application that asks for bot messages (or sends events): the
// first call of either message built-in tells the page.
BUILTIN_ROUTINE bot_arrived_routine = nullptr, bot_message_routine = nullptr;
int bot_arrived_told() {
    page_bot_used();
    set_builtin(BUILTIN_BOT_MESSAGE_ARRIVED, bot_arrived_routine);
    return bot_arrived_routine();
}
int bot_message_told() {
    page_bot_used();
    set_builtin(BUILTIN_BOT_MESSAGE, bot_message_routine);
    return bot_message_routine();
}

void send_bot_event(const uint8_t *bytes, uint32_t length) {
    char text[8192];
    uint32_t n = length < sizeof text - 1 ? length : sizeof text - 1;
    memcpy(text, bytes, n);
    text[n] = 0;
    static char utf8[16384];
    console_to_utf8(text, utf8, sizeof utf8);
    page_bot_event(utf8);
}

// The error screen, composed and shown at once (no instructions run while it waits for the
// frame clock: each turn stands for a millisecond of machine time, as on the error screen of
// a fast run).
void show_error(int code) {
    char line[160];
    format_error_line(line, sizeof line, machine.instruction_start, code);
    print_run_error(code);
    saved_finish();
    page_error_line(line, machine.instruction_start, code, run_error_message(code));
    draw_error_screen(code);
    frame_restart();
    for (int step = 0; compose_step() != 0; step++)
        if (step >= FRAME_HEIGHT + SPRITE_COUNT) machine.instruction_count += INSTRUCTIONS_PER_MS;
    serve_events();
}

} // namespace

extern "C" {

// Loads the application (.run bytes) and opens its window: 0, or -1 when it cannot be loaded.
// seeded = 1: random draws the fixed sequence of seed, as `run --seed` does.
EMSCRIPTEN_KEEPALIVE int player_start(const uint8_t *bytes, uint32_t count, const char *name,
                                      int frames, int seeded, double seed) {
    web_frame_start();
    utf8_to_console(name, title, sizeof title);
    frame_limit = frames > 0 ? frames : 0;
    // The error line names the listing that `run` wrote next to the source.
    char listing[sizeof title + 4];
    snprintf(listing, sizeof listing, "%s.lis", title);
    set_listing_name(listing);
    if (seeded) random_seed((uint64_t)seed);
    install_runtime();
    bot_arrived_routine = get_builtin(BUILTIN_BOT_MESSAGE_ARRIVED);
    bot_message_routine = get_builtin(BUILTIN_BOT_MESSAGE);
    set_builtin(BUILTIN_BOT_MESSAGE_ARRIVED, bot_arrived_told);
    set_builtin(BUILTIN_BOT_MESSAGE, bot_message_told);
    // Saved memory belongs to the application: its name and a hash of the page's address and
    // the .run (same-named games on one host, or one page in two folders, keep their own).
    std::string identity(4096, '\0');
    page_address(&identity[0], (int)identity.size());
    identity.resize(strlen(identity.c_str()));
    identity.append((const char *)bytes, count);
    char key[260];
    saved_key(name, identity.data(), identity.size(), key, sizeof key);
    snprintf(storage_key, sizeof storage_key, "console/saved/%s", key);
    snprintf(old_storage_key, sizeof old_storage_key, "console/saved/%s", name);
    saved_open(&PAGE_STORAGE);
    set_end_hook(saved_finish); // also when the layer ends the process
    bot_set_event_hook(send_bot_event);
    frame_wait_for_runner = take_waiting_frame;
    set_fast_mode(true);
    set_synchronous_mode(true);
    if (load_application(bytes, count, FRAME_WIDTH, FRAME_HEIGHT) != 0) {
        message_box("error", "loading .run failed\n", "ok");
        state = STOPPED;
        return -1;
    }
    state = PLAYING;
    runner_start(&runner);
    return 0;
}

EM_JS(int, page_audio_wants_ahead, (), { return consolePage.audioWantsAhead(); });
EM_JS(void, page_audio_ahead, (const int16_t *samples, int made, int count, double total),
      { consolePage.audioAhead(samples, made, count, total); });

namespace {

// What the page's audio worklet plays should the page's thread be held up before its next
// turn: the samples made and not handed over yet, then what the synthesizer plays next while
// nothing changes its voices, as much as a turn may catch up (MOST_MS).
constexpr uint32_t AHEAD_SAMPLES = 11025; // 250 ms
int16_t ahead[BUFFER_SAMPLES + AHEAD_SAMPLES];

void send_sound_ahead() {
    if (!page_audio_wants_ahead()) return;
    synth_catch_up(); // the samples due so far first: they may fill a buffer
    const int16_t *filling;
    uint32_t made = audio_filling(&filling);
    std::memcpy(ahead, filling, made * sizeof(int16_t));
    synth_predict(ahead + made, AHEAD_SAMPLES);
    page_audio_ahead(ahead, int(made), int(made + AHEAD_SAMPLES), double(audio_samples_made()));
}

} // namespace

// Runs the machine for ms milliseconds of machine time (at most MOST_MS), shows what it
// made and gives the state (PLAYER_STATE).
EMSCRIPTEN_KEEPALIVE int player_run(double ms) {
    if (state == PLAYING) {
        if (!(ms > 0)) ms = 0;
        owed += (ms < MOST_MS ? ms : MOST_MS) * INSTRUCTIONS_PER_MS;
        uint64_t n = (uint64_t)owed;
        owed -= (double)n;
        int r = run_machine_sync(n);
        if (state == PLAYING && r == RUN_ENDED) {
            state = ENDED;
            release_machine();
            saved_finish();
        } else if (state == PLAYING && r < 0) {
            state = FAILED;
            show_error(r);
        }
        if (state == PLAYING) send_sound_ahead();
    }
    serve_events();
    return state;
}

// The page's menu restarts the application: the machine goes, its saved memory is written and
// read again, and the same .run starts from the beginning in a fresh window: 0, or -1 when it
// cannot be loaded.
EMSCRIPTEN_KEEPALIVE int player_restart(const uint8_t *bytes, uint32_t count) {
    release_machine();
    saved_finish();
    saved_open(&PAGE_STORAGE);
    owed = 0;
    if (load_application(bytes, count, FRAME_WIDTH, FRAME_HEIGHT) != 0) {
        state = STOPPED;
        return -1;
    }
    state = PLAYING;
    runner_start(&runner);
    return 0;
}

// Runs count instructions as fast as it can (the speed benchmark): the state as player_run.
EMSCRIPTEN_KEEPALIVE int player_run_instructions(double count) {
    if (state != PLAYING) return state;
    int r = run_machine_sync((uint64_t)count);
    if (r == RUN_ENDED) {
        state = ENDED;
        release_machine();
        saved_finish();
    } else if (r < 0) {
        state = FAILED;
        show_error(r);
    }
    serve_events();
    return state;
}

// The page is hidden or goes away (a reload, a closed tab): what was stored since the last
// frame is written now. Not the last write: a page kept in the back-forward cache comes back.
EMSCRIPTEN_KEEPALIVE void player_save() {
    saved_flush();
}

EMSCRIPTEN_KEEPALIVE double player_instruction_count() {
    return (double)machine.instruction_count;
}

EMSCRIPTEN_KEEPALIVE double player_frames() {
    return (double)frames_displayed();
}

// One line of the page's bot field becomes a bot message.
EMSCRIPTEN_KEEPALIVE void player_bot_message(const char *utf8) {
    static char text[8192];
    int n = utf8_to_console(utf8, text, sizeof text);
    bot_add_message((const uint8_t *)text, (uint32_t)n);
}
}
