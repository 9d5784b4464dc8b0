// Every output of `run` replaced whole, on a full file system (a small tmpfs mounted for the
// test): the screenshot, the GIF and input recordings, the web page, the WAV recording, the
// .run and its listing. Each failure exits with 1, names the file and the reason, leaves the
// earlier file as it was and no temporary file; a listing that cannot be written fails the
// compile and no new .run stands beside the old listing. Also standard output on /dev/full.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

const char *APP = "proc main() {\n  screen(64, 32);\n  print(\"hello\");\n"
                  "  freq(1, 1845); wave(1, 2); volume(1, 255); adsr(1, 0, 0, 255, 0, 0);\n"
                  "  duration(1, 100); play(1);\n  sync();\n  sleep(150);\n}\n";

class Outputs : public ::testing::Test {
  protected:
    std::string dir, disk;
    bool mounted = false;
    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        dir = make_scratch_folder("outputs-test");
        ASSERT_FALSE(dir.empty());
        disk = dir + "/disk";
        ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
        if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                         << "): the full-disk cases need it";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) {
            ASSERT_EQ(umount2(disk.c_str(), MNT_DETACH), 0);
        }
        if (!dir.empty()) {
            ASSERT_TRUE(remove_folder(dir));
        }
    }
    PROGRAM_RESULT run(std::vector<std::string> args) {
        args.insert(args.begin(), RUN);
        PROGRAM_RUN how;
        how.display = false;
        return run_program(args, how);
    }
    // Fills the disk with files of one page each; leaves `pages` pages free.
    void fill(int pages) {
        std::string page(4096, 'f');
        int n = 0;
        while (write_file(disk + "/filler" + std::to_string(n), page)) n++;
        unlink((disk + "/filler" + std::to_string(n)).c_str()); // the one cut short
        for (int i = 0; i < pages && n > 0; i++) unlink((disk + "/filler" + std::to_string(--n)).c_str());
    }
    std::vector<std::string> own_entries() {
        std::vector<std::string> kept;
        for (const std::string &e : folder_entries(disk))
            if (e.rfind("filler", 0) != 0) kept.push_back(e);
        return kept;
    }
};

TEST_F(Outputs, AFullDiskLeavesEveryEarlierFileAsItWas) {
    // The application compiled elsewhere; the outputs go to the disk.
    ASSERT_TRUE(write_file(dir + "/app.txt", APP));
    ASSERT_EQ(run({"--headless", "--fast", "--frames=1", dir + "/app.txt"}).status, 0);
    const std::string app = dir + "/app.run";
    ASSERT_TRUE(write_file(dir + "/script.txt", "1 down space\n2 up space\n2 type hello\n"));
    bool page_built = run({"--export-html=" + dir + "/probe.html", app}).status == 0;
    struct {
        std::string file;
        std::vector<std::string> args;
    } cases[] = {
        {"shot.png", {"--headless", "--fast", "--frames=2", "--screenshot=" + disk + "/shot.png", app}},
        {"rec.gif", {"--headless", "--fast", "--frames=30", "--record-gif=" + disk + "/rec.gif", app}},
        {"in.txt",
         {"--headless", "--fast", "--frames=3", "--input=" + dir + "/script.txt",
          "--record-input=" + disk + "/in.txt", app}},
        {"page.html", {"--export-html=" + disk + "/page.html", app}},
        {"sound.wav", {"--headless", "--fast", app, "-wav=" + disk + "/sound.wav"}},
    };
    for (auto &c : cases) {
        if (c.file == "page.html" && !page_built) {
            std::cout << "the web page case needs the web player (built with emscripten)\n";
            continue;
        }
        SCOPED_TRACE(c.file);
        const std::string earlier = "the earlier " + c.file;
        ASSERT_TRUE(write_file(disk + "/" + c.file, earlier));
        fill(0);
        PROGRAM_RESULT r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(disk + "/" + c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(disk + "/" + c.file), earlier);
        EXPECT_EQ(own_entries(), std::vector<std::string>{c.file});
        for (const std::string &e : folder_entries(disk)) unlink((disk + "/" + e).c_str());
        // With room the same run replaces the file.
        ASSERT_TRUE(write_file(disk + "/" + c.file, earlier));
        r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(disk + "/" + c.file), earlier);
        EXPECT_EQ(own_entries(), std::vector<std::string>{c.file});
        unlink((disk + "/" + c.file).c_str());
    }
}

// The compile: a full disk keeps the earlier pair; room for the .run but not for the listing
// fails the compile (exit 1) with no new .run beside the old listing.
TEST_F(Outputs, ACompileKeepsTheEarlierPairWhole) {
    std::string source = APP;
    for (int i = 0; i < 300; i++) source += "// a line of comment that makes the listing long\n";
    ASSERT_TRUE(write_file(disk + "/app.txt", source));
    ASSERT_TRUE(write_file(disk + "/app.run", "the earlier run"));
    ASSERT_TRUE(write_file(disk + "/app.lis", "the earlier listing"));
    for (int pages : {0, 1}) {
        SCOPED_TRACE(pages);
        fill(pages);
        PROGRAM_RESULT r = run({"--headless", "--fast", "--frames=1", disk + "/app.txt"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(pages ? "app.lis" : "app.run"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(disk + "/app.run"), "the earlier run");
        EXPECT_EQ(read_file(disk + "/app.lis"), "the earlier listing");
        EXPECT_EQ(own_entries(), (std::vector<std::string>{"app.lis", "app.run", "app.txt"}));
        for (const std::string &e : folder_entries(disk))
            if (e.rfind("filler", 0) == 0) unlink((disk + "/" + e).c_str());
    }
    PROGRAM_RESULT r = run({"--headless", "--fast", "--frames=1", disk + "/app.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(disk + "/app.lis").find("LISTING of"), std::string::npos);
}

// Standard output that takes nothing is a failure: the bot's lines, a disassembly.
TEST_F(Outputs, StandardOutputOnDevFull) {
    ASSERT_TRUE(write_file(dir + "/app.txt", "proc main() { bot_event(\"hello\"); }\n"));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--headless", "--fast", "--bot-stdio", dir + "/app.txt"},
          std::vector<std::string>{"--disassemble", dir + "/app.txt"}}) {
        // Standard output opened on /dev/full, standard error into a file.
        std::vector<std::string> all = {RUN};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int err = program_output_file();
        ASSERT_GE(err, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, RUN.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        PROGRAM_RESULT r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = program_output_of(err);
        close(err);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"),
                  std::string::npos)
            << r.err;
    }
}

} // namespace
