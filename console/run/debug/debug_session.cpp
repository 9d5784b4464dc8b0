// The debug session: breakpoints, stepping by source line, pauses, run-time errors and rewind
// (VM thread, from the run driver), answered to the adapter's requests (its reader thread).
// The machine is only read by the adapter while the VM thread waits in a stop, under the
// session lock. Rewind restores the load state kept when the run began (memory, registers,
// video, synthesizer, input position, random seed) and runs forward to the instruction count.
#include "console/run/debug/debug_session.h"
#include "console/lib/random.h"
#include "console/run/debug/run_driver.h"
#include "console/run/runtime/frame.h"
#include "console/run/vm/machine.h"
#include <cstring>

DEBUG_SESSION session;

namespace {

struct LOAD_STATE {
    MACHINE registers;
    uint8_t *memory; // the memory as the loader left it
};
LOAD_STATE load_state = {{}, nullptr};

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

// Back to the load, then forward to count: the machine repeats exactly what it did.
void restore_to(uint64_t count) {
    uint8_t *memory = machine.memory;
    memcpy(memory, load_state.memory, MACHINE_MEMORY_SIZE);
    machine = load_state.registers;
    machine.memory = memory;
    if (machine_hooks.video_init) machine_hooks.video_init(640, 480);
    if (machine_hooks.synth_init) machine_hooks.synth_init();
    random_seed(session.seed);
    // On the way the machine takes its frames itself: the runner would show each one.
    frame_taken_by_machine(1);
    session.replaying = true;
    while (machine.instruction_count < count) {
        int r = run_machine_steps(count - machine.instruction_count);
        if (r != 0) break;
    }
    session.replaying = false;
    frame_taken_by_machine(0);
    driver_restart_pacing();
}

// Scans from the load to count (single steps, nothing shown) for the last instruction count at
// which want(pc, depth) held; UINT64_MAX when never.
template <typename WANT> uint64_t last_before(uint64_t count, WANT want) {
    restore_to(0);
    uint64_t found = UINT64_MAX;
    frame_taken_by_machine(1);
    session.replaying = true;
    while (machine.instruction_count < count) {
        if (want(machine.pc, machine.call_depth)) found = machine.instruction_count;
        if (step_instruction() != 0) break;
    }
    session.replaying = false;
    frame_taken_by_machine(0);
    return found;
}

// The stop: tells the adapter and waits for the next command. Gives false when the run ends.
bool stop(std::unique_lock<std::mutex> &hold, const char *reason, const std::string &text) {
    session.stopped = true;
    session.stop_count = machine.instruction_count;
    session.history.push_back(machine.instruction_count);
    session.command = COMMAND_NONE;
    hold.unlock();
    dap_stopped_event(reason, text);
    hold.lock();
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
                target = last_before(now, [](uint32_t pc, uint32_t) {
                    return session.breakpoints.count(pc) != 0;
                });
                while (!session.history.empty() && session.history.back() >= target)
                    session.history.pop_back();
            }
            if (target == UINT64_MAX) target = 0;
            restore_to(target);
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

} // namespace

bool debug_session_active() {
    return session.active;
}

void debug_session_keep_load_state() {
    if (!load_state.memory) load_state.memory = new uint8_t[MACHINE_MEMORY_SIZE];
    memcpy(load_state.memory, machine.memory, MACHINE_MEMORY_SIZE);
    load_state.registers = machine;
}

bool debug_before_instruction() {
    std::unique_lock<std::mutex> hold(session.lock);
    if (!session.started) {
        session.started = true;
        debug_session_keep_load_state();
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
    uint32_t pc = machine.pc, depth = machine.call_depth;
    bool moved = machine.instruction_count != session.step_from;
    const char *reason = nullptr;
    if (session.pause_wanted) {
        reason = "pause";
    } else if (moved && session.breakpoints.count(pc)) {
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
    if (!stop(hold, reason, "")) return false;
    return start_command(hold);
}

bool debug_after_error(int code) {
    std::unique_lock<std::mutex> hold(session.lock);
    session.error_code = code;
    dap_output("stderr", session_error_text(code) + "\n");
    bool go_on = stop(hold, "exception", session_error_text(code));
    session.error_code = 0;
    if (!go_on) return false;
    // Only a rewind undoes the error: anything else ends the run with it.
    COMMAND c = session.command;
    if (c != COMMAND_STEP_BACK && c != COMMAND_REVERSE_CONTINUE && c != COMMAND_RESTORE)
        return false;
    return start_command(hold);
}
