// Scratch folder of a fuzzing or replaying process: surfaces that read files get the input
// written to a file there. One folder per process, reused for every input.
#include "fuzz/fuzz_entries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

static char scratch[64];

static void remove_scratch() {
    DIR *d = opendir(scratch);
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        unlink((std::string(scratch) + "/" + e->d_name).c_str());
    }
    closedir(d);
    rmdir(scratch);
}

const char *fuzz_scratch_folder() {
    if (!scratch[0]) {
        // Memory-backed when the system has it: every input is written once.
        const char *root = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        snprintf(scratch, sizeof scratch, "%s/console_fuzz_XXXXXX", root);
        if (!mkdtemp(scratch)) {
            snprintf(scratch, sizeof scratch, "/tmp/console_fuzz_XXXXXX");
            if (!mkdtemp(scratch)) abort();
        }
        atexit(remove_scratch);
    }
    return scratch;
}

const char *fuzz_scratch_file(const char *name, const uint8_t *data, size_t size) {
    static std::string path;
    path = std::string(fuzz_scratch_folder()) + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return nullptr;
        }
        done += size_t(n);
    }
    close(fd);
    return path.c_str();
}
