// Programs started by the tests (the built console programs, encoders, decoders): always with
// an argument vector, never through a shell; their exit status and both output streams.
#pragma once
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

struct PROGRAM_RUN {
    std::string directory;                // working directory; empty: the test's own
    std::string input;                    // written to standard input (a pipe); empty: /dev/null
    bool display = true;                  // false: the display variables are taken away
    std::vector<std::string> environment; // "NAME=value", replacing a variable of that name
    bool input_open = false;              // standard input stays an open pipe (send_input)
};

struct PROGRAM_RESULT {
    int status = -1; // exit status, -1 when it did not start or did not exit normally
    std::string out, err;
};

// An unnamed file under /tmp for one output stream. Files rather than pipes: a child that
// leaves a program behind (a viewer) holding the stream cannot keep the test waiting.
inline int program_output_file() {
    char name[] = "/tmp/program-output-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) unlink(name);
    return fd;
}

inline std::string program_output_of(int fd) {
    std::string text;
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    return text;
}

inline bool same_variable(const std::string &a, const std::string &b) {
    size_t end = b.find('=');
    return end != std::string::npos && a.compare(0, end + 1, b, 0, end + 1) == 0;
}

// A program started and not yet waited for: its process and output files (-1: none).
struct STARTED_PROGRAM {
    pid_t pid = -1;
    int out = -1, err = -1;
    int in = -1; // the writing end of standard input (input_open), else -1
};

// Starts args[0] (looked up on PATH unless it holds a slash), its input written; does not wait.
inline STARTED_PROGRAM start_program(const std::vector<std::string> &args,
                                     const PROGRAM_RUN &how = {}) {
    STARTED_PROGRAM result;
    if (args.empty()) return result;
    signal(SIGPIPE, SIG_IGN); // a child that ends without reading its input must not end us
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> kept;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (!how.display && (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                             v.rfind("SDL_VIDEODRIVER=", 0) == 0))
            continue;
        bool replaced = false;
        for (const std::string &x : how.environment) replaced = replaced || same_variable(v, x);
        if (!replaced) kept.push_back(v);
    }
    kept.insert(kept.end(), how.environment.begin(), how.environment.end());
    std::vector<char *> envp;
    for (std::string &v : kept) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1};
    int out = program_output_file(), err = program_output_file();
    bool piped = !how.input.empty() || how.input_open;
    if (out < 0 || err < 0 || (piped && pipe(in) != 0)) {
        for (int fd : {out, err})
            if (fd >= 0) close(fd);
        return result;
    }
    result.out = out;
    result.err = err;
    // The end kept open is no other child's: the program sees the end of its input when we
    // close it.
    if (how.input_open) fcntl(in[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addclose(&actions, out);
    posix_spawn_file_actions_addclose(&actions, err);
    if (!how.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, how.directory.c_str());
    pid_t pid;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
        close(in[0]);
        // The outputs go to files, so the child never waits for us while we write.
        for (size_t done = 0; started == 0 && done < how.input.size();) {
            ssize_t n = write(in[1], how.input.data() + done, how.input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        if (how.input_open && started == 0)
            result.in = in[1];
        else
            close(in[1]);
    }
    if (started == 0) result.pid = pid;
    return result;
}

// What a started program wrote so far to one of its outputs, read without moving the offset it
// writes at.
inline std::string written_so_far(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, size_t(n));
    return text;
}

// Writes text to the standard input of a program started with input_open: true when all of it
// went.
inline bool send_input(STARTED_PROGRAM *p, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = p->in < 0 ? -1 : write(p->in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Waits for a started program (its standard input ended first): its exit status and both
// outputs.
inline PROGRAM_RESULT wait_program(STARTED_PROGRAM *p) {
    if (p->in >= 0) close(p->in), p->in = -1;
    PROGRAM_RESULT result;
    int status;
    if (p->pid > 0 && waitpid(p->pid, &status, 0) == p->pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    p->pid = -1;
    result.out = program_output_of(p->out);
    result.err = program_output_of(p->err);
    for (int *fd : {&p->out, &p->err})
        if (*fd >= 0) close(*fd), *fd = -1;
    return result;
}

// Runs args[0] and waits for it.
inline PROGRAM_RESULT run_program(const std::vector<std::string> &args,
                                  const PROGRAM_RUN &how = {}) {
    STARTED_PROGRAM p = start_program(args, how);
    return wait_program(&p);
}

// Runs a tool for its effect: its exit status, or -1.
inline int run_tool(const std::vector<std::string> &args) {
    return run_program(args).status;
}
