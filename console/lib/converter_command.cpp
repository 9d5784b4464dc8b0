// The converters' shared command line and the checks of their input file; their output goes
// through a replacement of the target file, so that a failed conversion loses nothing.
#include "console/lib/converter_command.h"
#include "console/lib/allocation.h"
#include "console/lib/file_replacement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Carries a converter from its arguments to its finished output. Parsing fills a command record
// whose strings point into argv, then the input is opened once just to reject what no decoder
// could use. The output is opened as a plain stream plus this small record, which remembers
// whether the text goes to standard output or through a file replacement. Each successful open
// must be paired with one close, which decides whether the text is kept and frees the record.
struct CONVERTER_OUTPUT {
    OUTPUT_FILE file;
    int to_stdout = 0; // "-": standard output
};

const char *const CONVERTER_OPTIONS_HELP =
    "  --name=NAME  name the declarations NAME (a letter, then letters, digits or _);\n"
    "               without it they are named after the file converted\n"
    "  -o FILE      write the text to FILE instead; -o - writes it to standard output\n"
    "  --open       show the text in the desktop's viewer and an error in a message box\n"
    "               (without it errors go to stderr only)\n"
    "  --headless   no window: messages go to stderr only\n"
    "  --help       show this help\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 after a conversion, 1 on a wrong command line or a failure.\n";

namespace {

const char *const KEYWORDS[] = {"break", "continue", "else",   "for", "func",
                                "if",    "proc",     "return", "var", "while"};

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// An empty name fails the first test, because its terminator is no letter. Keywords are compared
// with case, so "for" is refused here while "For" passes.
int valid_declaration_name(const char *name) {
    if (!is_letter(name[0])) return 0;
    size_t length = 0;
    for (const char *p = name; *p; p++, length++)
        if (!is_letter(*p) && !(*p >= '0' && *p <= '9') && *p != '_') return 0;
    if (length > 510) return 0;
    for (const char *keyword : KEYWORDS)
        if (strcmp(keyword, name) == 0) return 0;
    return 1;
}

int converter_open_asked(int argc, char **argv) {
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--open") == 0) return 1;
    return 0;
}

// Only the last extension goes: "a.tar.gz" gives "a_tar". A leading dot is kept as part of the
// name and then turned into '_'. Each byte of a multi-byte character becomes its own '_'.
std::string declaration_name_of(const char *path, const char *fallback) {
    const char *slash = strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    for (char &c : base)
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '_') c = '_';
    // Cutting at 400 leaves 110 characters for the fallback and its '_' before the limit of 510 in
    // valid_declaration_name is reached.
    if (base.size() > 400) base.resize(400);
    if (!valid_declaration_name(base.c_str())) base = std::string(fallback) + "_" + base;
    // Reached with an invalid name only if the prefixed form fails too, for example because the
    // fallback is very long; the fallback is then returned unchecked.
    if (!valid_declaration_name(base.c_str())) base = fallback;
    return base;
}

// Options and the input may come in any order, and a repeated option overrides the earlier one.
// Scanning goes on after --help or --version, so a wrong option behind them still gives -1.
int parse_converter_command(int argc, char **argv, CONVERTER_COMMAND *command, char *message) {
    *command = {};
    message[0] = 0;
    int inputs = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--help") == 0) {
            command->help = 1;
        } else if (strcmp(a, "--version") == 0) {
            command->version = 1;
        } else if (strcmp(a, "--open") == 0) {
            command->open = 1;
        } else if (strncmp(a, "--name=", 7) == 0) {
            command->name = a + 7;
            if (!valid_declaration_name(command->name)) {
                // The 400-character cut on user text keeps the rest of the sentence inside the
                // 600-byte message.
                snprintf(message, CONVERTER_MESSAGE_SIZE,
                         "'%.400s' is no valid name: a letter, then letters, digits or _", a + 7);
                return -1;
            }
        } else if (strcmp(a, "-o") == 0) {
            if (i + 1 == argc || argv[i + 1][0] == 0) {
                snprintf(message, CONVERTER_MESSAGE_SIZE, "-o needs a file name (or - )");
                return -1;
            }
            // Takes the next argument whatever it looks like, which is how "-o -" gets through
            // without being counted as an input.
            command->output = argv[++i];
        } else if (a[0] == '-' && a[1] != 0) {
            // A lone "-" does not come here, since its second character is the terminator; it
            // counts as an input name.
            snprintf(message, CONVERTER_MESSAGE_SIZE, "unknown option %.400s", a);
            return -1;
        } else {
            command->input = a;
            inputs++;
        }
    }
    if (command->help || command->version) return 0;
    if (inputs != 1) {
        snprintf(message, CONVERTER_MESSAGE_SIZE,
                 inputs == 0 ? "no file to convert given" : "only one file can be converted");
        return -1;
    }
    return 0;
}

int check_input_file(const char *path, char *message) {
    int file;
    // A signal can interrupt open before it has done anything, so EINTR means try again and not a
    // failure.
    do file = open(path, O_RDONLY | O_CLOEXEC);
    while (file < 0 && errno == EINTR);
    if (file < 0) {
        snprintf(message, CONVERTER_MESSAGE_SIZE, "cannot open %.400s: %s", path, strerror(errno));
        return -1;
    }
    struct stat status;
    int result = 0;
    // Opening a folder read-only succeeds, so it has to be recognised from its status.
    if (fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
        snprintf(message, CONVERTER_MESSAGE_SIZE, "%.400s is a folder", path);
        // Only a regular file is judged by its size: pipes and devices commonly report 0 although
        // they have data to deliver.
        result = -1;
    } else if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
        snprintf(message, CONVERTER_MESSAGE_SIZE, "%.400s is empty", path);
        result = -1;
    }
    close(file);
    return result;
}

namespace {
void free_converter_output(CONVERTER_OUTPUT *output) {
    // The record was built by placement new in allocated room, so the destructor has to be called
    // by hand before the room is released.
    output->~CONVERTER_OUTPUT();
    release(output);
}
} // namespace

FILE *open_converter_output(const char *path, CONVERTER_OUTPUT **output) {
    void *room = allocate_zeroed(1, sizeof(CONVERTER_OUTPUT));
    if (room == nullptr) return nullptr;
    *output = new (room) CONVERTER_OUTPUT();
    if (strcmp(path, "-") == 0) {
        (*output)->to_stdout = 1;
        return stdout;
    }
    // Only a regular file is replaced: a device or a pipe is written in place.
    FILE *stream = open_output_file(&(*output)->file, path);
    if (stream == nullptr) {
        // Freeing may change errno, and the caller needs the reason why the open failed.
        int error = errno;
        free_converter_output(*output);
        *output = nullptr;
        errno = error;
    }
    return stream;
}

// The record is gone after this call, whatever the result. For standard output keep has no effect,
// as text already written cannot be taken back; ferror also catches a write that failed before the
// final flush, and the stream stays open.
int close_converter_output(CONVERTER_OUTPUT *output, FILE *stream, int keep) {
    int result = 0;
    if (output->to_stdout)
        result = fflush(stream) != 0 || ferror(stream) ? -1 : 0;
    else
        result = close_output_file(&output->file, keep != 0);
    int error = errno;
    free_converter_output(output);
    errno = error;
    return result;
}
