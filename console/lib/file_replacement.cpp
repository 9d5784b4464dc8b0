// Replacing a file whole through a temporary file of its own: a hidden name beside the target
// made of the target's name, the process id and a counter, created exclusively (a name that is
// taken, by a leftover or another writer, is never opened or removed: the next one is tried).
#include "console/lib/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The part of the target's file name kept in the temporary name, so that the latter stays
// within the system's name length limit (255) whatever the target's.
constexpr size_t NAME_KEPT = 200;
constexpr int ATTEMPTS = 100;

std::atomic<uint32_t> name_counter{0};

} // namespace

int begin_replacement(FILE_REPLACEMENT *replacement, const char *target, int mode) {
    replacement->file = -1;
    replacement->temporary[0] = 0;
    size_t length = strlen(target);
    if (length == 0 || length >= sizeof replacement->target - NAME_KEPT) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    memcpy(replacement->target, target, length + 1);
    const char *slash = strrchr(target, '/');
    int folder_length = slash != nullptr ? (int)(slash + 1 - target) : 0;
    const char *name = target + folder_length;
    int name_length = (int)strnlen(name, NAME_KEPT);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        // The clock makes a name left by an earlier process of the same id unlikely to recur.
        uint32_t unique = name_counter.fetch_add(1) * 0x9E3779B1u ^ (uint32_t)now.tv_nsec;
        snprintf(replacement->temporary, sizeof replacement->temporary, "%.*s.%.*s.%ld-%08x",
                 folder_length, target, name_length, name, (long)getpid(), unique);
        int file;
        do file = open(replacement->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        while (file < 0 && errno == EINTR);
        if (file >= 0) {
            replacement->file = file;
            return 0;
        }
        if (errno != EEXIST) break;
    }
    replacement->temporary[0] = 0;
    return -1;
}

int write_replacement(FILE_REPLACEMENT *replacement, const void *bytes, size_t count) {
    const uint8_t *at = (const uint8_t *)bytes;
    while (count > 0) {
        ssize_t written = write(replacement->file, at, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return -1;
        at += written;
        count -= (size_t)written;
    }
    return 0;
}

FILE *replacement_stream(FILE_REPLACEMENT *replacement) {
    FILE *stream = fdopen(replacement->file, "w");
    if (stream == nullptr) abandon_replacement(replacement);
    return stream;
}

int finish_replacement(FILE_REPLACEMENT *replacement) {
    int closed = replacement->file < 0 ? 0 : close(replacement->file);
    replacement->file = -1;
    if (closed != 0 || rename(replacement->temporary, replacement->target) != 0) {
        int error = errno;
        abandon_replacement(replacement);
        errno = error;
        return -1;
    }
    replacement->temporary[0] = 0;
    return 0;
}

int finish_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream) {
    bool failed = ferror(stream) != 0;
    failed = fclose(stream) != 0 || failed;
    replacement->file = -1;
    if (failed) {
        abandon_replacement(replacement);
        return -1;
    }
    return finish_replacement(replacement);
}

void abandon_replacement(FILE_REPLACEMENT *replacement) {
    if (replacement->file >= 0) close(replacement->file);
    replacement->file = -1;
    if (replacement->temporary[0] != 0) unlink(replacement->temporary);
    replacement->temporary[0] = 0;
}
