// The runner's side of cartridges: the carried .run in a temporary folder while the loader,
// the disassembler or the page export needs a file, and the label of --export-cart taken by a
// headless fast run of this program in a process of its own (so that nothing of the label run,
// its saved memory least of all, touches this one), the chunk then put into its PNG.
#include "console/run/cartridge_run.h"
#include "console/lib/file_replacement.h"
#include "console/lib/png_writer.h"
#include "console/lib/whole_file.h"
#include "console/lib/work_folder.h"
#include "console/run/compiler/compiler.h"
#include "console/run/options.h"
#include "console/run/web/export.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The cartridge read for this run and the folder where its .run lies while a file is needed.
struct CARTRIDGE_RUN {
    bool loaded;
    CARTRIDGE cartridge;
    std::string folder, run_path;
};
CARTRIDGE_RUN cartridge_run;

// A temporary folder of this run's own: its path, or empty after the reason went to stderr.
std::string temporary_folder(const char *purpose) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/console-" + purpose + "-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        fprintf(stderr, "run: cannot create a temporary folder for the %s: %s\n", purpose,
                strerror(errno));
        return "";
    }
    return pattern;
}

bool write_whole_file(const char *path, const std::string &bytes) {
    FILE_REPLACEMENT r;
    if (begin_replacement(&r, path) != 0) return false;
    if (write_replacement(&r, bytes.data(), bytes.size()) != 0) {
        abandon_replacement(&r);
        return false;
    }
    return finish_replacement(&r) == 0;
}

// The label: the PNG bytes of the screen at the label frame, or empty after the reason went to
// stderr.
std::string label_picture(const char *self, const char *run_path, const std::string &folder) {
    std::string picture = folder + "/label.png";
    long frame = options.label_frame > 0 ? options.label_frame : 180;
    std::vector<std::string> args = {self,      "--headless",
                                     "--fast",  "--no-save",
                                     "--frames=" + std::to_string(frame),
                                     "--screenshot=" + picture};
    if (options.input) args.push_back(std::string("--input=") + options.input);
    if (options.seeded) args.push_back("--seed=" + std::to_string(options.seed));
    args.push_back(run_path);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    std::string bytes;
    // Status 2: a run-time error, whose screen is then the label.
    bool ended = status != -1 && WIFEXITED(status) &&
                 (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
    // An application that ended before it showed a frame has a black label of the default
    // screen.
    if (ended && access(picture.c_str(), F_OK) != 0 && errno == ENOENT) {
        std::vector<uint8_t> black(size_t(640) * 480 * 4, 0);
        write_png(picture.c_str(), black.data(), 640, 480);
    }
    bool made = ended && read_whole_file(picture.c_str(), &bytes);
    unlink(picture.c_str());
    if (!made) {
        fprintf(stderr, "run: the label run of %s made no picture\n", run_path);
        return "";
    }
    if (WEXITSTATUS(status) == 2)
        fprintf(stderr, "run: the label shows the run-time error of the label run\n");
    return bytes;
}

} // namespace

int cartridge_file(const char *path, std::string *run_path) {
    const char *why = nullptr;
    if (read_cartridge(path, &cartridge_run.cartridge, &why) != 0) {
        fprintf(stderr, "run: %s is no cartridge to run: %s\n", path, why);
        return -1;
    }
    cartridge_run.loaded = true;
    std::string folder = temporary_folder("cartridge");
    if (folder.empty()) return -1;
    // GAME.run: the listing's and the saved memory's name is the cartridge's.
    const char *name = strrchr(path, '/');
    std::string base = name ? name + 1 : path;
    base.erase(base.size() - 4);
    if (base.empty()) base = "cartridge";
    cartridge_run.folder = folder;
    cartridge_run.run_path = folder + "/" + base + ".run";
    if (!write_whole_file(cartridge_run.run_path.c_str(), cartridge_run.cartridge.run)) {
        fprintf(stderr, "run: cannot write the application of %s into %s\n", path,
                folder.c_str());
        forget_cartridge_file();
        return -1;
    }
    *run_path = cartridge_run.run_path;
    return 0;
}

const CARTRIDGE *cartridge_in_use() {
    return cartridge_run.loaded ? &cartridge_run.cartridge : nullptr;
}

void forget_cartridge_file() {
    if (cartridge_run.folder.empty()) return;
    // The folder is this run's own: everything in it goes (the .run, and a listing's files).
    remove_work_folder(cartridge_run.folder);
    cartridge_run.folder.clear();
}

std::string cartridge_listed_run() {
    const CARTRIDGE &c = cartridge_run.cartridge;
    if (!cartridge_run.loaded || cartridge_run.folder.empty() || c.source_name.empty())
        return cartridge_run.run_path;
    std::string source = cartridge_run.folder + "/" + c.source_name, compiled, bytes;
    // The compiler's messages would be about a file nobody asked for: none reach stderr.
    fflush(stderr);
    int saved_stderr = dup(2), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 2);
    bool same = write_whole_file(source.c_str(), c.source) &&
                compile_application(source.c_str(), &compiled) == 0 &&
                read_whole_file(compiled.c_str(), &bytes) && bytes == c.run;
    fflush(stderr);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, 2);
        close(saved_stderr);
    }
    if (null >= 0) close(null);
    return same ? compiled : cartridge_run.run_path;
}

int cartridge_source_to_edit(const char *path, std::string *source_path) {
    CARTRIDGE c;
    const char *why = nullptr;
    if (read_cartridge(path, &c, &why) != 0) {
        fprintf(stderr, "run: %s is no cartridge to edit: %s\n", path, why);
        return -1;
    }
    if (c.source_name.empty()) {
        fprintf(stderr, "run: %s carries no source to edit (it was made from a .run file)\n",
                path);
        return -1;
    }
    const char *slash = strrchr(path, '/');
    *source_path = (slash ? std::string(path, size_t(slash - path) + 1) : std::string()) +
                   c.source_name;
    std::string there;
    if (read_whole_file(source_path->c_str(), &there)) {
        if (there == c.source) return 0;
        fprintf(stderr, "run: %s is there and differs from the source %s carries; move it away "
                        "to edit the cartridge's\n",
                source_path->c_str(), path);
        return -1;
    }
    if (errno != ENOENT || !write_whole_file(source_path->c_str(), c.source)) {
        fprintf(stderr, "run: cannot write %s: %s\n", source_path->c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int export_cartridge(const char *self, const char *argument, const char *run_path) {
    CARTRIDGE c;
    if (cartridge_run.loaded) {
        c = cartridge_run.cartridge;
    } else {
        if (!read_whole_file(run_path, &c.run)) {
            fprintf(stderr, "run: cannot read %s: %s\n", run_path, strerror(errno));
            return -1;
        }
        c.title = title_of_source(argument);
        if (strcmp(run_path, argument) != 0) { // a source, just compiled
            if (!read_whole_file(argument, &c.source)) {
                fprintf(stderr, "run: cannot read %s: %s\n", argument, strerror(errno));
                return -1;
            }
            const char *name = strrchr(argument, '/');
            c.source_name = name ? name + 1 : argument;
        }
    }
    std::string folder = temporary_folder("label");
    std::string label = folder.empty() ? "" : label_picture(self, run_path, folder);
    if (!folder.empty()) rmdir(folder.c_str());
    forget_cartridge_file();
    if (label.empty()) return -1;
    std::string png = png_with_cartridge(label, c);
    if (png.empty()) {
        fprintf(stderr, "run: the label picture is no PNG this run can extend\n");
        return -1;
    }
    if (!write_whole_file(options.export_cart, png)) {
        fprintf(stderr, "run: cannot write %s: %s\n", options.export_cart, strerror(errno));
        return -1;
    }
    return 0;
}
