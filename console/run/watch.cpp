// Live reload of `run --watch`: inotify on the source's folder (not the file's inode, which an
// editor that saves by renaming a new file over the old one replaces), filtered by the
// source's name, with the burst of events of one save folded into one report.
#include "console/run/watch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

std::atomic<unsigned> source_saves{0};

namespace {

// A save is reported once no event of the source came for this long: editors write a file in
// several steps (truncate, write, close; or write a copy, rename it, change its mode).
const int QUIET_MS = 60;

// 1 when the buffer of events holds one that touches the source: written and closed, moved
// or created under its name.
int touches_source(const char *buffer, ssize_t length, const std::string &name) {
    int seen = 0;
    for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= length;) {
        const inotify_event *e = reinterpret_cast<const inotify_event *>(buffer + at);
        if (e->len > 0 && name == e->name && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)))
            seen = 1;
        at += (ssize_t)sizeof(inotify_event) + e->len;
    }
    return seen;
}

void watch_loop(int fd, std::string name, void (*saved)()) {
    alignas(inotify_event) char buffer[4096];
    int pending = 0;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, pending ? QUIET_MS : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) { // quiet after a save
            pending = 0;
            source_saves++;
            if (saved) saved();
            continue;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (touches_source(buffer, n, name)) pending = 1;
    }
}

} // namespace

int watch_source(const char *source_path, void (*saved)()) {
    std::string path = source_path;
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "run: cannot watch %s: %s\n", source_path, strerror(errno));
        return -1;
    }
    if (inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0) {
        fprintf(stderr, "run: cannot watch %s: %s\n", folder.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    try {
        std::thread(watch_loop, fd, name, saved).detach();
    } catch (...) {
        fprintf(stderr, "run: no thread to watch %s\n", source_path);
        close(fd);
        return -1;
    }
    return 0;
}
