// Nothing holds a caller: run and the converters, started by a script that reads their output
// through a pipe on a desktop whose viewer stays open (a handler of a temporary HOME, reached
// through the real xdg-open), end at once; a viewer opens only when asked, in a session of its
// own with its standard streams on /dev/null, and is never waited for.
#include "tests/support/change_wait.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string BINARY = CONSOLE_BINARY_DIR;
const std::string SOURCE = CONSOLE_SOURCE_DIR;
const std::string RUN = BINARY + "/console/run/run";
const std::string PIXELTEXT = BINARY + "/console/pixeltext/pixeltext";
const std::string SOUNDTEXT = BINARY + "/console/soundtext/soundtext";
// Generous: the programs end within a second; a held caller would wait as long as the viewer.
constexpr int PATIENCE_MS = 30000;

struct PIPED_RESULT {
    int status = -1; // exit status; -1: did not exit normally
    bool ended = false; // the pipe reached its end before the patience ran out
    std::string output; // stdout and stderr together, as `2>&1 | cat` reads them
    double seconds = 0;
};

// Runs args with stdout and stderr on one pipe and reads it to its end, as `cmd 2>&1 | cat`
// does: a child left holding the pipe keeps the reader waiting.
PIPED_RESULT run_piped(const std::vector<std::string> &args, const std::vector<std::string> &env,
                       const std::string &folder) {
    PIPED_RESULT r;
    int p[2];
    if (pipe(p) != 0) return r;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> kept;
    for (char **e = environ; *e; e++) {
        bool replaced = false;
        for (const std::string &x : env) replaced = replaced || same_variable(*e, x);
        if (!replaced) kept.push_back(*e);
    }
    kept.insert(kept.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &v : kept) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_adddup2(&actions, p[1], 2);
    posix_spawn_file_actions_addclose(&actions, p[0]);
    posix_spawn_file_actions_addclose(&actions, p[1]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    if (started != 0) {
        close(p[0]);
        return r;
    }
    auto deadline = start + std::chrono::milliseconds(PATIENCE_MS);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) break;
        pollfd f = {p[0], POLLIN, 0};
        if (poll(&f, 1, left) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(p[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.ended = true;
            break;
        }
        r.output.append(buffer, size_t(n));
    }
    close(p[0]);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ended) kill(pid, SIGKILL);
    int status;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

class NoWaiting : public ::testing::Test {
  protected:
    SCRATCH scratch{"no-waiting"};
    std::string logs;                 // one file per viewer started
    std::vector<std::string> desktop; // the temporary HOME's variables

    void SetUp() override {
        const char *display = getenv("DISPLAY");
        ASSERT_TRUE(display && *display)
            << "no display: this test runs on an X server of its own (package xvfb)";
        ASSERT_EQ(access("/usr/bin/xdg-open", X_OK), 0) << "xdg-open is missing (package xdg-utils)";
        for (const std::string &p : {RUN, PIXELTEXT, SOUNDTEXT})
            ASSERT_EQ(access(p.c_str(), X_OK), 0) << p << " is not built";
        // The desktop's text editor: it notes what it opens, its standard streams and its
        // session, and stays open (holding whatever streams it was given).
        std::string home = scratch.path("home");
        logs = scratch.path("viewers");
        for (const std::string &d : {home, home + "/.config", home + "/.local",
                                     home + "/.local/share", home + "/.local/share/applications",
                                     logs})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        std::string editor = scratch.file(
            "editor", "#!/bin/sh\n"
                      "note=\"$VIEWER_LOGS/.$$\"\n"
                      "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                      "{ printf '%s\\n%s\\n' \"$1\" \"$streams\"; cut -d' ' -f6 /proc/$$/stat; }"
                      " > \"$note\"\n"
                      "mv \"$note\" \"$VIEWER_LOGS/$$\"\n"
                      "exec sleep 600\n");
        ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
        ASSERT_TRUE(write_file(home + "/.local/share/applications/stays-open.desktop",
                               "[Desktop Entry]\nType=Application\nName=Stays open\nExec=" +
                                   editor + " %f\nMimeType=text/plain;\n"));
        set_editor_for({"text/plain"});
        desktop = {"HOME=" + home,
                   "XDG_CONFIG_HOME=" + home + "/.config",
                   "XDG_DATA_HOME=" + home + "/.local/share",
                   "XDG_CACHE_HOME=" + home + "/.cache",
                   "XDG_CURRENT_DESKTOP=",
                   "DESKTOP_SESSION=",
                   "BROWSER=",
                   "VIEWER_LOGS=" + logs};
    }

    // The editor becomes the desktop's default for these types.
    void set_editor_for(const std::vector<std::string> &types) {
        std::string list = "[Default Applications]\n";
        for (const std::string &t : types) list += t + "=stays-open.desktop\n";
        ASSERT_TRUE(write_file(scratch.path("home/.config/mimeapps.list"), list));
    }

    // The type the desktop gives a file (file(1) may see C in a listing of the language).
    std::string desktop_type(const std::string &path) {
        PROGRAM_RUN how;
        how.environment = desktop;
        std::string type = run_program({"xdg-mime", "query", "filetype", path}, how).out;
        while (!type.empty() && type.back() == '\n') type.pop_back();
        return type;
    }

    void TearDown() override {
        // The viewers stay open by design: their sessions end with the test.
        for (const std::string &name : folder_entries(logs)) {
            if (name[0] == '.') continue; // a note being written
            std::string note = read_file(logs + "/" + name);
            size_t last = note.find_last_of('\n', note.size() - 2);
            int session = atoi(note.c_str() + (last == std::string::npos ? 0 : last + 1));
            // A viewer left in the caller's session (the fault this test looks for) is ended by
            // itself, never by its group: that would be the test's own.
            if (session > 1 && session != getsid(0))
                kill(-session, SIGKILL);
            else if (atoi(name.c_str()) > 1)
                kill(atoi(name.c_str()), SIGKILL);
        }
    }

    // The notes of the viewers started so far, waiting until there are count of them (looked
    // at again each time a note is renamed into the folder or anything else changes there).
    std::vector<std::string> viewers(size_t count) {
        CHANGE_WAIT w;
        w.folder(logs);
        std::vector<std::string> notes;
        wait_until(w, std::chrono::milliseconds(PATIENCE_MS), [&] {
            notes.clear();
            for (const std::string &name : folder_entries(logs))
                if (name[0] != '.') notes.push_back(read_file(logs + "/" + name));
            return notes.size() >= count;
        });
        return notes;
    }
};

// A compile error, a missing source and missing inputs of the converters end the caller's pipe
// at once with exit status 1 and the reason in the output; no viewer and no box (which would
// keep the program open) appear. Asked for, the viewer opens detached and the caller is not held.
TEST_F(NoWaiting, ErrorsGoToTheOutputAndAViewerOpensOnlyWhenAsked) {
    std::string folder = scratch.dir;
    scratch.file("bad.txt", "proc main() {\n  x = 1;\n}\n");
    std::string picture = SOURCE + "/tests/pixeltext/data/pngsuite/basn0g01.png";
    struct CASE {
        std::vector<std::string> args;
        int status;
        const char *said;
    } cases[] = {
        {{RUN, "bad.txt"}, 1, "bad.txt:2:3: error: variable not declared: 'x'"},
        {{RUN, "nothere.txt"}, 1, "nothere.txt"},
        {{PIXELTEXT, "-o", "o.txt", "missing.png"}, 1, "cannot open missing.png"},
        {{SOUNDTEXT, "-o", "o.txt", "missing.wav"}, 1, "cannot open missing.wav"},
        {{PIXELTEXT, "-o", "picture.txt", picture}, 0, "/picture.txt"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        PIPED_RESULT r = run_piped(c.args, desktop, folder);
        EXPECT_TRUE(r.ended) << "the caller was still held after " << r.seconds << " s";
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    EXPECT_FALSE(file_exists(scratch.path("nothere.lis"))) << "a listing of a missing source";
    EXPECT_TRUE(file_exists(scratch.path("bad.lis")));

    set_editor_for({"text/plain", desktop_type(scratch.path("bad.lis")),
                    desktop_type(scratch.path("picture.txt"))});

    // Asked for: the listing opens in the viewer, which does not hold the caller's pipe. The
    // unasked cases above ran first: a viewer of theirs would be noted before this one.
    PIPED_RESULT asked = run_piped({RUN, "--open-listing", "bad.txt"}, desktop, folder);
    EXPECT_TRUE(asked.ended) << "the caller was held by the viewer for " << asked.seconds << " s";
    EXPECT_EQ(asked.status, 1) << asked.output;
    std::vector<std::string> notes = viewers(1);
    ASSERT_EQ(notes.size(), 1u);
    // The file, then its three standard streams, then its session: not the caller's.
    size_t name_end = notes[0].find('\n');
    ASSERT_NE(name_end, std::string::npos) << notes[0];
    std::string opened_file = notes[0].substr(0, name_end);
    EXPECT_TRUE(opened_file == "bad.lis" || opened_file == folder + "/bad.lis") << opened_file;
    std::string streams = "/dev/null\n/dev/null\n/dev/null\n";
    EXPECT_EQ(notes[0].substr(name_end + 1, streams.size()), streams) << notes[0];
    EXPECT_NE(atoi(notes[0].c_str() + name_end + 1 + streams.size()), (int)getsid(0)) << notes[0];

    PIPED_RESULT converted = run_piped({PIXELTEXT, "--open", "-o", "opened.txt", picture},
                                       desktop, folder);
    EXPECT_TRUE(converted.ended) << converted.seconds << " s";
    EXPECT_EQ(converted.status, 0) << converted.output;
    notes = viewers(2);
    ASSERT_EQ(notes.size(), 2u);
    bool opened = false;
    for (const std::string &note : notes)
        opened = opened || note.rfind(folder + "/opened.txt\n", 0) == 0;
    EXPECT_TRUE(opened) << notes[0] << notes[1];
}

} // namespace
