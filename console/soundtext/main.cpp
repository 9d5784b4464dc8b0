// soundtext: turns a PCM WAV file dropped onto it into a data declaration for the synthesizer's
// sampled waveform, written to wave-conversion.txt in the current directory (or the -o file,
// or standard output) and shown.
#include "console/lib/converter_command.h"
#include "console/soundtext/wave.h"
#include "console/win/process.h"
#include "console/win/viewer.h"
#include "console/win/win.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const char *const OUTPUT_NAME = "wave-conversion.txt";

namespace {

const char *const USAGE = "usage: soundtext [--name=NAME] [-o FILE|-] [--open] [--headless] WAV";
const char *const HELP =
    "usage: soundtext [options] WAV\n"
    "Turns a PCM WAV file (8 or 16 bit, mono or stereo, at most 65536 frames) into a data\n"
    "declaration for the synthesizer's sampled waveform, written to wave-conversion.txt in the\n"
    "current folder, and prints the full path of the text; with --open it is shown in the\n"
    "desktop's viewer. An earlier text is replaced only by a complete one.\n"
    "\n";

int fail(int code, const char *path) {
    const char *title, *button;
    char text[400];
    wave_error_box(code, path, &title, text, sizeof text, &button);
    message_box(title, text, button);
    return -1;
}

} // namespace

// A display only for --open: a box or the viewer was asked for; otherwise none is opened.
int program_frame_wants(int argc, char **argv) {
    return converter_open_asked(argc, argv) ? PROGRAM_WINDOWS | PROGRAM_BOXES : 0;
}

int program_main(int argc, char **argv) {
    CONVERTER_COMMAND command;
    char message[CONVERTER_MESSAGE_SIZE + 200];
    if (parse_converter_command(argc, argv, &command, message) != 0) {
        size_t n = strlen(message);
        snprintf(message + n, sizeof message - n, "\n%s", USAGE);
        message_box("error", message, " ok ");
        return -1;
    }
    if (command.help || command.version) {
        if (command.help)
            printf("%s%s", HELP, CONVERTER_OPTIONS_HELP);
        else
            fputs("soundtext - Console Version 14\n", stdout);
        return 0;
    }
    if (check_input_file(command.input, message) != 0) {
        message_box("Error", message, "continue");
        return -1;
    }
    static WAVE_TABLE wave;
    int result = read_wave_file(command.input, &wave);
    if (result != WAVE_OK) return fail(result, command.input);
    resample_wave(&wave);
    note_table_size(&wave);
    const char *output = command.output ? command.output : OUTPUT_NAME;
    CONVERTER_OUTPUT *place = nullptr;
    FILE *out = open_converter_output(output, &place);
    // A text that could not be written in full is not reported as a conversion, and leaves an
    // earlier one as it was.
    std::string own_name = declaration_name_of(command.input, "sound");
    int written =
        out ? write_wave_text(out, command.name ? command.name : own_name.c_str(), &wave) : -1;
    if (!out || close_converter_output(place, out, written == 0) != 0 || written != 0) {
        snprintf(message, sizeof message, "cannot create %.300s: %s", output, strerror(errno));
        message_box("error", message, " ok ");
        return -1;
    }
    fputs(wave_warnings(), stderr);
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
