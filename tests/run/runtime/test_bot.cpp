// Bot messages: without a host nothing arrives and events vanish; with a host, messages queued
// from any thread reach bot_message in order and events reach the hook; the standard-streams
// host turns input lines into messages and events into output lines; under a debugger's log the
// logged messages come at their instruction counts, before the channel's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

#include "console/run/runtime/input.h"
#include "tests/run/runtime/program.h"

namespace {

// Filled by record_event during run_for and emptied in SetUp, so each test sees just its own
// events.
std::vector<std::string> events;
void record_event(const uint8_t *bytes, uint32_t length) {
    events.emplace_back(reinterpret_cast<const char *>(bytes), length);
}

class BotTest : public ::testing::Test {
  protected:
    void SetUp() override { events.clear(); }
    void TearDown() override {
        input_set_log({nullptr, nullptr, nullptr, nullptr});
        bot_set_event_hook(nullptr);
        release_machine();
    }
};

int32_t global(int i) {
    return machine_word(machine.data_end + 4 * uint32_t(i));
}

void add(const std::string &text) {
    bot_add_message(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

// Echoes three messages in angle brackets, then stores in a, global 1, whether a fourth is
// waiting.
const char *ECHO = "var i, a;\nvar s$;\nproc main() {\n"
                   " for (i = 0; i < 3; i++) { bot_message(s$); bot_event(\"<\" + s$ + \">\"); }\n"
                   " a = bot_message_arrived(); }\n";

TEST_F(BotTest, WithoutHost) {
    ASSERT_EQ(run_source("var a;\nproc main() { a = bot_message_arrived() + 10;"
                         " bot_event(\"x\"); bot_event(\"\"); }\n"),
              1);
    EXPECT_EQ(global(0), 10);
    EXPECT_TRUE(events.empty());
    release_machine();
    // bot_message waits for ever: the same instruction repeats.
    ASSERT_TRUE(load_source("var s$;\nproc main() { bot_message(s$); }\n"));
    EXPECT_EQ(run_for(100000), 0);
    // A result of 0 means the limit was reached. An unchanged pc after 1000 more instructions
    // shows that the program is still held at bot_message.
    uint32_t at = machine.pc;
    EXPECT_EQ(run_for(1000), 0);
    EXPECT_EQ(machine.pc, at);
}

TEST_F(BotTest, MessagesInOrderAndEventsToTheHook) {
    bot_set_event_hook(record_event);
    add("hello");
    add("");
    // The explicit length 9 (4 + 1 + 4) keeps the zero byte, where a plain literal would end. The
    // brackets make it 11 in the expected event.
    add(std::string("with\0zero", 9));
    add("left over");
    ASSERT_EQ(run_source(ECHO), 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "<hello>");
    EXPECT_EQ(events[1], "<>");
    EXPECT_EQ(events[2], std::string("<with\0zero>", 11));
    EXPECT_EQ(global(1), 1); // "left over" still queued
    release_machine();
    ASSERT_TRUE(load_source("var s$;\nproc main() { bot_message(s$); }\n"));
    // The queue outlives release_machine. Ending with 1 instead of waiting proves that the message
    // was still there, and taking it leaves nothing for later tests.
    ASSERT_EQ(run_for(100000), 1); // takes "left over"
}

TEST_F(BotTest, MessagesFromAnotherThreadWhileWaiting) {
    bot_set_event_hook(record_event);
    ASSERT_TRUE(load_source(ECHO));
    EXPECT_EQ(run_for(50000), 0);
    EXPECT_TRUE(events.empty());
    std::thread host([] {
        const char *texts[3] = {"m0", "m1", "m2"};
        for (const char *t : texts) add(t);
    });
    // Joining before the machine runs again means all three messages are queued, in order, when
    // the waiting program resumes.
    host.join();
    EXPECT_EQ(run_for(1000000), 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "<m2>");
}

// A debugger's log as the rewind keeps it: messages by their number (from the first one the log
// was asked for) with the instruction count each was taken at; live: the channel's turn after.
struct FAKE_LOG {
    bool based, live;
    uint64_t base;
    std::vector<std::pair<uint64_t, std::string>> messages;
    std::vector<uint64_t> given_at; // the instruction counts the logged ones were given at
};
FAKE_LOG fake;

void fake_taken(uint64_t number, uint64_t count, const std::string &text) {
    EXPECT_EQ(number - fake.base, fake.messages.size());
    fake.messages.push_back({count, text});
}

int fake_replay(uint64_t number, uint64_t count, std::string *text) {
    if (!fake.based) fake.base = number, fake.based = true;
    uint64_t i = number - fake.base;
    if (i >= fake.messages.size()) return fake.live ? -1 : 0;
    if (fake.messages[i].first > count) return 0;
    *text = fake.messages[i].second;
    fake.given_at.push_back(count);
    return 1;
}

TEST_F(BotTest, UnderALogMessagesComeAtTheirPlaceBeforeTheChannels) {
    bot_set_event_hook(record_event);
    fake = FAKE_LOG{false, true, 0, {{0, "one"}, {20000, "two"}}, {}};
    input_set_log({nullptr, nullptr, fake_taken, fake_replay});
    add("live");
    add("extra");
    ASSERT_EQ(run_source("var i, a;\nvar s$;\nproc main() {\n"
                         " for (i = 0; i < 3; i++) { bot_message(s$); bot_event(s$); }\n"
                         " a = bot_message_arrived(); bot_message(s$); bot_event(s$); }\n"),
              1);
    EXPECT_EQ(events, (std::vector<std::string>{"one", "two", "live", "extra"}));
    EXPECT_EQ(global(1), 1);
    // "two" waited for its instruction although "live" was there; the channel's went into the
    // log after it, "extra" when bot_message_arrived saw it.
    ASSERT_EQ(fake.given_at.size(), 2u);
    EXPECT_EQ(fake.given_at[1], 20000u);
    ASSERT_EQ(fake.messages.size(), 4u);
    EXPECT_EQ(fake.messages[2].second, "live");
    EXPECT_GT(fake.messages[2].first, 20000u);
    EXPECT_EQ(fake.messages[3].second, "extra");
    EXPECT_GT(fake.messages[3].first, fake.messages[2].first);
    release_machine();

    // A replay at the log's end: the channel's message waits, bot_message_arrived says none.
    events.clear();
    fake = FAKE_LOG{false, false, 0, {}, {}};
    add("later");
    ASSERT_TRUE(load_source("var a;\nvar s$;\nproc main() {\n"
                            " a = bot_message_arrived() + 10; bot_message(s$); bot_event(s$); }\n"));
    EXPECT_EQ(run_for(100000), 0);
    EXPECT_EQ(global(0), 10);
    EXPECT_TRUE(events.empty());
    fake.live = true;
    EXPECT_EQ(run_for(100000), 1);
    EXPECT_EQ(events, (std::vector<std::string>{"later"}));
}

TEST_F(BotTest, StandardStreamsHost) {
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
    // Output buffered so far must leave before the redirection, or it would end up in the pipe and
    // in got.
    std::fflush(stdout);
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(input[0]);
    close(output[1]);
    bot_start_stdio_host(0);
    // Covers a CR LF ending, a plain one, an empty line and a last line that only the end of input
    // finishes, hence the close after the write.
    const char lines[] = "first line\r\nsecond\n\nlast without end";
    ASSERT_EQ(write(input[1], lines, sizeof lines - 1), ssize_t(sizeof lines - 1));
    close(input[1]);
    ASSERT_TRUE(load_source("var i;\nvar s$;\nproc main() {\n"
                            " for (i = 0; i < 4; i++) { bot_message(s$); bot_event(s$ + \".\"); }"
                            " }\n"));
    int r = run_for(5000000);
    // Pushes buffered event lines into the pipe while descriptor 1 still points there. The result
    // is checked only after the streams are restored, so that a failure report reaches the real
    // stdout.
    std::fflush(stdout);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_in, STDIN_FILENO);
    close(saved_out);
    close(saved_in);
    EXPECT_EQ(r, 1);
    std::string got;
    char buffer[256];
    // With O_NONBLOCK the loop stops once the pipe is drained, even if a write end were still open
    // somewhere.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    close(output[0]);
    EXPECT_EQ(got, "first line.\nsecond.\n.\nlast without end.\n");
}

} // namespace
