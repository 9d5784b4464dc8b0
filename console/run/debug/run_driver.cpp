// The run driver (VM thread): one loop over step_instruction that counts instructions per code
// address and call edge for the profile, frame budgets for the meter, and asks the debug session
// before each instruction. The callgrind writer runs on the runner after the machine is idle.
#include "console/lib/file_replacement.h"
#include "console/run/debug/run_driver.h"
#include "console/run/debug/debug_info.h"
#include "console/run/runtime/frame.h"
#include "console/run/vm/machine.h"
#include "console/run/vm/opcodes.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

// One open call: where it was made, the routine it entered and the count when it did.
struct PROFILE_FRAME {
    uint32_t call_site, entry;
    uint64_t start;
};

struct CALL_EDGE {
    uint64_t calls, inclusive;
};

struct PROFILE {
    const char *path; // null: no profile
    const DEBUG_INFO_FILE *info;
    std::vector<uint64_t> cost;      // instructions executed at each address
    std::vector<PROFILE_FRAME> open; // the calls not yet returned
    // (call site, callee entry) -> calls and inclusive cost.
    std::map<std::pair<uint32_t, uint32_t>, CALL_EDGE> edges;
    uint64_t total;         // the sum of cost
    uint64_t machine_count; // the machine's instruction count when the run ended
};
PROFILE profile = {nullptr, nullptr, {}, {}, {}, 0, 0};

struct METER {
    bool on, to_stderr;
    uint64_t frame_start, waiting, frame_waiting_total, frames, used_total, used_max;
    uint64_t last_frames, next_report;
    std::mutex lock;
    std::string text;
};
METER meter;

struct DRIVER {
    bool paced;
    uint64_t origin_ns, origin_count, until_check;
};
DRIVER driver = {false, 0, 0, 0};

uint64_t clock_ns() {
    return machine_hooks.host_clock_ns();
}

void pace() {
    if (--driver.until_check) return;
    driver.until_check = INSTRUCTIONS_PER_MS;
    uint64_t due = driver.origin_ns + (machine.instruction_count - driver.origin_count) *
                                          NS_PER_INSTRUCTION;
    uint64_t now = clock_ns();
    if (due >= now + PACING_SLEEP_THRESHOLD_NS) machine_hooks.host_sleep_ns(due - now);
}

// The calls that returned: their cost goes to their edge. A return leaves the call depth one
// lower; an error or the end leaves the frames open (closed by write_profile).
void profile_step(uint32_t pc, uint32_t depth_before, uint64_t executed) {
    if (pc < profile.cost.size()) profile.cost[pc] += executed;
    profile.total += executed;
    uint32_t depth = machine.call_depth;
    if (depth > depth_before) {
        profile.open.push_back({pc, machine.pc, machine.instruction_count});
    } else if (depth < depth_before && !profile.open.empty()) {
        PROFILE_FRAME f = profile.open.back();
        profile.open.pop_back();
        CALL_EDGE &e = profile.edges[{f.call_site, f.entry}];
        e.calls++;
        e.inclusive += machine.instruction_count - f.start;
    }
}

// The meter counts the instructions of each 60th of a second of machine time apart from the
// repeated syncs that wait for the frame: frame k is instructions k x 250,000 / 60 up to the
// next frame's first. One step may count many instructions (a sync that waits quietly counts
// its whole wait at once) and may reach past several frames' ends: each of its instructions is
// charged to the frame it falls in.
void meter_step(uint32_t pc, bool repeated, uint64_t executed) {
    bool waits = repeated && machine.memory[pc] == OP_CALL_BUILTIN &&
                 (machine.memory[pc + 1] | machine.memory[pc + 2] << 8) == BUILTIN_SYNC;
    uint64_t count = machine.instruction_count;
    uint64_t from = count - std::min(executed, count);
    for (;;) {
        uint64_t frame_end = (meter.last_frames + 1) * INSTRUCTIONS_PER_SECOND / 60;
        uint64_t upto = std::min(count, frame_end), start = std::max(from, meter.frame_start);
        if (waits && upto > start) meter.waiting += upto - start;
        if (count < frame_end) break;
        uint64_t used = frame_end - meter.frame_start - meter.waiting;
        meter.used_total += used;
        if (used > meter.used_max) meter.used_max = used;
        meter.frame_waiting_total += meter.waiting;
        meter.frames++;
        meter.last_frames++;
        meter.frame_start = frame_end;
        meter.waiting = 0;
    }
    if (count < meter.next_report) return;
    meter.next_report = count + INSTRUCTIONS_PER_SECOND;
    char line[200];
    uint64_t n = meter.frames ? meter.frames : 1;
    uint64_t all = meter.used_total + meter.frame_waiting_total;
    snprintf(line, sizeof line,
             "meter: %llu instructions a frame (at most %llu) of 4166, %llu%% waiting in sync",
             (unsigned long long)(meter.used_total / n), (unsigned long long)meter.used_max,
             (unsigned long long)(all ? meter.frame_waiting_total * 100 / all : 0));
    if (meter.to_stderr) fprintf(stderr, "%s\n", line);
    {
        std::lock_guard<std::mutex> hold(meter.lock);
        meter.text = line;
    }
    meter.frames = meter.used_total = meter.used_max = meter.frame_waiting_total = 0;
}

int drive_steps(uint64_t limit) {
    driver_restart_pacing();
    meter.next_report = machine.instruction_count + INSTRUCTIONS_PER_SECOND;
    meter.last_frames = machine.instruction_count * 60 / INSTRUCTIONS_PER_SECOND;
    meter.frame_start = machine.instruction_count;
    for (;;) {
        if (stop_request.load(std::memory_order_relaxed)) return 0;
        if (machine.instruction_count >= limit) return 0;
        if (debug_session_active() && !debug_before_instruction()) return 0;
        uint32_t pc = machine.pc, depth = machine.call_depth;
        uint64_t before = machine.instruction_count;
        int r = step_instruction();
        uint64_t executed = machine.instruction_count - before;
        if (profile.path) profile_step(pc, depth, executed);
        if (meter.on) meter_step(pc, machine.pc == pc, executed);
        if (r != 0) {
            if (r < 0 && debug_session_active() && debug_after_error(r)) continue;
            return r;
        }
        if (driver.paced) pace();
    }
}

int drive(uint64_t limit) {
    int r = drive_steps(limit);
    profile.machine_count = machine.instruction_count;
    return r;
}

// ---- the callgrind file ----

struct PLACE {
    int routine; // -1: outside every routine
    int line;
};

PLACE place_of(uint32_t address) {
    return {routine_at(*profile.info, address), line_at(*profile.info, address)};
}

const char *routine_name(int routine) {
    return routine < 0 ? "(start)" : profile.info->routines[size_t(routine)].name.c_str();
}

} // namespace

void profile_start(const char *path, const DEBUG_INFO_FILE *info) {
    profile.path = path;
    profile.info = info;
    profile.cost.assign(65536, 0); // every instruction lies below 64 KB: a .run is smaller
    profile.total = 0;
}

void meter_start(bool to_stderr) {
    meter.on = true;
    meter.to_stderr = to_stderr;
}

std::string meter_text() {
    std::lock_guard<std::mutex> hold(meter.lock);
    return meter.text;
}

void driver_restart_pacing() {
    driver.origin_ns = clock_ns();
    driver.origin_count = machine.instruction_count;
    driver.until_check = INSTRUCTIONS_PER_MS;
}

void install_run_driver(bool paced) {
    driver.paced = paced;
    machine_hooks.run_driver = drive;
}

int write_profile() {
    if (!profile.path) return 0;
    // The calls still open at the end (main at least) count up to the last instruction.
    uint64_t end = profile.total;
    while (!profile.open.empty()) {
        PROFILE_FRAME f = profile.open.back();
        profile.open.pop_back();
        CALL_EDGE &e = profile.edges[{f.call_site, f.entry}];
        e.calls++;
        e.inclusive += end - f.start;
    }
    // Exclusive cost by routine and line; call edges by calling routine.
    std::map<int, std::map<int, uint64_t>> self;
    for (uint32_t a = 0; a < profile.cost.size(); a++)
        if (profile.cost[a]) {
            PLACE p = place_of(a);
            self[p.routine][p.line] += profile.cost[a];
        }
    struct CALL {
        int line, callee, callee_line;
        uint64_t calls, inclusive;
    };
    std::map<int, std::vector<CALL>> calls;
    for (const auto &[key, e] : profile.edges) {
        PLACE site = place_of(key.first), callee = place_of(key.second);
        int callee_line = callee.routine >= 0
                              ? profile.info->routines[size_t(callee.routine)].line
                              : callee.line;
        calls[site.routine].push_back({site.line, callee.routine, callee_line, e.calls, e.inclusive});
        self[site.routine]; // the caller appears even without cost of its own
    }
    // An earlier profile is replaced only by a whole new one.
    OUTPUT_FILE output;
    FILE *f = open_output_file(&output, profile.path);
    if (!f) return -1;
    char *source = realpath(profile.info->source.c_str(), nullptr);
    fprintf(f, "# callgrind format\nversion: 1\ncreator: console run --profile\n");
    // The machine's own count: the lines below add up to it.
    fprintf(f, "positions: line\nevents: Instructions\nsummary: %llu\n\n",
            (unsigned long long)profile.machine_count);
    fprintf(f, "fl=(1) %s\n", source ? source : profile.info->source.c_str());
    free(source);
    for (const auto &[routine, lines] : self) {
        fprintf(f, "fn=(%d) %s\n", routine + 2, routine_name(routine));
        for (const auto &[line, cost] : lines) fprintf(f, "%d %llu\n", line, (unsigned long long)cost);
        for (const CALL &c : calls[routine]) {
            fprintf(f, "cfn=(%d) %s\ncalls=%llu %d\n%d %llu\n", c.callee + 2,
                    routine_name(c.callee), (unsigned long long)c.calls, c.callee_line, c.line,
                    (unsigned long long)c.inclusive);
        }
        fputc('\n', f);
    }
    fprintf(f, "totals: %llu\n", (unsigned long long)profile.machine_count);
    return close_output_file(&output, true);
}
