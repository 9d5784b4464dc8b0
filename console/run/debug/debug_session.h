// The debug session shared by the adapter's reader thread and the VM thread's run driver:
// everything under `lock`; the VM thread waits in `changed` while the machine is stopped, and
// only then does the adapter read machine memory and registers.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "console/run/debug/debug_info.h"

enum COMMAND {
    COMMAND_NONE,
    COMMAND_CONTINUE,
    COMMAND_NEXT,
    COMMAND_STEP_IN,
    COMMAND_STEP_OUT,
    COMMAND_STEP_BACK,
    COMMAND_REVERSE_CONTINUE,
    COMMAND_RESTORE, // to restore_target
    COMMAND_END,     // disconnect: the run ends
};

struct DEBUG_SESSION {
    bool active;             // a session drives the run (set before the load)
    DEBUG_INFO_FILE info;    // the application's debug information
    uint64_t seed;           // the seed the session fixed: a seeded pool takes no window stirring
    std::mutex lock;
    std::condition_variable changed;
    bool configured;         // configurationDone arrived: the run may start
    bool stop_on_entry;
    bool started;            // the driver has kept the load state
    bool stopped;            // the VM thread waits in a stop
    bool pause_wanted;
    bool replaying;          // a rewind runs forward: no bot event goes out (bot_mute_events)
    bool input_replays;      // no window: a continued run takes the recorded input too
    bool in_window;          // run --debug: the stops show in the console window
    uint64_t furthest;       // the latest instruction count a stop was made at
    COMMAND command;         // given at a stop
    COMMAND mode;            // how the run goes on: continue or a kind of step
    uint32_t step_depth;     // call depth when the step began
    uint64_t step_from;      // instruction count when the command began
    uint32_t last_pc;        // the address of the instruction before (VM thread)
    uint64_t stop_count;     // instruction count of the current stop
    uint64_t restore_target;
    int error_code;          // the run-time error of the current stop, 0 for none
    std::set<uint32_t> breakpoints; // code addresses
    std::map<uint32_t, std::string> conditions; // of the breakpoints that have one
    std::vector<uint64_t> history;  // instruction counts of the stops, oldest first
    // The breakpoint stops of the run (instruction count), with the version of the breakpoints
    // they were made under: a reverse continue goes back to the last one of the current set.
    std::vector<std::pair<uint64_t, uint64_t>> hits;
    uint64_t breakpoint_version; // counts the setBreakpoints requests
};
extern DEBUG_SESSION session;

// The adapter's events (dap.cpp), sent from any thread.
void dap_stopped_event(const char *reason, const std::string &text);
void dap_output(const char *category, const std::string &text);
// A variable's word as a debugger shows it: the integer, or the string quoted (the machine
// stopped).
std::string debug_word_text(uint32_t address, bool string);
// The window's debugger (window_debugger.cpp, VM thread): shows the stop and gives the command
// the user chose, or COMMAND_END when the run is to end.
COMMAND window_debugger(const char *reason, const std::string &text);
// A breakpoint's condition at the machine's place: `A`, or `A OP B` with OP one of == != < <=
// > >= and A, B an integer, an integer variable or an element name[index] (the routine's own
// names first, then the globals). false with *why when it cannot be read; else *value. Only
// while the machine is stopped or on the VM thread.
bool debug_condition(const std::string &condition, bool *value, std::string *why);
// The words of a run-time error with its source place.
std::string session_error_text(int code);
