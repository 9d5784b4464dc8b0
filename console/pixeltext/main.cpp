// pixeltext: turns a picture file dropped onto it into image declarations of the console
// language, written to image-conversion.txt in the current directory (or the -o file, or
// standard output) and shown.
#include "console/lib/converter_command.h"
#include "console/pixeltext/convert.h"
#include "console/win/process.h"
#include "console/win/viewer.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *const OUTPUT_NAME = "image-conversion.txt";

namespace {

const char *const USAGE =
    "usage: pixeltext [--name=NAME] [-o FILE|-] [--open] [--headless] PICTURE";
const char *const HELP =
    "usage: pixeltext [options] PICTURE\n"
    "Turns a picture (PNG, GIF, BMP, JPEG, PCX or fax TIFF) into image declarations of the\n"
    "console language, one per picture of the file, written to image-conversion.txt in the\n"
    "current folder, and prints the full path of the text; with --open it is shown in the\n"
    "desktop's viewer. An earlier text is replaced only by a complete one.\n"
    "\n";

int fail(const char *text) {
    message_box("error", text, " ok ");
    return -1;
}

} // namespace

// A display only for --open: a box or the viewer was asked for; otherwise no GUI thread.
int program_frame_wants(int argc, char **argv) {
    return converter_open_asked(argc, argv) ? PROGRAM_WINDOWS | PROGRAM_BOXES : 0;
}

int program_main(int argc, char **argv) {
    CONVERTER_COMMAND command;
    char message[CONVERTER_MESSAGE_SIZE + 200];
    if (parse_converter_command(argc, argv, &command, message) != 0) {
        size_t n = strlen(message);
        snprintf(message + n, sizeof message - n, "\n%s", USAGE);
        return fail(message);
    }
    if (command.help || command.version) {
        if (command.help)
            printf("%s%s", HELP, CONVERTER_OPTIONS_HELP);
        else
            fputs("pixeltext - Console Version 14\n", stdout);
        return 0;
    }
    if (check_input_file(command.input, message) != 0) return fail(message);
    const char *output = command.output ? command.output : OUTPUT_NAME;
    int result = convert_picture(command.input, output, command.name);
    if (result != CONVERT_OK) {
        const char *reason = convert_failure_reason();
        if (result == CONVERT_CANNOT_CREATE)
            snprintf(message, sizeof message, "cannot create %.300s: %s", output, reason);
        else if (result == CONVERT_TOO_LARGE)
            snprintf(message, sizeof message, "%.300s: the picture is too large (%s)",
                     command.input, reason);
        else
            snprintf(message, sizeof message, "%.300s: %s", command.input, reason);
        return fail(message);
    }
    if (strcmp(output, "-") == 0) return 0;
    // Where the text went, for callers that do not see the viewer.
    char *full = realpath(output, nullptr);
    printf("%s\n", full ? full : output);
    fflush(stdout);
    set_text_viewer_forced(command.open);
    show_text_file_to_user(full ? full : output);
    free(full);
    return 0;
}
