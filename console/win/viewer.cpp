// Opens a written text file in the desktop's viewer (xdg-open), started with an argument
// vector and never waited for, so a missing viewer only means nothing opens.
#include "console/win/viewer.h"
#include "console/win/process.h"

#include <atomic>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>
#include <csignal>

extern char **environ;

void show_text_file(const char *path) {
    if (!win_windows_available()) return;
    // The child is reaped by the system: ignoring SIGCHLD would change the whole program, so
    // a double fork is avoided by letting posix_spawn's child be a zombie until exit instead.
    char prog[] = "xdg-open";
    char *argv[] = {prog, const_cast<char *>(path), nullptr};
    pid_t pid;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnp(&pid, prog, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
}

namespace {
std::atomic<int> viewer_forced{0};
}

void set_text_viewer_forced(int forced) {
    viewer_forced = forced;
}

void show_text_file_to_user(const char *path) {
    int forced = viewer_forced.load();
    if (forced > 0 || (forced == 0 && !isatty(2))) show_text_file(path);
}
