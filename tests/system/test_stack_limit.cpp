// The compiler's nesting guard under a small stack limit (`ulimit -s`): `run` started with the
// limit set in the child before exec, deeply nested sources end in the compile error, sources
// at the guard still compile and run, and nothing crashes.
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

struct LIMITED_RUN {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string err;
};

// Runs `run --headless --fast --frames=1 source` with the stack limit set to `stack_bytes` in
// the child, between fork and exec.
LIMITED_RUN run_with_stack_limit(const std::string &source, rlim_t stack_bytes,
                                 const std::string &err_path) {
    std::vector<std::string> args = {RUN, "--headless", "--fast", "--frames=1", source};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without a display, so that the listing of a compile error opens no viewer.
    std::vector<char *> envp;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    LIMITED_RUN result;
    pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a threaded program.
        struct rlimit limit = {stack_bytes, stack_bytes};
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int none = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (setrlimit(RLIMIT_STACK, &limit) != 0 || err < 0 || none < 0 || dup2(none, 0) < 0 ||
            dup2(none, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = read_file(err_path);
    return result;
}

std::string repeat(const std::string &text, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += text;
    return s;
}

TEST(StackLimit, NestingGuardHoldsWhateverTheStackLimit) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    SCRATCH scratch("stack-limit");
    const int DEEP = 5000;
    const struct {
        const char *what;
        std::string source;
        bool accepted;
    } cases[] = {
        {"braces at the guard", "proc main() {" + repeat("{", 999) + repeat("}", 999) + "}", true},
        {"parentheses within the guard",
         "var x;\nproc main() { x = " + repeat("(", 450) + "1" + repeat(")", 450) + "; }", true},
        {"parentheses", "var x;\nproc main() { x = " + repeat("(", DEEP) + "1;}", false},
        {"built-in calls",
         "var x;\nproc main() { x = " + repeat("abs(", DEEP) + "1" + repeat(")", DEEP) + "; }",
         false},
        {"function calls",
         "func f(a) { return a; }\nproc main() { var x; x = " + repeat("f(", DEEP) + "1" +
             repeat(")", DEEP) + "; }",
         false},
        {"string functions",
         "var s$;\nproc main() { s$ = " + repeat("mid$(", DEEP) + "\"a\"" +
             repeat(", 1, 1)", DEEP) + "; }",
         false},
        {"array indexes",
         "var a[1];\nproc main() { a[0] = " + repeat("a[", DEEP) + "0" + repeat("]", DEEP) + "; }",
         false},
        {"operators", "var x;\nproc main() { x = " + repeat("x && (1 < (1 + (", DEEP / 3) + "1;}",
         false},
        {"statements", "var x;\nproc main() { " + repeat("if (x) ", DEEP) + "x = 1; }", false},
        {"blocks", "proc main() " + repeat("{", DEEP), false},
    };
    // 64 KB is about the least the rest of the program needs (a sanitized stderr line alone
    // takes several KB); 1 MB is a common `ulimit -s`.
    for (rlim_t limit : {rlim_t(64) << 10, rlim_t(256) << 10, rlim_t(1) << 20}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", stack limit " + std::to_string(limit >> 10) +
                         " KB");
            std::string source = scratch.file("deep.txt", c.source);
            LIMITED_RUN r = run_with_stack_limit(source, limit, scratch.path("err.txt"));
            if (c.accepted) {
                EXPECT_EQ(r.status, 0) << r.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find("error: program is nested too deeply"), std::string::npos)
                    << r.err.substr(0, 300);
            }
        }
    }
}

} // namespace
