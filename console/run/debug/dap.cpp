// The debug adapter: Content-Length framed JSON messages on standard input and output. The
// GUI thread (the main thread) reads until `launch` and then runs the application; the reader thread
// answers every later request, reading the machine only while the session holds it stopped.
#include "console/run/debug/dap.h"
#include "console/lib/random.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/listing.h"
#include "console/run/debug/debug_session.h"
#include "console/run/debug/json.h"
#include "console/run/debug/run_driver.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// State shared by the main thread and the reader thread. write_lock covers seq and the bytes going
// out, end_lock pairs with end_changed for disconnected. The machine and the breakpoints are under
// session.lock instead.
struct ADAPTER {
    int out_fd;
    std::mutex write_lock;
    long long seq;
    // Kept here because debug_session_prepare runs inside program_main, which hands it only a
    // path, yet it has to answer this request.
    JSON launch;       // the launch request, answered once the application is compiled
    bool launch_answered;
    bool user_fast;    // the launch's options had --fast: no pacing
    std::string source_path;
    std::mutex end_lock;
    std::condition_variable end_changed;
    bool disconnected;
    bool finished;     // the run has ended
};
ADAPTER adapter = {1, {}, 1, {}, false, false, "", {}, {}, false, false};

// The first three share one number space, the variablesReference of the protocol, where 0 means no
// children. Frame 2 has its locals at 102 and variable 7, if an array, its elements at 100007.
// Frame ids are a space of their own, so frame 2 is also 1002.
constexpr long long GLOBALS_REFERENCE = 1;
constexpr long long LOCALS_REFERENCE = 100;  // + frame index
constexpr long long ARRAY_REFERENCE = 100000; // + variable index
constexpr long long FRAME_ID = 1000;          // + frame index

// The lock is held from the numbering to the last byte: messages of the two threads cannot mix,
// and seq ascends in the order of the stream. The message is taken by value because seq is written
// into it.
void send(JSON message) {
    std::lock_guard<std::mutex> hold(adapter.write_lock);
    message.set("seq", JSON(adapter.seq++));
    std::string body = write_json(message);
    std::string text = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const char *p = text.data();
    size_t left = text.size();
    // write may accept only a part, so the loop goes on from the first unsent byte. On a failing
    // output the rest of the message is dropped without a report to the caller.
    while (left > 0) {
        ssize_t n = write(adapter.out_fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

// request_seq and command are copied from the request, since the client pairs answers with its
// requests by them. message gives the reason of a refusal and is left out when empty.
void respond(const JSON &request, bool success, JSON body = JSON::object(),
             const std::string &message = "") {
    JSON r = JSON::object();
    r.set("type", "response").set("request_seq", request["seq"]).set("success", success);
    r.set("command", request["command"]);
    if (!message.empty()) r.set("message", message);
    r.set("body", std::move(body));
    send(std::move(r));
}

void event(const char *name, JSON body = JSON::object()) {
    JSON e = JSON::object();
    e.set("type", "event").set("event", name).set("body", std::move(body));
    send(std::move(e));
}

// One framed message from standard input: false at its end or on a broken frame.
bool read_message(JSON *out) {
    // -1 stands for no length seen yet, which keeps it apart from a valid length of 0.
    long length = -1;
    char line[1024];
    for (;;) {
        if (!fgets(line, sizeof line, stdin)) return false;
        // A blank line ends the header only after a length was read; blank lines before that are
        // skipped.
        if (strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0) {
            if (length >= 0) break;
            continue;
        }
        // The 15 characters of the field name are skipped and strtol passes over the space:
        // "Content-Length: 119" gives 119. Other header fields are ignored.
        if (strncasecmp(line, "Content-Length:", 15) == 0) length = strtol(line + 15, nullptr, 10);
    }
    // At most 67108864 bytes. After a length that cannot be used, the start of the next frame is
    // unknown, so the stream is given up as if it had ended.
    if (length < 0 || length > (64 << 20)) return false;
    std::string body(size_t(length), '\0');
    if (length > 0 && fread(&body[0], 1, size_t(length), stdin) != size_t(length)) return false;
    // The body has been consumed in full by now, so the next frame is still found after a text
    // that is not JSON.
    if (!parse_json(body, out)) *out = JSON::object(); // answered as an unknown request
    return true;
}

// The flags have to agree with handle: a capability reported as true makes the client send the
// request for it. supportsStepBack covers both stepBack and reverseContinue.
JSON capabilities() {
    JSON c = JSON::object();
    c.set("supportsConfigurationDoneRequest", true).set("supportsStepBack", true);
    c.set("supportsEvaluateForHovers", true).set("supportsTerminateRequest", true);
    c.set("supportsConditionalBreakpoints", true).set("supportsRestartFrame", false);
    return c;
}

// ---- reading the stopped machine ----

// The code address a frame stands at: the next instruction, or the failing one at an error.
uint32_t top_address() {
    return session.error_code ? machine.instruction_start : machine.pc;
}

// Frame k's address (0: the top): a caller's is its CALL, 5 bytes before the return address.
uint32_t frame_address(uint32_t k) {
    // Needs k below frame_count(). With call_depth 3, frame 1 reads entry 2 and frame 2 reads
    // entry 1. A return address of 120 gives 115; without the subtraction a caller could be shown
    // on the line after its call.
    if (k == 0) return top_address();
    return machine.call_stack[machine.call_depth - k] - 5;
}

// At depth 0 there is still the top frame, so a stopped machine has at least one frame to show.
uint32_t frame_count() {
    return machine.call_depth > 0 ? machine.call_depth : 1;
}

// index is the position in session.info.variables; for an array it becomes part of the reference,
// and variables() turns it back. An array of 40 integers at index 7 gives "integer array[40]" and
// reference 100007; its elements are sent only when the client asks for them.
JSON variable_json(size_t index) {
    const DEBUG_VARIABLE_INFO &v = session.info.variables[index];
    JSON j = JSON::object();
    j.set("name", v.name);
    if (v.kind == DEBUG_SCALAR) {
        j.set("value", debug_word_text(v.address, v.string));
        j.set("type", v.string ? "string" : "integer").set("variablesReference", 0);
    } else if (v.kind == DEBUG_ARRAY) {
        j.set("value", std::string(v.string ? "string" : "integer") + " array[" +
                           std::to_string(v.count) + "]");
        j.set("type", "array").set("variablesReference", JSON(ARRAY_REFERENCE + (long long)index));
        j.set("indexedVariables", JSON((long long)v.count));
    } else {
        j.set("value", "block at " + std::to_string(v.address));
        j.set("type", "image or data").set("variablesReference", 0);
    }
    j.set("memoryReference", std::to_string(v.address));
    return j;
}

// A name in frame k's scope: its routine's own first, then the globals; -1 when none.
int find_variable(const std::string &name, uint32_t k) {
    // The same name may occur in several routines, so the scope is decided by the routine that
    // holds frame k's address.
    int routine = routine_at(session.info, frame_address(k));
    int global = -1;
    for (size_t i = 0; i < session.info.variables.size(); i++) {
        const DEBUG_VARIABLE_INFO &v = session.info.variables[i];
        if (v.name != name) continue;
        if (v.scope == routine && routine >= 0) return int(i);
        // Only remembered, not returned: a local of the same name may still follow in the list and
        // must win.
        if (v.scope < 0) global = int(i);
    }
    return global;
}

JSON stack_trace() {
    JSON frames = JSON::array();
    // realpath gives null when the source is not found from here; the path as recorded is then
    // sent. Its result is heap memory, and free accepts the null as well.
    char *absolute = realpath(session.info.source.c_str(), nullptr);
    std::string path = absolute ? absolute : session.info.source;
    free(absolute);
    // Points into path, which therefore must not change while the frames are built.
    const char *slash = strrchr(path.c_str(), '/');
    for (uint32_t k = 0; k < frame_count(); k++) {
        uint32_t address = frame_address(k);
        int routine = routine_at(session.info, address);
        int line = line_record_at(session.info, address);
        JSON f = JSON::object();
        f.set("id", JSON((long long)(FRAME_ID + k)));
        // Code outside every routine has no name of its own and is shown as "(start)". An address
        // before the first line record gets line and column 0.
        f.set("name", routine >= 0 ? session.info.routines[size_t(routine)].name : "(start)");
        f.set("line", line >= 0 ? session.info.lines[size_t(line)].line : 0);
        f.set("column", line >= 0 ? session.info.lines[size_t(line)].column : 0);
        JSON source = JSON::object();
        source.set("name", slash ? slash + 1 : path).set("path", path);
        f.set("source", std::move(source));
        f.set("instructionPointerReference", std::to_string(address));
        frames.push(std::move(f));
    }
    JSON body = JSON::object();
    body.set("totalFrames", JSON((long long)frame_count()));
    body.set("stackFrames", std::move(frames));
    return body;
}

// Tests the reference from the highest range down, because an array reference is also above
// LOCALS_REFERENCE. What is below both ranges lists the globals, whose scope is the initial -1 of
// routine.
JSON variables(long long reference, long long start, long long count) {
    JSON list = JSON::array();
    if (reference >= ARRAY_REFERENCE) {
        size_t index = size_t(reference - ARRAY_REFERENCE);
        if (index < session.info.variables.size()) {
            const DEBUG_VARIABLE_INFO &v = session.info.variables[index];
            // A count of 0 means up to the end. With start 10 and count 5 on an array of 12, end
            // is 15, then cut to 12, and elements 10 and 11 are listed.
            long long end = count > 0 ? start + count : (long long)v.count;
            if (end > (long long)v.count) end = v.count;
            for (long long i = start; i < end; i++) {
                JSON e = JSON::object();
                e.set("name", "[" + std::to_string(i) + "]");
                // Each element takes 4 bytes: element 3 of an array at 200 is at 212.
                e.set("value", debug_word_text(v.address + uint32_t(4 * i), v.string));
                e.set("variablesReference", 0);
                list.push(std::move(e));
            }
        }
    } else {
        int routine = -1;
        if (reference >= LOCALS_REFERENCE) {
            uint32_t k = uint32_t(reference - LOCALS_REFERENCE);
            // routine_at gives -1 outside every routine, but -1 is also the scope of globals.
            // Changing it to -2, which no variable has, keeps the globals from being listed as
            // locals.
            routine = k < frame_count() ? routine_at(session.info, frame_address(k)) : -2;
            if (routine < 0) routine = -2; // outside every routine: no locals
        }
        for (size_t i = 0; i < session.info.variables.size(); i++)
            if (session.info.variables[i].scope == routine) list.push(variable_json(i));
    }
    JSON body = JSON::object();
    body.set("variables", std::move(list));
    return body;
}

// `name` or `name[index]`, the index a number or an integer variable.
bool evaluate(const std::string &expression, uint32_t k, JSON *body, std::string *why) {
    // Spaces are dropped first, so "a [ 3 ]" is handled as "a[3]".
    std::string e;
    for (char c : expression)
        if (c != ' ') e += c;
    std::string name = e, index_text;
    size_t bracket = e.find('[');
    if (bracket != std::string::npos) {
        if (e.back() != ']') return *why = "expected name or name[index]", false;
        name = e.substr(0, bracket);
        // The text between the brackets: for "a[12]" the bracket is at 1 and the size is 5, so 2
        // characters from position 2 are taken.
        index_text = e.substr(bracket + 1, e.size() - bracket - 2);
    }
    int v = find_variable(name, k);
    if (v < 0) return *why = "no variable " + name + " here", false;
    const DEBUG_VARIABLE_INFO &info = session.info.variables[size_t(v)];
    // Without an index the answer is that of the variables view; an array is given with its
    // reference, so the client can unfold it.
    if (index_text.empty()) {
        JSON j = variable_json(size_t(v));
        body->set("result", j["value"]).set("type", j["type"]);
        body->set("variablesReference", j["variablesReference"]);
        if (info.kind == DEBUG_ARRAY) body->set("indexedVariables", JSON((long long)info.count));
        return true;
    }
    if (info.kind != DEBUG_ARRAY) return *why = name + " is no array", false;
    char *end = nullptr;
    long long index = strtoll(index_text.c_str(), &end, 10);
    // Text left over after the digits means it is no plain number, so it is looked up as a
    // variable in the same frame. It must be an integer scalar; a nested "a[b[1]]" is refused, as
    // "b[1]" is no variable name.
    if (index_text.empty() || *end) {
        int iv = find_variable(index_text, k);
        if (iv < 0 || session.info.variables[size_t(iv)].kind != DEBUG_SCALAR ||
            session.info.variables[size_t(iv)].string)
            return *why = "bad index " + index_text, false;
        // The word is taken as signed, so a negative index variable is refused below with its own
        // value in the message.
        index = int32_t(load_word(session.info.variables[size_t(iv)].address));
    }
    if (index < 0 || index >= (long long)info.count)
        return *why = "index " + std::to_string(index) + " out of range", false;
    body->set("result", debug_word_text(info.address + uint32_t(4 * index), info.string));
    body->set("variablesReference", 0);
    return true;
}

// ---- breakpoints ----

JSON set_breakpoints(const JSON &arguments) {
    // Takes session.lock itself, so the caller must not hold it. The new set is built aside and
    // replaces the old one as a whole: a breakpoint missing from the request is gone afterwards.
    // Each requested one gets its own entry in the answer, in the same order.
    std::lock_guard<std::mutex> hold(session.lock);
    JSON list = JSON::array();
    std::set<uint32_t> addresses;
    std::map<uint32_t, std::string> conditions;
    const JSON &wanted = arguments["breakpoints"];
    for (const JSON &b : wanted.items) {
        int line = int(b["line"].integer());
        // The nearest line at or after it that has code: every place compiled from that line.
        int best = INT_MAX;
        for (const DEBUG_LINE_INFO &l : session.info.lines)
            if (l.line >= line && l.line < best) best = l.line;
        JSON r = JSON::object();
        if (best == INT_MAX) {
            r.set("verified", false).set("message", "no code at or after this line");
        } else {
            std::string condition = b["condition"].str();
            // One line can have several records, and each of their addresses becomes a breakpoint.
            // Two requests that move to the same line share its addresses.
            for (const DEBUG_LINE_INFO &l : session.info.lines)
                if (l.line == best) {
                    addresses.insert(l.address);
                    if (!condition.empty()) conditions[l.address] = condition;
                }
            r.set("verified", true).set("line", best);
        }
        list.push(std::move(r));
    }
    // Compared before the assignments below, so the version rises only when an address or a
    // condition really differs.
    if (addresses != session.breakpoints || conditions != session.conditions)
        session.breakpoint_version++;
    session.breakpoints = addresses;
    session.conditions = conditions;
    JSON body = JSON::object();
    body.set("breakpoints", std::move(list));
    return body;
}

// ---- requests after the launch (reader thread) ----

void give_command(COMMAND c) {
    // The test of stopped and the setting of the command are under one lock, so the state cannot
    // change between them. A command for a running machine is dropped rather than kept for the
    // next stop.
    std::lock_guard<std::mutex> hold(session.lock);
    if (!session.stopped) return;
    session.command = c;
    session.changed.notify_all();
}

// Unlike give_command it does not ask whether the machine is stopped. configured is set too, so a
// run that still waits for configurationDone is not left waiting. The two locks are taken one
// after the other and never held together.
void end_session() {
    {
        std::lock_guard<std::mutex> hold(session.lock);
        session.command = COMMAND_END;
        session.configured = true;
        session.changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(adapter.end_lock);
    adapter.disconnected = true;
    adapter.end_changed.notify_all();
}

// Runs on the reader thread. Commands that let the run go on or end are answered first and carried
// out afterwards, so that their answer goes out before the events they cause.
void handle(const JSON &request) {
    std::string command = request["command"].str();
    const JSON &arguments = request["arguments"];
    if (command == "setBreakpoints") {
        respond(request, true, set_breakpoints(arguments));
    } else if (command == "setExceptionBreakpoints" || command == "setFunctionBreakpoints") {
        JSON body = JSON::object();
        // These two kinds are not kept anywhere; the empty list only satisfies the client.
        body.set("breakpoints", JSON::array());
        respond(request, true, std::move(body));
    } else if (command == "configurationDone") {
        respond(request, true);
        std::lock_guard<std::mutex> hold(session.lock);
        session.configured = true;
        session.changed.notify_all();
    } else if (command == "threads") {
        JSON thread = JSON::object(), list = JSON::array(), body = JSON::object();
        thread.set("id", 1).set("name", "main");
        list.push(std::move(thread));
        body.set("threads", std::move(list));
        respond(request, true, std::move(body));
    } else if (command == "stackTrace" || command == "scopes" || command == "variables" ||
               command == "evaluate") {
        // Held until the answer is sent, so give_command or the run cannot change the machine
        // during the reading. send takes write_lock inside it; code that took the two in the
        // opposite order could deadlock.
        std::lock_guard<std::mutex> hold(session.lock);
        if (!session.stopped) return respond(request, false, JSON::object(), "not stopped");
        if (command == "stackTrace") return respond(request, true, stack_trace());
        // A frameId of 1002 is frame 2. A missing one takes the default and gives the top frame,
        // as does one outside the current stack.
        long long frame = arguments["frameId"].integer(FRAME_ID) - FRAME_ID;
        if (frame < 0 || frame >= (long long)frame_count()) frame = 0;
        if (command == "scopes") {
            JSON locals = JSON::object(), globals = JSON::object(), list = JSON::array();
            locals.set("name", "Locals").set("presentationHint", "locals");
            locals.set("variablesReference", JSON(LOCALS_REFERENCE + frame)).set("expensive", false);
            globals.set("name", "Globals").set("variablesReference", JSON(GLOBALS_REFERENCE));
            globals.set("expensive", false);
            list.push(std::move(locals));
            list.push(std::move(globals));
            JSON body = JSON::object();
            body.set("scopes", std::move(list));
            return respond(request, true, std::move(body));
        }
        // The frame is not passed on here: the reference already holds it for locals.
        if (command == "variables")
            return respond(request, true,
                           variables(arguments["variablesReference"].integer(),
                                     arguments["start"].integer(0), arguments["count"].integer(0)));
        JSON body = JSON::object();
        std::string why;
        if (!evaluate(arguments["expression"].str(), uint32_t(frame), &body, &why))
            return respond(request, false, JSON::object(), why);
        respond(request, true, std::move(body));
    } else if (command == "continue" || command == "next" || command == "stepIn" ||
               command == "stepOut" || command == "stepBack" || command == "reverseContinue") {
        COMMAND c = command == "continue"  ? COMMAND_CONTINUE
                    : command == "next"    ? COMMAND_NEXT
                    : command == "stepIn"  ? COMMAND_STEP_IN
                    : command == "stepOut" ? COMMAND_STEP_OUT
                    : command == "stepBack" ? COMMAND_STEP_BACK
                                            : COMMAND_REVERSE_CONTINUE;
        JSON body = JSON::object();
        if (c == COMMAND_CONTINUE) body.set("allThreadsContinued", true);
        // Answered before the command is given: a short step could otherwise stop again and send
        // its stopped event ahead of this answer.
        respond(request, true, std::move(body));
        give_command(c); // not stopped: nothing to do, the run goes on or has ended
    } else if (command == "botMessage") {
        // The debugger's way to talk to a bot: the message waits for the application as a
        // --bot-stdio line does (standard input is the protocol's here).
        bot_add_line(arguments["text"].str());
        respond(request, true);
    } else if (command == "pause") {
        respond(request, true);
        std::lock_guard<std::mutex> hold(session.lock);
        // Only a flag is raised; the answer does not mean that the machine has stopped yet.
        session.pause_wanted = true;
    } else if (command == "disconnect" || command == "terminate") {
        // Answered first, because end_session lets dap_main return, and the process may then end.
        respond(request, true);
        end_session();
    } else {
        respond(request, false, JSON::object(), "unsupported request " + command);
    }
}

void reader_thread() {
    JSON request;
    while (read_message(&request)) {
        // Also drops the empty object that read_message leaves for a body that is not JSON.
        if (request["type"].str() != "request") continue;
        handle(request);
        // No more input is read after a disconnect, so that the thread ends and dap_main can join
        // it.
        if (adapter.disconnected) return;
    }
    // The end of the input counts as a disconnect; otherwise a stopped run would wait for a
    // command that can no longer come.
    end_session(); // the client went away
}

// The hook set by debug_session_prepare. Bot output becomes an output event because raw bytes on
// standard output would break the framing; the newline keeps one message per line.
void bot_output(const uint8_t *bytes, uint32_t length) {
    dap_output("stdout", std::string((const char *)bytes, length) + "\n");
}

bool has_prefix(const std::string &s, const char *prefix) {
    // A string shorter than the prefix compares as unequal, so no length check is needed.
    return s.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

// ---- the session's side ----

void dap_stopped_event(const char *reason, const std::string &text) {
    JSON body = JSON::object();
    // Thread 1 is the one that the threads request lists.
    body.set("reason", reason).set("threadId", 1).set("allThreadsStopped", true);
    if (!text.empty()) body.set("text", text).set("description", text);
    event("stopped", std::move(body));
}

void dap_output(const char *category, const std::string &text) {
    JSON body = JSON::object();
    body.set("category", category).set("output", text);
    event("output", std::move(body));
}

std::string session_error_text(int code) {
    // The start of the failing instruction, as in top_address, so that the message and the top
    // frame name the same line. Without a line record the text begins directly with "run-time
    // error".
    uint32_t pc = machine.instruction_start;
    int line = line_record_at(session.info, pc);
    std::string place;
    if (line >= 0) {
        place = session.info.source + ":" + std::to_string(session.info.lines[size_t(line)].line) +
                ": ";
    }
    return place + "run-time error: " + run_error_message(code) + " (code " +
           std::to_string(code) + ")";
}

bool dap_requested(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--dap") == 0) return true;
    return false;
}

int debug_session_prepare(const char *run_path) {
    std::string why, path = base_name(run_path) + ".dbg";
    int read;
    {
        // The reader thread is already running, and a setBreakpoints request reads session.info
        // under the same lock.
        std::lock_guard<std::mutex> hold(session.lock);
        read = read_debug_info(path.c_str(), &session.info, &why);
    }
    if (read != 0) {
        // Set on failure too, so that dap_main does not answer the launch a second time.
        adapter.launch_answered = true;
        respond(adapter.launch, false, JSON::object(), "no debug information: " + why);
        return -1;
    }
    bot_set_event_hook(bot_output);
    install_run_driver(!adapter.user_fast);
    adapter.launch_answered = true;
    respond(adapter.launch, true);
    // Sent only once the debug information is loaded: the client reacts to it with its
    // breakpoints, and set_breakpoints looks their lines up in session.info.
    event("initialized");
    return 0;
}

int dap_main(int (*program_main)(int, char **)) {
    // The protocol owns standard output: anything else the program prints goes to stderr.
    adapter.out_fd = dup(1);
    dup2(2, 1);
    JSON request;
    std::vector<std::string> words;
    for (;;) {
        // Input that ends before a launch leaves nothing to stop, so this is a normal exit.
        if (!read_message(&request)) return 0;
        std::string command = request["command"].str();
        if (command == "initialize") {
            respond(request, true, capabilities());
        } else if (command == "launch") {
            adapter.launch = request;
            break;
        } else if (command == "disconnect") {
            respond(request, true);
            return 0;
        } else {
            respond(request, false, JSON::object(), "launch first");
        }
    }
    // Refers into request, which must stay unchanged from here on; the late answer below needs it
    // as well.
    const JSON &arguments = request["arguments"];
    std::string program = arguments["program"].str();
    // Takes the place of argv[0], the program name.
    words.push_back("run");
    bool seeded = false;
    for (const JSON &a : arguments["args"].items) {
        std::string w = a.str();
        if (w == "--fast") adapter.user_fast = true;
        if (w == "--headless") session.input_replays = true;
        // The number starts after the 7 characters of the prefix: "--seed=42" stores 42. The
        // option itself is also passed on.
        if (has_prefix(w, "--seed=")) {
            seeded = true;
            session.seed = strtoull(w.c_str() + 7, nullptr, 10);
        }
        if (w == "--dap" || w == "--bot-stdio" || w == "--bot-bytes" || has_prefix(w, "--profile") ||
            w == "--meter" || w == "--watch")
            continue; // standard input and output are the protocol's; one driver at a time
        words.push_back(w);
    }
    // Without a seed from the user a random one below 1000000000000 is drawn here and passed as an
    // option, so that session.seed and the program use the same number and a replay can repeat the
    // run.
    if (!seeded) {
        uint8_t bytes[8];
        random_bytes(bytes, 8);
        memcpy(&session.seed, bytes, 8);
        session.seed %= 1000000000000ull;
        words.push_back("--seed=" + std::to_string(session.seed));
    }
    // Machine time follows the instruction count, so that a replay repeats the run; the driver
    // paces it unless the launch asked for --fast.
    if (!adapter.user_fast) words.push_back("--fast");
    // Checked before the reader thread exists, so returning here leaves no thread behind.
    if (program.empty()) {
        respond(request, false, JSON::object(), "launch needs a program");
        return 1;
    }
    words.push_back(program);
    session.active = true;
    session.stop_on_entry = arguments["stopOnEntry"].truth();
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must not be changed until program_main
    // has returned. The closing null is not part of the count passed below.
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // From here on only the reader thread reads standard input. It has to run beside program_main,
    // since a stopped run waits for the commands it brings.
    std::thread reader(reader_thread);
    int status = program_main(int(words.size()), argv.data());
    // Still unanswered means that program_main returned before debug_session_prepare, for instance
    // on a compile error. The client gets that message, or "cannot start" when there is none.
    if (!adapter.launch_answered) {
        std::string message = compile_error.message[0] ? compile_error.message : "cannot start";
        dap_output("stderr", message + "\n");
        respond(request, false, JSON::object(), message);
    }
    JSON body = JSON::object();
    body.set("exitCode", status < 0 ? 1 : status);
    event("exited", std::move(body));
    event("terminated");
    {
        // Gives the client up to 10 seconds to take the last events and disconnect. The predicate
        // returns at once when it has already done so and ignores wakeups without cause.
        std::unique_lock<std::mutex> hold(adapter.end_lock);
        adapter.end_changed.wait_for(hold, std::chrono::seconds(10),
                                     [] { return adapter.disconnected; });
    }
    // After a disconnect the reader returns by itself and can be joined. Otherwise it may be
    // blocked in a read, where join would hang; it is detached because destroying a joinable
    // thread ends the process with an error.
    if (adapter.disconnected) reader.join();
    else reader.detach();
    return status < 0 ? 1 : status;
}
