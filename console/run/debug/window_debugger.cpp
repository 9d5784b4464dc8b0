// The debugger in the console window (run --debug; VM thread, at a stop): the application's
// state is kept aside while the debugger draws itself with the console's own video and text
// operations and hands its frames over as native code does; the source around the line, the
// call stack, the variables and the kept history as a timeline, with keys to step, step back,
// continue and set breakpoints, and the mouse to scrub the timeline.
#include "console/run/debug/debug_session.h"
#include "console/run/debug/run_driver.h"
#include "console/run/debug/snapshots.h"
#include "console/run/runtime/drawing.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/text.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/keys.h"
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Colours of the console palette.
constexpr int PAPER = 0, INK = 15, HEADER = 28, CURRENT = 20, MARK = 40, DIM = 8;
constexpr int COLUMNS = 80, SOURCE_TOP = 2, SOURCE_ROWS = 40, LOWER_TOP = 43;
constexpr int TIMELINE_Y = 464, TIMELINE_X = 16, TIMELINE_W = 608, TIMELINE_H = 12;

std::vector<std::string> source_lines;
bool source_read = false;

void read_source() {
    if (source_read) return;
    source_read = true;
    std::ifstream in(session.info.source);
    for (std::string line; std::getline(in, line);) {
        for (char &c : line)
            if (c == '\t') c = ' ';
        source_lines.push_back(line);
    }
}

void put(int column, int row, const std::string &text, int ink, int paper) {
    if (row < 0 || row >= 60 || column >= COLUMNS) return;
    std::string t = text.substr(0, size_t(COLUMNS - column));
    video_ink(ink);
    video_paper(paper);
    text_at(column, row);
    text_print(reinterpret_cast<const uint8_t *>(t.data()), uint32_t(t.size()));
}

void band(int row, int paper) {
    video_paper(paper);
    video_fill(0, row, COLUMNS, 1, 32);
}

uint32_t frame_address(uint32_t k) {
    if (k == 0) return session.error_code ? machine.instruction_start : machine.pc;
    return machine.call_stack[machine.call_depth - k] - 5;
}

int line_of_address(uint32_t address) {
    return line_at(session.info, address);
}

bool breakpoint_on(int line) {
    for (const DEBUG_LINE_INFO &l : session.info.lines)
        if (l.line == line && session.breakpoints.count(l.address)) return true;
    return false;
}

// Breakpoints on the line, or at the next line with code when it has none.
void toggle_breakpoint(int line) {
    int best = -1;
    for (const DEBUG_LINE_INFO &l : session.info.lines)
        if (l.line >= line && (best < 0 || l.line < best)) best = l.line;
    if (best < 0) return;
    bool on = breakpoint_on(best);
    for (const DEBUG_LINE_INFO &l : session.info.lines)
        if (l.line == best) {
            if (on)
                session.breakpoints.erase(l.address);
            else
                session.breakpoints.insert(l.address);
        }
    session.breakpoint_version++;
}

struct VIEW {
    int cursor; // the source line the breakpoint key acts on
    int current;
    uint64_t count; // the machine's instruction count at the stop (the debugger's frames pass
                    // machine time of their own, which the restore takes back)
};

void draw(const VIEW &v, const char *reason, const std::string &text) {
    video_paper(PAPER);
    video_fill(0, 0, COLUMNS, 60, 32);
    band(0, HEADER);
    put(0, 0, std::string(" PAUSED (") + reason + ")  N next  S in  O out  B back  C go  T breakpoint",
        INK, HEADER);
    if (!text.empty()) put(1, 1, text, MARK, PAPER);
    int first = std::max(1, v.current - SOURCE_ROWS / 2);
    for (int r = 0; r < SOURCE_ROWS; r++) {
        int line = first + r;
        if (line > int(source_lines.size())) break;
        int paper = line == v.current ? CURRENT : PAPER;
        if (paper != PAPER) band(SOURCE_TOP + r, paper);
        char number[16];
        snprintf(number, sizeof number, "%c%c%5d ", breakpoint_on(line) ? '*' : ' ',
                 line == v.cursor ? '>' : ' ', line);
        put(0, SOURCE_TOP + r, number, breakpoint_on(line) ? MARK : DIM, paper);
        put(8, SOURCE_TOP + r, source_lines[size_t(line - 1)], INK, paper);
    }
    // The call stack on the left, the variables of the top routine and the globals on the right.
    put(0, LOWER_TOP, "CALL STACK", HEADER, PAPER);
    uint32_t frames = machine.call_depth > 0 ? machine.call_depth : 1;
    for (uint32_t k = 0; k < frames && k < 12; k++) {
        uint32_t a = frame_address(k);
        int routine = routine_at(session.info, a);
        std::string name = routine >= 0 ? session.info.routines[size_t(routine)].name : "(start)";
        put(0, LOWER_TOP + 1 + int(k), name + ":" + std::to_string(line_of_address(a)), INK, PAPER);
    }
    put(30, LOWER_TOP, "VARIABLES", HEADER, PAPER);
    int top = routine_at(session.info, frame_address(0));
    int row = LOWER_TOP + 1;
    for (int pass = 0; pass < 2; pass++)
        for (const DEBUG_VARIABLE_INFO &var : session.info.variables) {
            if (row > 57) break;
            if ((pass == 0) != (var.scope == top && top >= 0) || (pass == 1 && var.scope >= 0))
                continue;
            std::string shown = var.name;
            shown += " = ";
            if (var.kind == DEBUG_SCALAR) {
                shown += debug_word_text(var.address, var.string);
            } else if (var.kind == DEBUG_ARRAY) {
                shown += '[';
                shown += debug_word_text(var.address, var.string);
                shown += ", ...]";
            } else {
                shown += "block at ";
                shown += std::to_string(var.address);
            }
            put(30, row++, shown, pass == 0 ? INK : DIM, PAPER);
        }
    // The timeline: the kept history, the place of the machine in it.
    uint64_t oldest = oldest_snapshot(), end = std::max(session.furthest, v.count);
    draw_box(TIMELINE_X, TIMELINE_Y, TIMELINE_W, TIMELINE_H, DIM);
    if (end > oldest) {
        int x = TIMELINE_X +
                int((v.count - oldest) * uint64_t(TIMELINE_W - 2) / (end - oldest));
        draw_box(x, TIMELINE_Y - 2, 3, TIMELINE_H + 4, MARK);
    }
    char when[96];
    snprintf(when, sizeof when, "at %.2f s of %.2f s, kept from %.2f s", v.count / 250000.0,
             end / 250000.0, oldest / 250000.0);
    put(2, 56, when, DIM, PAPER);
    // The budget meter of the run so far (counted in every --debug run).
    put(2, 55, meter_text(), DIM, PAPER);
    plane_rows_touched(0, 479);
}

} // namespace

COMMAND window_debugger(const char *reason, const std::string &text) {
    read_source();
    std::vector<uint8_t> kept;
    save_state_image(&kept);
    video_screen(640, 480);
    text_font(8, 8);
    for (int g = 0; g < 256; g++) glyph_reset(g);
    for (int s = 0; s < SPRITE_COUNT; s++) sprite_set_on(s, 0);
    VIEW v;
    v.count = machine.instruction_count;
    v.current = line_of_address(frame_address(0));
    v.cursor = v.current;
    COMMAND chosen = COMMAND_NONE;
    uint64_t restore_target = 0;
    // A press must begin while the debugger shows, unless the button is held on the timeline
    // since the last restore: then moving the mouse scrubs.
    static bool scrubbing = false;
    static int32_t scrubbed_x = -1;
    bool was_down = !scrubbing;
    while (chosen == COMMAND_NONE) {
        if (stop_request.load()) {
            chosen = COMMAND_END;
            break;
        }
        draw(v, reason, text);
        hand_over_native_frame();
        // About 60 frames a second: the machine's time stands still, nothing else paces them.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        KEY_SNAPSHOT *keys = key_snapshot();
        int32_t x, y, down, pressed;
        mouse_snapshot(&x, &y, &down, &pressed);
        const uint8_t *hit = keys->hit;
        if (hit['N']) chosen = COMMAND_NEXT;
        else if (hit['S']) chosen = COMMAND_STEP_IN;
        else if (hit['O']) chosen = COMMAND_STEP_OUT;
        else if (hit['B']) chosen = COMMAND_STEP_BACK;
        else if (hit['C']) chosen = COMMAND_CONTINUE;
        if (hit[KEY_UP] && v.cursor > 1) v.cursor--;
        if (hit[KEY_DOWN] && v.cursor < int(source_lines.size())) v.cursor++;
        if (hit['T']) {
            std::lock_guard<std::mutex> hold(session.lock);
            toggle_breakpoint(v.cursor);
        }
        bool held = down || pressed;
        if (!held) scrubbing = false;
        bool on_timeline = y >= TIMELINE_Y - 8 && y < TIMELINE_Y + TIMELINE_H + 8 &&
                           x >= TIMELINE_X && x < TIMELINE_X + TIMELINE_W;
        if (held && on_timeline && (!was_down || (scrubbing && x != scrubbed_x))) {
            scrubbing = true;
            scrubbed_x = x;
            uint64_t oldest = oldest_snapshot();
            uint64_t end = std::max(session.furthest, v.count);
            // The kept state is the machine's: the restore starts from it.
            restore_state_image(kept);
            restore_target = oldest + (end - oldest) * uint64_t(x - TIMELINE_X) / uint64_t(TIMELINE_W);
            chosen = COMMAND_RESTORE;
            break;
        }
        was_down = held;
    }
    if (chosen != COMMAND_RESTORE) restore_state_image(kept);
    std::lock_guard<std::mutex> hold(session.lock);
    session.restore_target = restore_target;
    session.command = chosen;
    return chosen;
}

bool session_in_window() {
    return session.in_window;
}

void debug_pause_request() {
    std::lock_guard<std::mutex> hold(session.lock);
    if (session.active) session.pause_wanted = true;
}

int window_debug_prepare(const char *run_path, bool paced) {
    std::string path = run_path;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".run") == 0) path.resize(path.size() - 4);
    path += ".dbg";
    std::string why;
    {
        std::lock_guard<std::mutex> hold(session.lock);
        if (read_debug_info(path.c_str(), &session.info, &why) != 0) {
            fprintf(stderr, "run: --debug needs the debug information the compiler writes: %s\n",
                    why.c_str());
            return -1;
        }
        session.active = true;
        session.in_window = true;
        session.configured = true;
    }
    // The meter counts too: the debugger shows its last line.
    meter_start(false);
    install_run_driver(paced);
    return 0;
}
