// The debug session: breakpoints, stepping by source line, pauses, run-time errors and rewind
// (VM thread, from the run driver), answered to the adapter's requests (its reader thread).
// The machine is only read by the adapter while the VM thread waits in a stop, under the
// session lock. Rewind restores the nearest snapshot (snapshots.cpp) and runs forward to the
// instruction count.
#include "console/run/debug/debug_session.h"
#include "console/lib/random.h"
#include "console/run/debug/run_driver.h"
#include "console/run/debug/snapshots.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

DEBUG_SESSION session;

namespace {

// The input each frame's hand-over took in this run, oldest first (VM thread): a replay takes
// its frames from here, and a frame taken anew replaces the record from that frame on. Without
// a window the input is the script's alone, and a run continued after a rewind takes the
// recorded frames too (the script's events already happened to the window layer's keys and
// pointer); with a window the user's new input replaces them.
// The bot messages the machine took from outside are kept with the instruction count it took
// each at: they cannot be sent again, so every run on from a rewind takes them again from here
// (at the same instructions, or at the first look after one where the run went another way),
// and the channel's newer messages wait until the run has taken all of them.
struct LOGGED_MESSAGE {
    uint64_t count;
    std::string text;
};
struct INPUT_HISTORY {
    std::vector<uint32_t> frames;
    std::vector<uint8_t> bytes; // input_taken_size() bytes a frame
    uint64_t first_message;     // the number of messages[0]
    std::deque<LOGGED_MESSAGE> messages;
};
INPUT_HISTORY input_history;

void input_taken(uint32_t frame, const INPUT_TAKEN *input) {
    size_t size = input_taken_size();
    while (!input_history.frames.empty() && input_history.frames.back() >= frame) {
        input_history.frames.pop_back();
        input_history.bytes.resize(input_history.bytes.size() - size);
    }
    input_history.frames.push_back(frame);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(input);
    input_history.bytes.insert(input_history.bytes.end(), b, b + size);
}

bool input_replay(uint32_t frame, INPUT_TAKEN *input) {
    if (!session.replaying && !session.input_replays) return false;
    auto it = std::lower_bound(input_history.frames.begin(), input_history.frames.end(), frame);
    if (it == input_history.frames.end() || *it != frame) return false;
    size_t size = input_taken_size();
    memcpy(input, input_history.bytes.data() + size_t(it - input_history.frames.begin()) * size,
           size);
    return true;
}

void message_taken(uint64_t number, uint64_t count, const std::string &text) {
    INPUT_HISTORY &h = input_history;
    // Messages taken before the oldest snapshot are never taken again.
    while (!h.messages.empty() && h.messages.front().count < oldest_snapshot()) {
        h.messages.pop_front();
        h.first_message++;
    }
    if (h.messages.empty()) h.first_message = number;
    h.messages.push_back({count, text});
}

int message_replay(uint64_t number, uint64_t count, std::string *text) {
    const INPUT_HISTORY &h = input_history;
    if (number < h.first_message || number - h.first_message >= h.messages.size())
        return session.replaying ? 0 : -1; // a replay stays within what happened
    const LOGGED_MESSAGE &m = h.messages[size_t(number - h.first_message)];
    if (m.count > count) return 0;
    *text = m.text;
    return 1;
}

bool condition_holds(uint32_t pc);

bool line_start(uint32_t pc) {
    int i = line_record_at(session.info, pc);
    return i >= 0 && session.info.lines[size_t(i)].address == pc;
}

// Where a step may end: a line's start, but not a routine's prologue (its parameters are not
// stored yet); the step goes on to the first statement.
bool step_target(uint32_t pc) {
    if (!line_start(pc)) return false;
    int r = routine_at(session.info, pc);
    if (r < 0 || session.info.routines[size_t(r)].start != pc) return true;
    return session.info.lines[size_t(line_record_at(session.info, pc))].line !=
           session.info.routines[size_t(r)].line;
}

// A run forward over what happened already (on or off): the machine takes its frames itself
// (the runner would show each one) and its bot events go nowhere (they went out the first time).
void replaying(bool on) {
    frame_taken_by_machine(on);
    session.replaying = on;
    bot_mute_events(on);
}

// Back to the nearest snapshot at or before count (the oldest kept when count lies before it),
// then forward to count: the machine repeats exactly what it did.
void restore_to(uint64_t count) {
    // A frame still waiting for the runner is read from its buffer: the runner takes it first
    // (2 s at most: a runner that takes no more frames leaves it there).
    wait_for_frame_taken_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (restore_snapshot(count) == UINT64_MAX) restore_snapshot(oldest_snapshot());
    replaying(true);
    while (machine.instruction_count < count) {
        int r = run_machine_steps(count - machine.instruction_count);
        if (r != 0) break;
    }
    replaying(false);
    driver_restart_pacing();
}

// Scans from the oldest snapshot to count (single steps, nothing shown) for the last instruction
// count at which want(pc, depth) held; UINT64_MAX when never.
template <typename WANT> uint64_t last_before(uint64_t count, WANT want) {
    restore_to(oldest_snapshot());
    uint64_t found = UINT64_MAX;
    replaying(true);
    while (machine.instruction_count < count) {
        if (want(machine.pc, machine.call_depth)) found = machine.instruction_count;
        if (step_instruction() != 0) break;
    }
    replaying(false);
    return found;
}

// The stop: tells the adapter and waits for the next command. Gives false when the run ends.
bool stop(std::unique_lock<std::mutex> &hold, const char *reason, const std::string &text) {
    session.stopped = true;
    session.stop_count = machine.instruction_count;
    session.history.push_back(machine.instruction_count);
    session.command = COMMAND_NONE;
    if (machine.instruction_count > session.furthest) session.furthest = machine.instruction_count;
    hold.unlock();
    if (session.in_window) {
        COMMAND c = window_debugger(reason, text);
        hold.lock();
        if (session.command == COMMAND_NONE) session.command = c;
    } else {
        dap_stopped_event(reason, text);
        hold.lock();
    }
    session.changed.wait(hold, [] { return session.command != COMMAND_NONE; });
    session.stopped = false;
    return session.command != COMMAND_END;
}

// Carries out a command given at a stop; true when the run goes on.
bool start_command(std::unique_lock<std::mutex> &hold) {
    for (;;) {
        COMMAND c = session.command;
        session.step_depth = machine.call_depth;
        session.step_from = machine.instruction_count;
        if (c == COMMAND_END) return false;
        if (c == COMMAND_STEP_BACK || c == COMMAND_REVERSE_CONTINUE) {
            uint64_t now = machine.instruction_count, target;
            // The stops this one followed: a step back returns to the one before.
            while (!session.history.empty() && session.history.back() >= now)
                session.history.pop_back();
            if (c == COMMAND_STEP_BACK && !session.history.empty()) {
                target = session.history.back();
                session.history.pop_back();
            } else if (c == COMMAND_STEP_BACK) {
                uint32_t depth = machine.call_depth;
                target = last_before(now, [depth](uint32_t pc, uint32_t d) {
                    return d <= depth && step_target(pc);
                });
            } else {
                // Every hit of the breakpoints as they are now was a stop while they stood.
                target = UINT64_MAX;
                while (!session.hits.empty() && session.hits.back().first >= now)
                    session.hits.pop_back();
                if (!session.hits.empty() &&
                    session.hits.back().second == session.breakpoint_version)
                    target = session.hits.back().first;
                else
                    target = last_before(now, [](uint32_t pc, uint32_t) {
                        return session.breakpoints.count(pc) != 0 && condition_holds(pc);
                    });
                while (!session.history.empty() && session.history.back() >= target)
                    session.history.pop_back();
            }
            if (target == UINT64_MAX) target = oldest_snapshot();
            restore_to(target);
            // What happened after the place may not happen again: its hits are forgotten.
            while (!session.hits.empty() && session.hits.back().first > target)
                session.hits.pop_back();
            if (!stop(hold, c == COMMAND_STEP_BACK ? "step" : "breakpoint", "")) return false;
            continue;
        }
        if (c == COMMAND_RESTORE) {
            restore_to(session.restore_target);
            if (!stop(hold, "step", "")) return false;
            continue;
        }
        session.mode = c;
        session.pause_wanted = false;
        driver_restart_pacing();
        return true;
    }
}

// A breakpoint without a condition always holds; one whose condition cannot be read stops too
// (better a stop too many than a silent miss).
bool condition_holds(uint32_t pc) {
    auto it = session.conditions.find(pc);
    if (it == session.conditions.end()) return true;
    bool value;
    std::string why;
    return !debug_condition(it->second, &value, &why) || value;
}

uint32_t top_address() {
    return session.error_code ? machine.instruction_start : machine.pc;
}

// An integer operand: a number, an integer variable or name[index] (index a number or an
// integer variable).
bool operand(std::string text, int32_t *value, std::string *why) {
    if (text.empty()) return *why = "an operand is missing", false;
    char *end = nullptr;
    long long n = strtoll(text.c_str(), &end, 0);
    if (*end == 0) {
        *value = int32_t(n);
        return true;
    }
    std::string name = text, index_text;
    size_t bracket = text.find('[');
    if (bracket != std::string::npos) {
        if (text.back() != ']') return *why = "expected name[index] in " + text, false;
        name = text.substr(0, bracket);
        index_text = text.substr(bracket + 1, text.size() - bracket - 2);
    }
    int routine = routine_at(session.info, top_address());
    const DEBUG_VARIABLE_INFO *found = nullptr;
    for (const DEBUG_VARIABLE_INFO &v : session.info.variables)
        if (v.name == name && !v.string && (v.scope == routine || (v.scope < 0 && !found)))
            found = &v;
    if (!found || found->kind == DEBUG_BLOCK) return *why = "no integer variable " + name, false;
    uint32_t address = found->address;
    if (!index_text.empty()) {
        int32_t index;
        if (found->kind != DEBUG_ARRAY) return *why = name + " is no array", false;
        if (!operand(index_text, &index, why)) return false;
        if (index < 0 || uint32_t(index) >= found->count)
            return *why = "index " + std::to_string(index) + " out of range", false;
        address += 4 * uint32_t(index);
    } else if (found->kind != DEBUG_SCALAR) {
        return *why = name + " is an array", false;
    }
    *value = int32_t(load_word(address));
    return true;
}

} // namespace

bool debug_condition(const std::string &condition, bool *value, std::string *why) {
    std::string c;
    for (char ch : condition)
        if (ch != ' ' && ch != '\t') c += ch;
    static const char *const OPERATORS[] = {"==", "!=", "<=", ">=", "<", ">"};
    for (int k = 0; k < 6; k++) {
        size_t at = c.find(OPERATORS[k]);
        if (at == std::string::npos) continue;
        int32_t a, b;
        if (!operand(c.substr(0, at), &a, why) ||
            !operand(c.substr(at + strlen(OPERATORS[k])), &b, why))
            return false;
        bool r[] = {a == b, a != b, a <= b, a >= b, a < b, a > b};
        *value = r[k];
        return true;
    }
    int32_t a;
    if (!operand(c, &a, why)) return false;
    *value = a != 0;
    return true;
}

bool debug_session_active() {
    return session.active;
}

bool debug_before_instruction() {
    std::unique_lock<std::mutex> hold(session.lock);
    if (!session.started) {
        session.started = true;
        snapshots_begin();
        input_history = INPUT_HISTORY{};
        input_set_log({input_taken, input_replay, message_taken, message_replay});
        session.history.clear();
        session.changed.wait(hold, [] { return session.configured; });
        if (session.stop_on_entry) {
            if (!stop(hold, "entry", "")) return false;
            return start_command(hold);
        }
        session.mode = COMMAND_CONTINUE;
        return true;
    }
    if (session.command == COMMAND_END) return false;
    snapshot_if_due();
    uint32_t pc = machine.pc, depth = machine.call_depth;
    // An instruction that repeats (sync waiting for its frame) arrives at its place once: its
    // repetitions are no new arrival at a breakpoint or a line.
    bool repeat = pc == session.last_pc;
    session.last_pc = pc;
    bool moved = machine.instruction_count != session.step_from && !repeat;
    const char *reason = nullptr;
    if (session.pause_wanted) {
        reason = "pause";
    } else if (moved && session.breakpoints.count(pc) && condition_holds(pc)) {
        reason = "breakpoint";
    } else if (moved && session.mode == COMMAND_STEP_OUT) {
        // Out of the routine: at once, in the middle of the caller's line.
        if (depth < session.step_depth) reason = "step";
    } else if (moved && session.mode != COMMAND_CONTINUE && step_target(pc)) {
        if (session.mode == COMMAND_STEP_IN ||
            (session.mode == COMMAND_NEXT && depth <= session.step_depth))
            reason = "step";
    }
    if (!reason) return true;
    if (strcmp(reason, "breakpoint") == 0)
        session.hits.push_back({machine.instruction_count, session.breakpoint_version});
    if (!stop(hold, reason, "")) return false;
    return start_command(hold);
}

bool debug_after_error(int code) {
    std::unique_lock<std::mutex> hold(session.lock);
    session.error_code = code;
    if (!session.in_window) dap_output("stderr", session_error_text(code) + "\n");
    bool go_on = stop(hold, "exception", session_error_text(code));
    session.error_code = 0;
    if (!go_on) return false;
    // Only a rewind undoes the error: anything else ends the run with it.
    COMMAND c = session.command;
    if (c != COMMAND_STEP_BACK && c != COMMAND_REVERSE_CONTINUE && c != COMMAND_RESTORE)
        return false;
    return start_command(hold);
}

static std::string quoted(const uint8_t *bytes, uint32_t length) {
    std::string s = "\"";
    for (uint32_t i = 0; i < length && i < 1000; i++) {
        char c = char(bytes[i]);
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    if (length > 1000) s += "...";
    return s + "\"";
}

std::string debug_word_text(uint32_t address, bool string) {
    uint32_t v = load_word(address);
    if (!string) return std::to_string(int32_t(v));
    uint32_t length;
    if (check_string(v, &length) != 0) return "(bad string " + std::to_string(v) + ")";
    return length ? quoted(string_bytes(v), length) : "\"\"";
}
