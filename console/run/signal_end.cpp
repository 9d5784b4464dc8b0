// Ending on a signal (see signal_end.h). The handler only writes the signal's number into a
// pipe; a thread of its own reads it and does what may not be done in a handler: wake the
// runner, or remove the temporary files and end the process. A second signal ends at once.
#include "console/run/signal_end.h"
#include "console/lib/file_replacement.h"
#include "console/win/win.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

struct SIGNAL_END {
    int pipe_in = -1, pipe_out = -1;
    std::atomic<bool> serving{false};
    std::atomic<bool> requested{false};
};
SIGNAL_END &ending = *new SIGNAL_END(); // never destroyed: a signal may come at the exit

void on_signal(int number) {
    int saved = errno;
    unsigned char byte = (unsigned char)number;
    ssize_t ignored = write(ending.pipe_in, &byte, 1);
    (void)ignored;
    errno = saved;
}

void end_now() {
    remove_replacement_temporaries();
    _exit(1);
}

void watch_signals() {
    for (;;) {
        unsigned char number;
        ssize_t got = read(ending.pipe_out, &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        // The runner ends the run as by Esc; a second signal, or one before the runner serves,
        // ends the process here.
        if (ending.serving.load() && !ending.requested.exchange(true)) {
            runner_signal(SIGNAL_WAKE);
            continue;
        }
        end_now();
    }
}

} // namespace

void start_signal_end() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    ending.pipe_out = ends[0];
    ending.pipe_in = ends[1];
    try {
        std::thread(watch_signals).detach();
    } catch (...) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void signal_end_serving(bool serving) {
    ending.serving.store(serving);
}

bool signal_end_requested() {
    return ending.requested.load();
}
