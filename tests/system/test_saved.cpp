// Saved memory (store, stored) end to end through the built `run`, headless and fast: values
// come back in the next run, the user's data folder, bad slots, the write rate (renames seen by
// inotify), kill -9 and SIGTERM in a storm of writes, damaged files, unwritable folders, --no-save and two
// runs at once. Files are decoded here with zlib's CRC-32, independently of the runner.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>

#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
const size_t FILE_SIZE = 1036;

// The file name of the saved memory of the source PATH.txt (PATH absolute, without the
// extension): the name, a dash and the CRC-32 of PATH (its folders resolved) in hex.
std::string key_of(const std::string &path) {
    size_t slash = path.rfind('/');
    char *folder = realpath(path.substr(0, slash).c_str(), nullptr);
    std::string identity = std::string(folder ? folder : "") + path.substr(slash);
    free(folder);
    char hash[16];
    snprintf(hash, sizeof hash, "-%08x",
             unsigned(crc32(0, (const Bytef *)identity.data(), uInt(identity.size()))));
    return path.substr(slash + 1) + hash;
}

uint32_t le32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The slots of a saved-memory file as its format is documented; false when it is not whole.
bool decode(const std::string &bytes, std::vector<int32_t> *slots) {
    if (bytes.size() != FILE_SIZE || bytes.compare(0, 4, "CSAV") != 0 || le32(bytes, 4) != 1)
        return false;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), 1032));
    if (crc != le32(bytes, 1032)) return false;
    slots->assign(256, 0);
    for (size_t i = 0; i < 256; i++) (*slots)[i] = int32_t(le32(bytes, 8 + 4 * i));
    return true;
}

std::string encode(const std::vector<int32_t> &slots, uint32_t version = 1) {
    std::string b = "CSAV";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) b += char(v >> (8 * i));
    };
    put(version);
    for (int32_t v : slots) put(uint32_t(v));
    put(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(b.data()), uInt(b.size()))));
    return b;
}

int lines(const std::string &text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class Saved : public ::testing::Test {
  protected:
    std::string dir, saved, key; // key: the file name of app.txt's saved memory
    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("saved-test");
        ASSERT_FALSE(dir.empty());
        saved = dir + "/saved";
        key = key_of(dir + "/app");
    }
    void TearDown() override {
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }
    // Writes the application (app.txt) and runs it with the given options.
    PROGRAM_RESULT run(const std::string &source, std::vector<std::string> options = {},
                       const std::vector<std::string> &environment = {}) {
        EXPECT_TRUE(write_file(dir + "/app.txt", source));
        std::vector<std::string> args = {RUN, "--headless", "--fast", "--bot-stdio"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir + "/app.txt");
        PROGRAM_RUN how;
        how.display = false;
        how.environment = environment;
        return run_program(args, how);
    }
    PROGRAM_RESULT run_saved(const std::string &source, std::vector<std::string> options = {}) {
        options.push_back("--save-dir=" + saved);
        return run(source, options);
    }
};

const char *SHOW =
    "proc main() {\n  bot_event(str$(stored(0)) + \" \" + str$(stored(255)) + \" \" + "
    "str$(stored(17)) + \" \" + str$(stored(1)));\n}\n";

TEST_F(Saved, ValuesComeBackInTheNextRun) {
    PROGRAM_RESULT first =
        run_saved("proc main() {\n  bot_event(str$(stored(0)));\n"
                  "  store(0, 123); store(255, -5); store(17, -2147483647 - 1);\n"
                  "  store(1, 9); store(1, 0);\n}\n");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "0\n");
    EXPECT_EQ(first.err, "");
    std::vector<int32_t> slots;
    ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots));
    EXPECT_EQ(slots[0], 123);
    EXPECT_EQ(slots[255], -5);
    EXPECT_EQ(slots[17], INT32_MIN);
    PROGRAM_RESULT second = run_saved(SHOW);
    EXPECT_EQ(second.out, "123 -5 -2147483648 0\n");
    // The compiled file is the same application.
    std::vector<std::string> args = {RUN,           "--headless",          "--fast",
                                     "--bot-stdio", "--save-dir=" + saved, dir + "/app.run"};
    PROGRAM_RUN how;
    how.display = false;
    EXPECT_EQ(run_program(args, how).out, "123 -5 -2147483648 0\n");
    EXPECT_EQ(folder_entries(saved), std::vector<std::string>{key});
}

TEST_F(Saved, TheUsersDataFolder) {
    const char *STORE = "proc main() { store(3, 77); }\n";
    struct {
        std::vector<std::string> environment;
        std::string file;
    } cases[] = {
        {{"XDG_DATA_HOME=" + dir + "/xdg", "HOME=" + dir + "/home"},
         dir + "/xdg/console/saved/" + key},
        {{"XDG_DATA_HOME=", "HOME=" + dir + "/home"}, dir + "/home/.local/share/console/saved/" + key},
        {{"XDG_DATA_HOME=relative", "HOME=" + dir + "/h2"},
         dir + "/h2/.local/share/console/saved/" + key},
    };
    for (auto &c : cases) {
        PROGRAM_RESULT r = run(STORE, {}, c.environment);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<int32_t> slots;
        ASSERT_TRUE(decode(read_file(c.file), &slots)) << c.file;
        EXPECT_EQ(slots[3], 77);
    }
}

TEST_F(Saved, SlotsOutsideTheRangeAreBad) {
    for (const char *call :
         {"store(-1, 0);", "store(256, 0);", "i = stored(-1);", "i = stored(256);"}) {
        PROGRAM_RESULT r = run_saved(std::string("var i;\nproc main() {\n  ") + call + "\n}\n");
        EXPECT_EQ(r.status, 2) << call;
        EXPECT_NE(r.err.find("bad argument"), std::string::npos) << call << ": " << r.err;
    }
}

// A loop storing at every turn writes at most once a frame (and once at the end): the renames
// onto the file, as inotify sees them.
TEST_F(Saved, AtMostOneWriteAFrame) {
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Both ends of each rename, so that no two events in a row are alike (inotify merges those).
    ASSERT_GE(inotify_add_watch(watch, saved.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    const int FRAMES = 40;
    PROGRAM_RESULT r = run_saved("var n;\nproc main() {\n  while (1) {\n    store(n % 256, n);\n"
                                 "    n++;\n    if (n % 300 == 0) sync();\n  }\n}\n",
                                 {"--frames=" + std::to_string(FRAMES)});
    ASSERT_EQ(r.status, 0) << r.err;
    int renames = 0;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        ssize_t n = read(watch, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto *e = reinterpret_cast<inotify_event *>(buffer + at);
            if ((e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == key) renames++;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    EXPECT_GE(renames, 2);
    EXPECT_LE(renames, FRAMES + 1);
    std::vector<int32_t> slots;
    ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots));
    EXPECT_GE(slots[255], 255);
}

// kill -9 and SIGTERM at random moments of a storm of writes, fast and paced: the file always
// loads and holds the state at the end of one frame the application really had (every slot of
// one generation), never older than the one it started from.
TEST_F(Saved, KilledDuringAStormOfWrites) {
    // Every frame stores 256 slots of one generation n: slot i = n * 1000 + i, slot 0 last.
    const std::string source = "var n, i;\nproc main() {\n  n = stored(0) / 1000;\n  while (1) {\n"
                               "    n++;\n    for (i = 255; i >= 0; i--) store(i, n * 1000 + i);\n"
                               "    sync();\n  }\n}\n";
    ASSERT_EQ(run_saved(source, {"--frames=1"}).status, 0);
    std::mt19937 random(21);
    int64_t last = 0;
    std::string argv0 = RUN, a1 = "--headless", a2 = "--fast", a3 = "--save-dir=" + saved,
                app = dir + "/app.run";
    const int ROUNDS = 160;
    for (int round = 0; round < ROUNDS; round++) {
        int signal = round % 2 ? SIGTERM : SIGKILL;
        bool paced = round % 4 >= 2;
        char *args[] = {argv0.data(), a1.data(), paced ? a3.data() : a2.data(),
                        paced ? app.data() : a3.data(), paced ? nullptr : app.data(), nullptr};
        // Killed after its first write and a random number of writes more, while the next
        // ones go on (each write is a rename, which gives the file a new inode).
        struct stat before, now;
        ASSERT_EQ(stat((saved + "/" + key).c_str(), &before), 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, RUN.c_str(), nullptr, nullptr, args, environ), 0);
        CHANGE_WAIT renamed;
        renamed.folder(saved);
        renamed.program(pid);
        int writes = 1 + std::uniform_int_distribution<int>(0, 2)(random);
        for (int w = 0; w < writes; w++) {
            wait_until(renamed, std::chrono::seconds(5), [&] {
                return stat((saved + "/" + key).c_str(), &now) == 0 && now.st_ino != before.st_ino;
            });
            before = now;
        }
        kill(pid, signal);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::vector<int32_t> slots;
        ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots)) << "round " << round;
        int64_t n = slots[0] / 1000;
        for (size_t i = 0; i < 256; i++)
            ASSERT_EQ(slots[i], n * 1000 + int64_t(i)) << "round " << round << " slot " << i;
        ASSERT_GE(n, last) << "round " << round;
        last = n;
    }
    EXPECT_GE(last, ROUNDS); // every run wrote at least once
    // A run after them all clears the temporary files the killed runs left.
    ASSERT_EQ(run_saved(source, {"--frames=1"}).status, 0);
    EXPECT_EQ(folder_entries(saved), std::vector<std::string>{key});
}

TEST_F(Saved, DamagedFilesAreKeptAsideAndNotTrusted) {
    std::vector<int32_t> values(256, 5);
    std::string whole = encode(values);
    std::string flipped = whole;
    flipped[100] ^= 1;
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", whole.substr(0, FILE_SIZE - 1)},
        {"too long", whole + "x"},
        {"foreign", std::string(FILE_SIZE, 'x')},
        {"text", "high score: 100\n"},
        {"newer version", encode(values, 2)},
        {"checksum", flipped},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(remove_folder(saved) || !file_exists(saved));
        ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
        ASSERT_TRUE(write_file(saved + "/" + key, c.bytes));
        PROGRAM_RESULT r = run_saved("proc main() { bot_event(str$(stored(0))); store(0, 8); }\n");
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "0\n") << c.what;
        EXPECT_EQ(lines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << c.what;
        EXPECT_EQ(read_file(saved + "/" + key + ".damaged"), c.bytes) << c.what;
        std::vector<int32_t> slots;
        ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots)) << c.what;
        EXPECT_EQ(slots[0], 8) << c.what;
        EXPECT_EQ(slots[1], 0) << c.what;
    }
}

TEST_F(Saved, AFolderThatCannotBeWrittenLeavesMemoryOnly) {
    ASSERT_TRUE(write_file(dir + "/plain", "a file, not a folder"));
    ASSERT_EQ(mkdir((dir + "/holder").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/holder/" + key).c_str(), 0700), 0); // a folder in the file's place
    for (std::string folder : {dir + "/plain/saved", dir + "/plain", dir + "/holder"}) {
        PROGRAM_RESULT r = run("proc main() {\n  store(4, 44); sync(); store(4, 45); sync();\n"
                               "  bot_event(str$(stored(4)));\n}\n",
                               {"--save-dir=" + folder});
        EXPECT_EQ(r.status, 0) << folder;
        EXPECT_EQ(r.out, "45\n") << folder;
        EXPECT_EQ(lines(r.err), 1) << folder << ": " << r.err;
    }
    EXPECT_EQ(read_file(dir + "/plain"), "a file, not a folder");
}

TEST_F(Saved, NoSaveStartsEmptyAndWritesNothing) {
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    std::vector<int32_t> values(256, 0);
    values[0] = 42;
    ASSERT_TRUE(write_file(saved + "/" + key, encode(values)));
    PROGRAM_RESULT r = run_saved("proc main() { bot_event(str$(stored(0))); store(0, 9);"
                                 " sync(); bot_event(str$(stored(0))); }\n",
                                 {"--no-save"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n9\n");
    EXPECT_EQ(read_file(saved + "/" + key), encode(values));
    EXPECT_EQ(folder_entries(saved), std::vector<std::string>{key});
}

TEST_F(Saved, AfterARunTimeError) {
    PROGRAM_RESULT r = run_saved("var z;\nproc main() { store(2, 22); z = 1 / z; }\n");
    EXPECT_EQ(r.status, 2);
    std::vector<int32_t> slots;
    ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots));
    EXPECT_EQ(slots[2], 22);
}

// Two runs of one application at once: the file is always one whole state of one of them.
TEST_F(Saved, TwoRunsAtOnce) {
    // Each run draws its own pattern (--seed tells them apart).
    ASSERT_TRUE(write_file(dir + "/app.txt",
                           "var n, i, base;\nproc main() {\n  base = random(1, 1000) * 1000;\n"
                           "  while (n < 300) {\n    n++;\n"
                           "    for (i = 0; i < 256; i++) store(i, base + i);\n    sync();\n"
                           "  }\n}\n"));
    PROGRAM_RUN how;
    how.display = false;
    ASSERT_EQ(run_program({RUN, "--headless", "--fast", "--no-save", dir + "/app.txt"}, how).status,
              0);
    std::string argv0 = RUN, a1 = "--headless", a2 = "--fast", a3 = "--save-dir=" + saved,
                app = dir + "/app.run";
    std::string seeds[2] = {"--seed=1", "--seed=2"};
    pid_t pids[2];
    for (int k = 0; k < 2; k++) {
        char *args[] = {argv0.data(), a1.data(), a2.data(), a3.data(), seeds[k].data(),
                        app.data(),   nullptr};
        ASSERT_EQ(posix_spawn(&pids[k], RUN.c_str(), nullptr, nullptr, args, environ), 0);
    }
    for (pid_t pid : pids) {
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<int32_t> slots;
    ASSERT_TRUE(decode(read_file(saved + "/" + key), &slots));
    int base = slots[0];
    EXPECT_TRUE(base % 1000 == 0 && base >= 1000 && base <= 1000000) << base;
    for (int i = 0; i < 256; i++) EXPECT_EQ(slots[size_t(i)], base + i);
}

// Same-named games in two folders keep their own saved memory; a file of the name alone (as
// runs kept it before the key had a hash) is taken over by the first of them, whole.
TEST_F(Saved, SameNamedGamesInTwoFoldersAndTheOldFile) {
    std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(saved.c_str(), 0700), 0);
    std::vector<int32_t> old(256, 0);
    old[0] = 4711;
    old[255] = -3;
    ASSERT_TRUE(write_file(saved + "/game", encode(old)));
    const char *GAME = "proc main() {\n  bot_event(str$(stored(0)));\n"
                       "  store(0, stored(0) + 1);\n}\n";
    ASSERT_TRUE(write_file(a + "/game.txt", GAME));
    ASSERT_TRUE(write_file(b + "/game.txt", GAME));
    std::vector<std::string> outputs;
    for (const std::string &game : {a + "/game.txt", b + "/game.txt", a + "/game.txt",
                                    a + "/game.run", b + "/game.txt"}) {
        PROGRAM_RUN how;
        how.display = false;
        PROGRAM_RESULT r = run_program(
            {RUN, "--headless", "--fast", "--bot-stdio", "--save-dir=" + saved, game}, how);
        EXPECT_EQ(r.status, 0) << r.err;
        outputs.push_back(r.out);
    }
    // a's game took the old score over and counts on; b's started empty; game.run beside
    // game.txt is the same game.
    EXPECT_EQ(outputs, (std::vector<std::string>{"4711\n", "0\n", "4712\n", "4713\n", "1\n"}));
    std::string key_a = key_of(a + "/game"), key_b = key_of(b + "/game");
    std::vector<std::string> both = {key_a, key_b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(folder_entries(saved), both);
    std::vector<int32_t> slots;
    ASSERT_TRUE(decode(read_file(saved + "/" + key_a), &slots));
    EXPECT_EQ(slots[0], 4714);
    EXPECT_EQ(slots[255], -3);
    ASSERT_TRUE(decode(read_file(saved + "/" + key_b), &slots));
    EXPECT_EQ(slots[0], 2);
}

} // namespace
