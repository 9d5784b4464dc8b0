// Waiting for what a test waits for by the events that announce it, never by sleeping: the
// test's condition is checked again each time a watched file or folder changes (inotify), a
// watched program ends (its pidfd) or another source (an X server's connection) has events.
#pragma once
#include "tests/support/process.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

struct CHANGE_WAIT {
    // A descriptor that is readable when it has events, and what takes them: true when there
    // were any (also those already read into a library's queue, which poll cannot see).
    struct SOURCE {
        int fd;
        std::function<bool()> take;
    };
    int inotify = -1;
    std::vector<int> programs;        // pidfds of the programs still running
    bool program_watched = false;     // a program was watched (all of them may have ended)
    std::vector<std::string> missing; // folders to watch once they exist
    std::vector<SOURCE> sources;

    CHANGE_WAIT() { inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK); }
    CHANGE_WAIT(const CHANGE_WAIT &) = delete;
    CHANGE_WAIT &operator=(const CHANGE_WAIT &) = delete;
    ~CHANGE_WAIT() {
        if (inotify >= 0) close(inotify);
        for (int fd : programs) close(fd);
    }

    // Every write to the file (a program's output file by its descriptor: output()).
    void file(const std::string &path) {
        inotify_add_watch(inotify, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
    }
    void output(int fd) {
        if (fd >= 0) file("/proc/self/fd/" + std::to_string(fd));
    }
    // Entries made, written, renamed into or out of, or removed in the folder; a folder not
    // there yet is watched from when its parent reports it.
    void folder(const std::string &path) {
        if (inotify_add_watch(inotify, path.c_str(),
                              IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_DELETE | IN_ATTRIB) >= 0)
            return;
        missing.push_back(path);
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) folder(path.substr(0, slash));
    }
    // The program's end. Once every program watched has ended nothing more comes from them:
    // the wait gives the condition's last answer instead of waiting on.
    void program(pid_t pid) {
        program_watched = true;
        int fd = pid > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (fd >= 0) programs.push_back(fd);
    }
    void started(const STARTED_PROGRAM &p) {
        output(p.out);
        output(p.err);
        program(p.pid);
    }
    void source(int fd, std::function<bool()> take) { sources.push_back({fd, std::move(take)}); }

    // Blocks until something watched reports or the deadline passes: false then, or when every
    // watched program has ended.
    bool next(std::chrono::steady_clock::time_point deadline) {
        bool queued = false;
        for (SOURCE &s : sources) queued = s.take() || queued;
        if (queued) return true;
        if (program_watched && programs.empty()) return false;
        std::vector<pollfd> fds;
        fds.push_back({inotify, POLLIN, 0});
        for (int fd : programs) fds.push_back({fd, POLLIN, 0});
        for (SOURCE &s : sources) fds.push_back({s.fd, POLLIN, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int n = poll(fds.data(), fds.size(), int(left.count()));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        char events[4096];
        while (read(inotify, events, sizeof events) > 0) {
        }
        for (size_t i = 0; i < programs.size();)
            if (fds[1 + i].revents) {
                close(programs[i]);
                programs.erase(programs.begin() + long(i));
                fds.erase(fds.begin() + long(1 + i));
            } else {
                i++;
            }
        for (SOURCE &s : sources) s.take();
        std::vector<std::string> still_missing;
        std::swap(still_missing, missing);
        for (const std::string &f : still_missing) folder(f);
        return true;
    }
};

// Waits up to timeout for done() to hold, asking it again at each change the wait watches;
// done()'s last answer.
template <class F> bool wait_until(CHANGE_WAIT &w, std::chrono::milliseconds timeout, F done) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (!w.next(deadline)) return done();
    }
}

// Waits up to timeout for text in one output (out or err) of a started program; false when
// it did not come, also when the program ended without it.
inline bool wait_for_text(const STARTED_PROGRAM &p, int fd, const std::string &text,
                          std::chrono::milliseconds timeout) {
    CHANGE_WAIT w;
    w.output(fd);
    w.program(p.pid);
    return wait_until(w, timeout,
                      [&] { return written_so_far(fd).find(text) != std::string::npos; });
}

// Waits up to timeout for a started program to end by itself and takes its status (as waitpid
// gives it); false when it still runs.
inline bool wait_for_end(const STARTED_PROGRAM &p, std::chrono::milliseconds timeout, int *status) {
    CHANGE_WAIT w;
    w.program(p.pid);
    return wait_until(w, timeout, [&] { return waitpid(p.pid, status, WNOHANG) == p.pid; });
}

// Whether a started program still runs (an ended one is left for wait_program to take).
inline bool program_runs(const STARTED_PROGRAM &p) {
    siginfo_t info = {};
    return p.pid > 0 && waitid(P_PID, id_t(p.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// The id of the first window xdotool's search finds, waited for by the search itself (--sync)
// up to timeout; "" when there is none by then or the program p ended meanwhile. search: the
// search's options and pattern, as {"--onlyvisible", "--name", "^name$"}; how: its display.
inline std::string wait_for_window(const STARTED_PROGRAM &p, const std::vector<std::string> &search,
                                   std::chrono::milliseconds timeout, const PROGRAM_RUN &how = {}) {
    std::vector<std::string> args = {"xdotool", "search", "--sync"};
    args.insert(args.end(), search.begin(), search.end());
    STARTED_PROGRAM finder = start_program(args, how);
    CHANGE_WAIT w;
    w.program(finder.pid);
    w.program(p.pid);
    wait_until(w, timeout, [&] { return !program_runs(finder) || !program_runs(p); });
    if (program_runs(finder)) kill(finder.pid, SIGKILL);
    PROGRAM_RESULT found = wait_program(&finder);
    return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}
