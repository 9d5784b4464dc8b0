// The run driver of `run --profile`, `--meter` and `--dap` (VM thread): the application runs
// instruction by instruction on the machine's single step, with the profiler's counts, the
// budget meter and the debugger's stops. Runs without these options never come here.
#pragma once
#include <cstdint>
#include <string>

struct DEBUG_INFO_FILE;

// Runner, before the load. The profile goes to path at the end of the run (write_profile);
// info is the application's debug information (kept by the caller; may be empty).
void profile_start(const char *path, const DEBUG_INFO_FILE *info);
// Writes the callgrind file: 0, or -1 when it cannot be written. Runner, after the machine is idle.
int write_profile();
// The meter: headless (to stderr, one line a machine second) or for the window title.
void meter_start(bool to_stderr);
// The meter's latest line for the window title; empty before the first one. Any thread.
std::string meter_text();
// The driver is installed as machine_hooks.run_driver when any of these is on; paced: the
// driver holds the machine to 250 instructions a millisecond of the host clock.
void install_run_driver(bool paced);

// The debugger's part of the driver (debug_session.cpp): called before every instruction with
// the machine stopped between instructions; gives false when the run is to stop (stop request
// or the debugger ending it).
bool debug_before_instruction();
// After a failing instruction (code < 0): the debugger stops there; gives true when the run goes
// on from a rewind (the error is undone), false to end the run with the error.
bool debug_after_error(int code);
// Whether a debug session drives the run, and whether it is the window's (run --debug).
bool debug_session_active();
bool session_in_window();
// run --debug, before the load: the session of the window's debugger for the application
// (run_path: its .run beside the .dbg); paced: held to 250 instructions a millisecond. 0, or
// -1 after the reason went to stderr.
int window_debug_prepare(const char *run_path, bool paced);
// The Pause key (GUI thread): the window's debugger stops the application before its next
// instruction. Nothing without a session.
void debug_pause_request();
// The driver's pacing restarts from now (after a pause, so that the machine does not race to
// catch up the time it stood still).
void driver_restart_pacing();
