// Saved memory: the slots of store and stored, their file format, and the file they live in,
// written whole through a temporary file of the same folder (flushed, then renamed over the
// old one), so that the file on disk is always one whole state, whenever the process ends.
// What is written is the copy taken at a frame's hand-over: the state at one frame's end.
// The slots are machine state for a debugger's snapshots: a rewind puts them back as they were.
#include "console/run/runtime/saved.h"
#include "console/lib/byte_order.h"
#include "console/lib/crc.h"
#include "console/lib/regular_file.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/state.h"
#include "console/run/vm/machine.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SAVED {
    std::mutex lock; // slots, the frame's copy and their counts
    int32_t slots[SAVED_SLOTS];
    uint64_t changes; // raised by every store that changes a slot
    // The slots as a frame's hand-over left them (the VM thread copies them there, where the
    // machine stops between frames); writers write this copy, never the slots themselves,
    // which may be halfway through the next frame's stores.
    int32_t frame_slots[SAVED_SLOTS];
    uint64_t frame_changes; // changes when the copy was taken
    // One write at a time; the fields below are under this lock.
    std::mutex write_lock;
    const SAVED_STORAGE *storage; // null: memory only
    uint64_t written;             // changes when the last write began
    bool finished;
};
// Never destroyed: closing the window writes while the process runs its exit.
SAVED &saved = *new SAVED();

const char MAGIC[4] = {'C', 'S', 'A', 'V'};
const size_t CHECKED_SIZE = SAVED_FILE_SIZE - 4;

// ---- the file ----

struct SAVED_FILE {
    std::string folder, path; // folder empty: no folder could be named
    std::string old_path;     // the file of the name kept before (empty: none)
    std::string why_no_folder;
    bool folder_made;
};
SAVED_FILE file;

void memory_only_line(const char *what, const std::string &where, const char *reason) {
    fprintf(stderr, "run: %s %s: %s; this run keeps its saved memory in memory only\n", what,
            where.c_str(), reason);
}

// Creates the folder and the ones above it (0700, as for a user's data): 0 or an errno.
int make_folders(const std::string &folder) {
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at < folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Temporary files of runs that were killed while writing: NAME.tmp-PID of a process that is gone.
void remove_stale_temporaries(const std::string &name) {
    DIR *d = opendir(file.folder.c_str());
    if (!d) return;
    std::string prefix = name + ".tmp-";
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const char *digits = e->d_name + prefix.size();
        char *end = nullptr;
        long pid = strtol(digits, &end, 10);
        if (end == digits || *end || pid <= 0) continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            unlink((file.folder + "/" + e->d_name).c_str());
    }
    closedir(d);
}

// Saved memory kept under the application's name alone (before keys told same-named games
// apart) becomes the first keyed file of that name, so that no score is lost; a second game of
// the same name then starts empty.
void adopt_old_file() {
    struct stat st;
    if (file.old_path.empty() || lstat(file.path.c_str(), &st) == 0 || errno != ENOENT) return;
    if (lstat(file.old_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (rename(file.old_path.c_str(), file.path.c_str()) != 0)
        fprintf(stderr, "run: cannot move the saved memory %s to %s: %s\n", file.old_path.c_str(),
                file.path.c_str(), strerror(errno));
}

int file_load(int32_t slots[SAVED_SLOTS]) {
    std::memset(slots, 0, sizeof(int32_t) * SAVED_SLOTS);
    if (file.folder.empty()) return 0;
    adopt_old_file();
    // A FIFO, a device or a folder in the file's place is refused at once, never waited on.
    int fd = open_regular_descriptor(file.path.c_str());
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (errno == ENOTDIR) { // a file where a folder should be: it can never be created
            memory_only_line("cannot create", file.folder, strerror(errno));
            return -1;
        }
        memory_only_line("cannot read", file.path,
                         errno == ENOTSUP ? "not a regular file" : strerror(errno));
        return -1;
    }
    uint8_t bytes[SAVED_FILE_SIZE + 1];
    size_t n = 0;
    int error = 0;
    while (n < sizeof bytes) {
        ssize_t got = read(fd, bytes + n, sizeof bytes - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        n += size_t(got);
    }
    close(fd);
    if (error) {
        memory_only_line("cannot read", file.path, strerror(error));
        return -1;
    }
    const char *wrong = saved_decode(bytes, n, slots);
    if (!wrong) return 0;
    std::memset(slots, 0, sizeof(int32_t) * SAVED_SLOTS);
    std::string aside = file.path + ".damaged";
    if (rename(file.path.c_str(), aside.c_str()) != 0) {
        std::string reason =
            std::string(wrong) + ", and it cannot be moved aside: " + strerror(errno);
        memory_only_line("damaged file", file.path, reason.c_str());
        return -1;
    }
    fprintf(stderr,
            "run: damaged file %s (%s) kept as %s; the application starts with empty "
            "saved memory\n",
            file.path.c_str(), wrong, aside.c_str());
    return 0;
}

// Writes all of n bytes: 0 or an errno.
int write_all(int fd, const uint8_t *bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        bytes += done;
        n -= size_t(done);
    }
    return 0;
}

int file_write(const int32_t slots[SAVED_SLOTS]) {
    if (file.folder.empty()) {
        memory_only_line("no folder for", "saved memory", file.why_no_folder.c_str());
        return -1;
    }
    if (!file.folder_made) {
        if (int error = make_folders(file.folder)) {
            memory_only_line("cannot create", file.folder, strerror(error));
            return -1;
        }
        file.folder_made = true;
    }
    uint8_t bytes[SAVED_FILE_SIZE];
    saved_encode(slots, bytes);
    // A name of this process's own, so that two runs at once never write into one file.
    std::string temporary = file.path + ".tmp-" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        memory_only_line("cannot write in", file.folder, strerror(errno));
        return -1;
    }
    int error = write_all(fd, bytes, sizeof bytes);
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temporary.c_str(), file.path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temporary.c_str());
        memory_only_line("cannot write", file.path, strerror(error));
        return -1;
    }
    // The rename itself reaches the disk with the folder.
    int folder = open(file.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return 0;
}

const SAVED_STORAGE FILE_STORAGE = {file_load, file_write};

// Under write_lock.
void write_if_changed() {
    if (!saved.storage || saved.finished) return;
    int32_t copy[SAVED_SLOTS];
    uint64_t changes;
    {
        std::lock_guard<std::mutex> hold(saved.lock);
        std::memcpy(copy, saved.frame_slots, sizeof copy);
        changes = saved.frame_changes;
    }
    if (changes == saved.written) return;
    saved.written = changes;
    if (saved.storage->write(copy) != 0) saved.storage = nullptr;
}

} // namespace

void saved_encode(const int32_t slots[SAVED_SLOTS], uint8_t out[SAVED_FILE_SIZE]) {
    std::memcpy(out, MAGIC, 4);
    store_le32(out + 4, SAVED_VERSION);
    for (int i = 0; i < SAVED_SLOTS; i++) store_le32(out + 8 + 4 * i, uint32_t(slots[i]));
    store_le32(out + CHECKED_SIZE, crc_update(0, out, int(CHECKED_SIZE)));
}

const char *saved_decode(const uint8_t *bytes, size_t size, int32_t slots[SAVED_SLOTS]) {
    if (size < SAVED_FILE_SIZE) return "cut short";
    if (size > SAVED_FILE_SIZE) return "too long";
    if (std::memcmp(bytes, MAGIC, 4) != 0) return "not a saved-memory file";
    if (load_le32(bytes + 4) != SAVED_VERSION) return "unknown version";
    if (crc_update(0, bytes, int(CHECKED_SIZE)) != load_le32(bytes + CHECKED_SIZE))
        return "checksum mismatch";
    for (int i = 0; i < SAVED_SLOTS; i++) slots[i] = int32_t(load_le32(bytes + 8 + 4 * i));
    return nullptr;
}

void saved_open(const SAVED_STORAGE *storage) {
    std::lock_guard<std::mutex> hold_write(saved.write_lock);
    int32_t slots[SAVED_SLOTS] = {};
    if (storage && storage->load(slots) != 0) storage = nullptr;
    std::lock_guard<std::mutex> hold(saved.lock);
    std::memcpy(saved.slots, slots, sizeof slots);
    std::memcpy(saved.frame_slots, slots, sizeof slots);
    saved.changes = saved.written = saved.frame_changes = 0;
    saved.storage = storage;
    saved.finished = false;
}

void saved_memory_only() {
    saved_open(nullptr);
}

void saved_key(const char *name, const void *identity, size_t size, char *key, size_t key_size) {
    uint32_t crc = 0;
    const uint8_t *bytes = (const uint8_t *)identity;
    for (size_t at = 0; at < size;) {
        int part = size - at > (1u << 30) ? 1 << 30 : int(size - at);
        crc = crc_update(crc, bytes + at, part);
        at += size_t(part);
    }
    // A name of at most 200 bytes leaves room for the hash, ".damaged" and ".tmp-PID".
    snprintf(key, key_size, "%.200s-%08x", name, (unsigned)crc);
}

void saved_open_file(const char *name, const char *folder, const char *old_name) {
    file = SAVED_FILE{};
    if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        saved_memory_only();
        return;
    }
    const char *data = getenv("XDG_DATA_HOME"), *home = getenv("HOME");
    if (folder && *folder)
        file.folder = folder;
    else if (data && data[0] == '/') // relative values are to be ignored
        file.folder = std::string(data) + "/console/saved";
    else if (home && *home)
        file.folder = std::string(home) + "/.local/share/console/saved";
    else
        file.why_no_folder = "neither XDG_DATA_HOME nor HOME is set";
    while (file.folder.size() > 1 && file.folder.back() == '/') file.folder.pop_back();
    if (!file.folder.empty()) {
        file.path = file.folder + "/" + name;
        bool old_valid = old_name && *old_name && !strchr(old_name, '/') &&
                         strcmp(old_name, ".") != 0 && strcmp(old_name, "..") != 0;
        if (old_valid && strcmp(old_name, name) != 0) file.old_path = file.folder + "/" + old_name;
        remove_stale_temporaries(name);
    }
    saved_open(&FILE_STORAGE);
}

void saved_flush() {
    std::lock_guard<std::mutex> hold(saved.write_lock);
    write_if_changed();
}

void saved_finish() {
    std::lock_guard<std::mutex> hold(saved.write_lock);
    write_if_changed();
    saved.finished = true;
}

bool saved_hand_over() {
    std::lock_guard<std::mutex> hold(saved.lock);
    if (saved.frame_changes == saved.changes) return false;
    std::memcpy(saved.frame_slots, saved.slots, sizeof saved.frame_slots);
    saved.frame_changes = saved.changes;
    return true;
}

int saved_store(int32_t slot, int32_t value) {
    if (uint32_t(slot) >= SAVED_SLOTS) return RUN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(saved.lock);
    if (saved.slots[slot] != value) {
        saved.slots[slot] = value;
        saved.changes++;
    }
    return 0;
}

int saved_stored(int32_t slot, int32_t *value) {
    if (uint32_t(slot) >= SAVED_SLOTS) return RUN_BAD_ARGUMENT;
    std::lock_guard<std::mutex> hold(saved.lock);
    *value = saved.slots[slot];
    return 0;
}

// ---- the slots in a snapshot ----

static void save_slots(void *out) {
    std::lock_guard<std::mutex> hold(saved.lock);
    std::memcpy(out, saved.slots, sizeof saved.slots);
}

// A rewind went back in time: the slots as they were then are the ones a later hand-over copies
// for the writers, so the file follows the machine to the place it went back to.
static void restore_slots(const void *in) {
    std::lock_guard<std::mutex> hold(saved.lock);
    if (std::memcmp(saved.slots, in, sizeof saved.slots) == 0) return;
    std::memcpy(saved.slots, in, sizeof saved.slots);
    saved.changes++;
}

// ---- built-in entries ----

static int builtin_store() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : saved_store(a[0], a[1]);
}

static int builtin_stored() {
    int r = stack_needs(1);
    if (r) return r;
    int32_t value;
    r = saved_stored(stack_int(0), &value);
    if (r == 0) leave_result(1, uint32_t(value), 0);
    return r;
}

void install_saved() {
    add_state_part("saved memory", sizeof saved.slots, save_slots, restore_slots);
    set_builtin(BUILTIN_STORE, builtin_store);
    set_builtin(BUILTIN_STORED, builtin_stored);
}
