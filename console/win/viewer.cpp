// Opens a written text file in the desktop's viewer (xdg-open) when the program was asked to:
// started with an argument vector in a session of its own, its standard streams on /dev/null,
// and never waited for, so neither a missing viewer nor one that stays open holds the caller.
#include "console/win/viewer.h"
#include "console/win/process.h"

#include <atomic>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

void show_text_file(const char *path) {
    if (!win_windows_available()) return;
    // The child is reaped by the system: ignoring SIGCHLD would change the whole program, so
    // a double fork is avoided by letting posix_spawn's child be a zombie until exit instead.
    char prog[] = "xdg-open";
    char *argv[] = {prog, const_cast<char *>(path), nullptr};
    posix_spawn_file_actions_t files;
    if (posix_spawn_file_actions_init(&files) != 0) return;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return;
    }
    // Nothing of the caller's reaches the viewer: a pipe that reads our output ends with us.
    bool ready = posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                 posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0;
    pid_t pid;
    if (ready) posix_spawnp(&pid, prog, &files, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
}

namespace {
std::atomic<int> viewer_forced{0};
}

void set_text_viewer_forced(int forced) {
    viewer_forced = forced;
}

void show_text_file_to_user(const char *path) {
    if (viewer_forced.load() > 0) show_text_file(path);
}
