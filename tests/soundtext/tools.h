// Helpers of the converter tests: scratch folders under /tmp, whole-file reads and writes, and
// programs (encoders, the built converters) started with an argument vector.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// A fresh folder under /tmp, removed with everything in it at the end.
struct TEMP_DIR {
    std::string dir;
    TEMP_DIR() {
        char name[] = "/tmp/converters-test-XXXXXX";
        if (mkdtemp(name)) dir = name;
    }
    ~TEMP_DIR() {
        if (!dir.empty())
            nftw(
                dir.c_str(),
                [](const char *path, const struct stat *, int, struct FTW *) {
                    return remove(path);
                },
                8, FTW_DEPTH | FTW_PHYS);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

inline std::string load_file(const std::string &path) {
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

inline bool save_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> load_bytes(const std::string &path) {
    std::string bytes = load_file(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline bool save_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    return save_file(path, std::string(bytes.begin(), bytes.end()));
}

inline bool file_exists(const std::string &path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}

struct PROGRAM_RUN {
    std::string directory; // working directory; empty: the test's own
    std::string input;     // written to standard input, which is then closed
    bool display = true;   // false: the display variables are taken away
};

struct PROGRAM_RESULT {
    int status = -1; // exit status, -1 when it did not start or did not exit normally
    std::string out, err;
};

// Runs args[0] (looked up on PATH) with its standard streams on pipes.
inline PROGRAM_RESULT run_program(const std::vector<std::string> &args,
                                  const PROGRAM_RUN &how = {}) {
    PROGRAM_RESULT result;
    signal(SIGPIPE, SIG_IGN); // a child that ends without reading its input must not end us
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> kept;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        if (!how.display && (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0))
            continue;
        kept.push_back(v);
    }
    std::vector<char *> envp;
    for (std::string &v : kept) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    if (!how.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, how.directory.c_str());
    pid_t pid;
    int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (started == 0 && !how.input.empty()) {
        ssize_t ignored = write(in[1], how.input.data(), how.input.size());
        (void)ignored;
    }
    close(in[1]);
    // Both pipes are drained together so that neither can fill up and stall the child.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (started == 0 && open_pipes > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_pipes--;
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status;
    if (started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// Runs a tool for its effect: its exit status, or -1.
inline int run_tool(const std::vector<std::string> &args) {
    return run_program(args).status;
}
