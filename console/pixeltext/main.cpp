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

// Runs one conversion in a fixed order: parse the options, answer help or version, check the
// input, convert, then tell where the text went. A failing step ends the run through fail with
// words built in one shared message buffer, so the viewer opens only after a conversion that
// succeeded.
const char *const OUTPUT_NAME = "image-conversion.txt";

namespace {

const char *const USAGE =
    "usage: pixeltext [--name=NAME] [--fit=WxH] [--dither] [-o FILE|-] [--open] [--headless] "
    "PICTURE";
const char *const HELP =
    "usage: pixeltext [options] PICTURE\n"
    "Turns a picture (PNG, GIF, BMP, JPEG, PCX or fax TIFF) into image declarations of the\n"
    "console language, one per picture of the file, written to image-conversion.txt in the\n"
    "current folder, and prints the full path of the text; with --open it is shown in the\n"
    "desktop's viewer. An earlier text is replaced only by a complete one.\n"
    "\n"
    "  --fit=WxH    scale each picture to the largest size of its proportions within W x H\n"
    "               pixels (1 to 248 each), every pixel the mean of the area it covers\n"
    "  --dither     match colours with Floyd-Steinberg dithering (error diffusion) instead\n"
    "               of each pixel's nearest colour alone: smooth shades for photos\n";

// Hands back -1 so that program_main can show the message and end with its result in one
// statement.
int fail(const char *text) {
    message_box("error", text, " ok ");
    return -1;
}

// Takes pixeltext's own options (--fit=WxH, --dither) out of argv into options, leaving the
// converters' shared ones: 0, or -1 with the reason in message.
int take_picture_options(int *argc, char **argv, CONVERT_OPTIONS *options, char *message) {
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "--dither") == 0) {
            options->dither = true;
        } else if (strncmp(a, "--fit=", 6) == 0) {
            int w = 0, h = 0, used = 0;
            if (sscanf(a + 6, "%d%*[xX]%d%n", &w, &h, &used) != 2 || a[6 + used] != 0 || w < 1 ||
                w > 248 || h < 1 || h > 248) {
                snprintf(message, CONVERTER_MESSAGE_SIZE,
                         "--fit needs a size WxH of 1 to 248 each, as --fit=64x64 (not '%.300s')",
                         a + 6);
                return -1;
            }
            options->fit_width = w;
            options->fit_height = h;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return 0;
}

} // namespace

// A display only for --open: a box or the viewer was asked for; otherwise none is opened.
int program_frame_wants(int argc, char **argv) {
    return converter_open_asked(argc, argv) ? PROGRAM_WINDOWS | PROGRAM_BOXES : 0;
}

int program_main(int argc, char **argv) {
    CONVERTER_COMMAND command;
    CONVERT_OPTIONS options = {};
    char message[CONVERTER_MESSAGE_SIZE + 200];
    if (take_picture_options(&argc, argv, &options, message) != 0 ||
        parse_converter_command(argc, argv, &command, message) != 0) {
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
    int result = convert_picture(command.input, output, command.name, &options);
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
    fputs(convert_warnings(), stderr);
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
