// Replacing a file whole through a temporary file of its own: a hidden name beside the target
// made of the target's name, the process id and a counter, created exclusively (a name that is
// taken, by a leftover or another writer, is never opened or removed: the next one is tried).
// The temporaries under way are known, so that a signal's end removes them, and those of
// processes that are gone are removed by the next replacement of the same target.
#include "console/lib/file_replacement.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The part of the target's file name kept in the temporary name, so that the latter stays
// within the system's name length limit (255) whatever the target's.
constexpr size_t NAME_KEPT = 200;
constexpr int ATTEMPTS = 100;

std::atomic<uint32_t> name_counter{0};

// The replacements under way (their temporary files exist); any thread.
struct UNDER_WAY {
    std::mutex lock;
    std::vector<FILE_REPLACEMENT *> list;
    bool ending; // the temporaries were removed: the process is ending
};
UNDER_WAY &under_way = *new UNDER_WAY(); // never destroyed: a signal may end the process late

void forget(FILE_REPLACEMENT *replacement) {
    std::lock_guard<std::mutex> hold(under_way.lock);
    auto &list = under_way.list;
    list.erase(std::remove(list.begin(), list.end(), replacement), list.end());
}

// Temporaries of target left by processes that are gone: ".NAME.PID-XXXXXXXX" in its folder.
void remove_stale_temporaries(const std::string &folder, const std::string &name) {
    DIR *d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    std::string prefix;
    prefix.append(".").append(name, 0, NAME_KEPT).append(".");
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const char *digits = e->d_name + prefix.size();
        char *end = nullptr;
        long pid = strtol(digits, &end, 10);
        if (end == digits || pid <= 0 || *end != '-' || strlen(end + 1) != 8 ||
            strspn(end + 1, "0123456789abcdef") != 8)
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            unlink(std::string(folder).append(e->d_name).c_str());
    }
    closedir(d);
}

} // namespace

int begin_replacement(FILE_REPLACEMENT *replacement, const char *target, int mode) {
    replacement->file = -1;
    replacement->temporary.clear();
    if (!*target) {
        errno = ENOENT;
        return -1;
    }
    replacement->target = target;
    const char *slash = strrchr(target, '/');
    std::string folder(target, slash != nullptr ? size_t(slash + 1 - target) : 0);
    std::string name = target + folder.size();
    remove_stale_temporaries(folder, name);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard<std::mutex> hold(under_way.lock);
    if (under_way.ending) pause(); // the process ends: nothing new is begun
    int error = 0;
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        // The clock makes a name left by an earlier process of the same id unlikely to recur.
        uint32_t unique = name_counter.fetch_add(1) * 0x9E3779B1u ^ (uint32_t)now.tv_nsec;
        char tail[40];
        snprintf(tail, sizeof tail, ".%ld-%08x", (long)getpid(), unique);
        std::string &temporary = replacement->temporary;
        temporary.assign(folder).append(".").append(name, 0, NAME_KEPT).append(tail);
        int file;
        do file = open(replacement->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       mode);
        while (file < 0 && errno == EINTR);
        if (file >= 0) {
            replacement->file = file;
            under_way.list.push_back(replacement);
            return 0;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    replacement->temporary.clear();
    errno = error;
    return -1;
}

int write_replacement(FILE_REPLACEMENT *replacement, const void *bytes, size_t count) {
    const uint8_t *at = (const uint8_t *)bytes;
    while (count > 0) {
        ssize_t written = write(replacement->file, at, count);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;
        if (written <= 0) return -1;
        at += written;
        count -= (size_t)written;
    }
    return 0;
}

FILE *replacement_stream(FILE_REPLACEMENT *replacement) {
    FILE *stream = fdopen(replacement->file, "w");
    if (stream == nullptr) {
        int error = errno;
        abandon_replacement(replacement);
        errno = error;
    }
    return stream;
}

int finish_replacement(FILE_REPLACEMENT *replacement) {
    int closed = replacement->file < 0 ? 0 : close(replacement->file);
    replacement->file = -1;
    if (closed != 0 || rename(replacement->temporary.c_str(), replacement->target.c_str()) != 0) {
        int error = errno;
        abandon_replacement(replacement);
        errno = error;
        return -1;
    }
    forget(replacement);
    replacement->temporary.clear();
    return 0;
}

int close_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream) {
    // A write error of the stream's buffer left its reason in errno (the stream keeps none).
    int error = ferror(stream) != 0 ? (errno ? errno : EIO) : 0;
    errno = 0;
    if (fclose(stream) != 0 && !error) error = errno ? errno : EIO;
    replacement->file = -1;
    if (error) {
        abandon_replacement(replacement);
        errno = error;
        return -1;
    }
    return 0;
}

int finish_replacement_stream(FILE_REPLACEMENT *replacement, FILE *stream) {
    if (close_replacement_stream(replacement, stream) != 0) return -1;
    return finish_replacement(replacement);
}

void abandon_replacement(FILE_REPLACEMENT *replacement) {
    forget(replacement);
    if (replacement->file >= 0) close(replacement->file);
    replacement->file = -1;
    if (!replacement->temporary.empty()) unlink(replacement->temporary.c_str());
    replacement->temporary.clear();
}

void remove_replacement_temporaries() {
    std::lock_guard<std::mutex> hold(under_way.lock);
    for (FILE_REPLACEMENT *r : under_way.list) unlink(r->temporary.c_str());
    under_way.list.clear();
    under_way.ending = true;
}

FILE *open_output_file(OUTPUT_FILE *output, const char *path) {
    output->stream = nullptr;
    output->direct = false;
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        output->direct = true;
        output->stream = fopen(path, "we");
        return output->stream;
    }
    char *real = realpath(path, nullptr);
    std::string target = real != nullptr ? real : path;
    free(real);
    if (begin_replacement(&output->replacement, target.c_str()) == 0)
        output->stream = replacement_stream(&output->replacement);
    return output->stream;
}

int close_output_file(OUTPUT_FILE *output, bool keep) {
    FILE *stream = output->stream;
    output->stream = nullptr;
    if (stream == nullptr) return 0;
    if (output->direct) {
        int error = ferror(stream) ? (errno ? errno : EIO) : 0;
        errno = 0;
        if (fclose(stream) != 0 && !error) error = errno ? errno : EIO;
        errno = error;
        return keep && error ? -1 : 0;
    }
    if (keep) return finish_replacement_stream(&output->replacement, stream);
    int error = errno;
    fclose(stream);
    output->replacement.file = -1;
    abandon_replacement(&output->replacement);
    errno = error;
    return 0;
}

int write_whole_file(const char *path, const void *bytes, size_t count) {
    OUTPUT_FILE output;
    FILE *stream = open_output_file(&output, path);
    if (stream == nullptr) return -1;
    errno = 0;
    fwrite(bytes, 1, count, stream);
    return close_output_file(&output, true);
}
