// Bot messages: the inbound queue and the outbound hook behind bot_message_arrived,
// bot_message and bot_event, and the host of `run --bot-stdio`, which turns each line of
// standard input into a message and writes every event as a line on standard output (in
// UTF-8, the terminal's text, or as raw bytes for programs that speak a byte protocol). Under
// a debugger every message the machine takes goes into the input log, and a rewound run takes
// them again from there, at the same instructions, before the channel's new ones.
#include "console/lib/utf8.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/state.h"
#include "console/run/vm/machine.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Messages are kept as byte strings, oldest first, under the queue's lock; the count lets
// bot_message_arrived look without taking the lock. The queue is never destroyed: the host's
// reader thread may still append while the process exits. The reader waits while the queue
// holds BACKLOG_BYTES or more (queue_room tells it when the machine took a message), so that
// a sender faster than the application costs bounded memory.
std::mutex queue_lock;
std::deque<std::string> &queue = *new std::deque<std::string>;
std::condition_variable &queue_room = *new std::condition_variable;
size_t queued_bytes = 0; // under queue_lock
std::atomic<size_t> queued;
std::atomic<void (*)(const uint8_t *, uint32_t)> event_hook;
constexpr size_t BACKLOG_BYTES = size_t(4) << 20;

// What the machine holds of the channel (VM thread, a state record): how many messages it has
// taken in this process, and under a debugger the message bot_message_arrived took for the bot_message
// after it, so that the answer and the message are both the log's at a replay.
struct BOT_TAKEN {
    uint64_t count;
    uint32_t held; // 1: text holds a message not yet read
    uint32_t length;
    uint8_t text[MAX_STRING_LENGTH];
};
BOT_TAKEN taken = {0, 0, 0, {}};
bool events_muted = false; // VM thread: a debugger's replay sends nothing again

// The oldest message of the channel into *text (the reader may go on): false when none waits.
bool take_from_channel(std::string *text) {
    {
        std::lock_guard<std::mutex> hold(queue_lock);
        if (queue.empty()) return false;
        text->swap(queue.front());
        queue.pop_front();
        queued_bytes -= text->size() + 1;
        queued.store(queue.size());
    }
    queue_room.notify_one();
    return true;
}

// Under a log, the next message into the held one: the logged one when the log holds it (once
// the machine reached the instruction that took it), else the channel's, logged; false when
// none is to be taken now.
bool hold_next(const INPUT_LOG &log) {
    std::string text;
    int logged = log.message_replay(taken.count, machine.instruction_count, &text);
    if (logged == 0) return false;
    if (logged < 0) {
        if (!take_from_channel(&text)) return false;
        log.message_taken(taken.count, machine.instruction_count, text);
    }
    taken.length = uint32_t(std::min<size_t>(text.size(), MAX_STRING_LENGTH));
    memcpy(taken.text, text.data(), taken.length);
    taken.held = 1;
    taken.count++;
    return true;
}

} // namespace

void bot_add_message(const uint8_t *bytes, uint32_t length) {
    // A string is at most MAX_STRING_LENGTH bytes: a longer message is cut (the host says so).
    if (length > MAX_STRING_LENGTH) length = MAX_STRING_LENGTH;
    std::lock_guard<std::mutex> hold(queue_lock);
    queue.emplace_back(reinterpret_cast<const char *>(bytes), length);
    queued_bytes += length + 1;
    queued.store(queue.size());
}

void bot_set_event_hook(void (*hook)(const uint8_t *bytes, uint32_t length)) {
    event_hook.store(hook);
}

void bot_mute_events(bool on) {
    events_muted = on;
}

static int builtin_bot_message_arrived() {
    const INPUT_LOG &log = input_log_hooks();
    bool arrived = taken.held || (log.message_replay ? hold_next(log) : queued.load() != 0);
    return stack_push(arrived ? 1 : 0, 0);
}

static int builtin_bot_message() {
    const INPUT_LOG &log = input_log_hooks();
    std::string text;
    if (taken.held || (log.message_replay && hold_next(log))) {
        text.assign(reinterpret_cast<const char *>(taken.text), taken.length);
        taken.held = 0;
    } else if (log.message_replay || !take_from_channel(&text)) {
        repeat_instruction();
        return 0;
    } else {
        taken.count++;
    }
    // Messages longer than the string space can hold fail like any allocation.
    if (text.size() > MACHINE_MEMORY_SIZE) return RUN_OUT_OF_STRING_SPACE;
    int error = 0;
    uint32_t reference = new_string(text.data(), uint32_t(text.size()), &error);
    if (error) return error;
    int r = stack_needs(1);
    if (r) return r;
    uint32_t address = stack_entry(0).value;
    stack_drop(1);
    if (address < machine.integer_variable_end || address >= machine.string_variable_end)
        return RUN_OUTSIDE_VAR;
    store_word(address, reference);
    return 0;
}

static int builtin_bot_event() {
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    int r = take_string_argument(&bytes, &length);
    if (r) return r;
    void (*hook)(const uint8_t *, uint32_t) = event_hook.load();
    if (hook && !events_muted) hook(bytes, length);
    return 0;
}

void install_bot() {
    add_state_record("bot messages taken", &taken, sizeof taken);
    set_builtin(BUILTIN_BOT_MESSAGE_ARRIVED, builtin_bot_message_arrived);
    set_builtin(BUILTIN_BOT_MESSAGE, builtin_bot_message);
    set_builtin(BUILTIN_BOT_EVENT, builtin_bot_event);
}

// ---- the standard-streams host ----

static std::atomic<int> raw_bytes{0}; // --bot-bytes: lines pass byte for byte
static std::atomic<int> output_error{0}; // why the last event line failed to go out, else 0

// An event line: console text is ISO 8859-1, so each byte from 0x80 on is its character.
static void write_event_line(const uint8_t *bytes, uint32_t length) {
    if (raw_bytes.load()) {
        if (length) std::fwrite(bytes, 1, length, stdout);
    } else {
        for (uint32_t i = 0; i < length; i++) {
            if (bytes[i] < 0x80) {
                std::fputc(bytes[i], stdout);
            } else {
                std::fputc(0xC0 | bytes[i] >> 6, stdout);
                std::fputc(0x80 | (bytes[i] & 0x3F), stdout);
            }
        }
    }
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0) output_error.store(errno ? errno : EIO);
}

int bot_output_error() {
    return output_error.load();
}

// A message line: UTF-8 where the line is valid UTF-8 (characters beyond the console's set
// become '?'), else its bytes as they are, which is what an 8-bit sender meant. A line longer
// than a string can be is cut to MAX_STRING_LENGTH characters, with a line on stderr; cut
// tells that the reader kept only the line's start (length: how long it was).
static std::string message_of_line(const std::string &line, bool cut, uint64_t length) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(line.data());
    std::string text;
    // A line cut in the middle of a character is UTF-8 all the same up to that character.
    size_t whole = line.size();
    if (cut)
        while (whole > 0 && whole + 4 > line.size() && !is_utf8_text(p, whole)) whole--;
    if (raw_bytes.load() || !is_utf8_text(p, whole)) {
        text = line;
    } else {
        for (size_t at = 0; at < whole;) {
            uint32_t code = 0;
            int bytes = utf8_character(p + at, whole - at, &code);
            text.push_back(char(code <= 0xFF ? code : '?'));
            at += size_t(bytes);
        }
    }
    if (cut || text.size() > MAX_STRING_LENGTH) {
        fprintf(stderr,
                "run: a bot message line of %llu bytes is cut to the %u characters a string "
                "holds\n",
                (unsigned long long)length, unsigned(MAX_STRING_LENGTH));
        text.resize(std::min<size_t>(text.size(), MAX_STRING_LENGTH));
    }
    return text;
}

static void add_message_line(const std::string &line, bool cut, uint64_t length) {
    // The reader waits while the backlog is full (the machine takes messages meanwhile).
    {
        std::unique_lock<std::mutex> hold(queue_lock);
        queue_room.wait(hold, [] { return queued_bytes < BACKLOG_BYTES; });
    }
    std::string text = message_of_line(line, cut, length);
    bot_add_message(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

void bot_add_line(const std::string &line) {
    std::string text = message_of_line(line, false, line.size());
    bot_add_message(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

// Reads standard input with read(2) so that the thread owns no stdio state; a line ends at
// LF (a CR before it is dropped too); a last line without LF still counts. Of a long line only
// as much is kept as can make a string (4 bytes a character in UTF-8); the rest is skipped.
static void read_input_lines() {
    const size_t KEPT = 4 * size_t(MAX_STRING_LENGTH) + 1;
    std::string line;
    uint64_t length = 0; // of the line, as it came
    char buffer[4096];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buffer[i] != '\n') {
                if (line.size() < KEPT) line.push_back(buffer[i]);
                length++;
                continue;
            }
            bool cut = length > line.size();
            if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
            add_message_line(line, cut, length);
            line.clear();
            length = 0;
        }
    }
    if (length > 0) add_message_line(line, length > line.size(), length);
}

void bot_start_stdio_host(int bytes) {
    raw_bytes.store(bytes);
    bot_set_event_hook(write_event_line);
    std::thread(read_input_lines).detach();
}
