// The runtime services as the runner sees them: one call registers every runtime built-in and
// machine hook; helpers that the built-in bodies share to take their arguments from the stack.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// Registers all runtime built-ins and hooks with the machine. Call before the load.
void install_runtime();

// The install routine of each runtime unit: it registers the unit's built-ins (set_builtin).
// The machine hooks are installed by install_runtime alone, in one place.
void install_video();
void install_drawing(); // drawing.cpp: plot, line, rect, box, circle, disc, draw_image
void install_saved();   // saved.cpp: store and stored
void install_tile_map(); // tile_map.cpp: map_get, map_set, draw_map
void install_text();
void install_sprites();
void install_frame();
void install_datetime();
void install_bot();
// 1 once the runner has taken the error screen's frame (the error line is on the screen); the
// runner is woken then, so that limits such as --frames can end the run.
extern std::atomic<int> error_screen_shown;
void install_input(); // input.cpp: the mouse
void install_sound(); // sound.cpp: the synthesizer, music and audio output

// The run-time error screen's one line, drawn with the video operations (errscreen.cpp).
void draw_error_screen(int code);
// The machine's show_error: the error screen, shown until the runner ends the run.
void show_error_screen(int code);

// Takes n integer arguments (first argument first) from the machine stack: 0 or
// RUN_STACK_EMPTY.
int take_arguments(uint32_t n, int32_t *out);
// For built-ins with a variable argument count: the count on top must lie in min..max
// (RUN_BAD_ARGUMENT) and that many entries must be there (RUN_STACK_EMPTY). Missing arguments
// up to max are 0.
int take_counted_arguments(uint32_t min, uint32_t max, int32_t *out);
// Takes one string operand: its bytes (valid until the next allocation) and length; 0,
// RUN_STACK_EMPTY or RUN_OUTSIDE_VAR.
int take_string_argument(const uint8_t **bytes, uint32_t *length);
// Replaces n arguments by one result (heap flag as given); n >= 1 and stack_needs(n) passed.
void leave_result(uint32_t n, uint32_t value, uint32_t heap);
// A new string in the string space holding bytes: its reference, 0 for the empty string, or
// 0 with *error = -4 when it does not fit.
uint32_t new_string(const char *bytes, uint32_t length, int *error);

// Date text as the date built-ins read it: applies "%4d/%2d/%2d %2d:%2d:%2d" (its first count
// conversions) to the start of text; gives the number of fields read.
int scan_date_text(const uint8_t *text, uint32_t length, int *fields, int count);
// The random built-in's draw: an integer from first to last (first <= last).
int32_t random_between(int32_t first, int32_t last);

// The bot host (see bot.cpp): appends one message under the queue's lock; installs the
// outbound hook (null removes it); and the standard-streams host of `run --bot-stdio`, where
// each line read from stdin becomes a message and every bot_event goes to stdout as a line
// (UTF-8 both ways, or with bytes = 1 raw bytes).
void bot_add_message(const uint8_t *bytes, uint32_t length);
// A line of text made a message as the standard-streams host makes it (UTF-8 where valid,
// cut to a string's length), without waiting for room in the backlog: any thread.
void bot_add_line(const std::string &line);
void bot_set_event_hook(void (*hook)(const uint8_t *bytes, uint32_t length));
void bot_start_stdio_host(int bytes);
// VM thread: while on, bot_event sends nothing (a debugger runs the machine again over what
// it did, whose events went out already).
void bot_mute_events(bool on);
// Why an event line could not be written to stdout (an errno), or 0: any thread.
int bot_output_error();
