// The process frame of every program: the process entry, the display or headless start-up,
// the logging hook.
#pragma once

// Each program defines its own main routine under this name; the frame calls it once on the
// main thread, which is also the GUI thread. 0 is success, -1 failure (the process exit status
// follows it).
int program_main(int argc, char **argv);

// What a program's frame opens, decided from its command line before program_main runs (the
// frame's own arguments taken out): PROGRAM_WINDOWS, a display for windows (without it the
// frame is headless and opens no display); PROGRAM_BOXES, errors shown in a message box as
// well as on stderr. A box waits for a click, so only a command line that asks gets one.
constexpr int PROGRAM_WINDOWS = 1, PROGRAM_BOXES = 2;
int program_frame_wants(int argc, char **argv);

// The process entry's steps (process_entry.cpp): the standard descriptors, the frame's own
// arguments, the frame, then program_main on the calling thread, which must be the main thread.
// Gives the exit status (0, 1 for -1, else program_main's value); the caller ends the process
// with win_frame_end. Once per process.
int process_entry(int argc, char **argv);

// Logging hook; writes nothing (no program opens a log file). Safe from any thread.
void write_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// 1 when this process can show windows (a display was opened), else 0.
int win_windows_available();

// 1 when the command line asked for the headless backend. The frame takes every "--headless"
// argument out of argv before program_main runs, in every program.
int win_headless_requested();
