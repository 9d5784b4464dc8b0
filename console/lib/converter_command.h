// The command line that the two converters share: the file to convert, --name=NAME, -o FILE
// (or -o - for standard output), --open, --help and --version; and the checks of the input
// file that come before any decoder (found, readable, no folder, not empty).
#pragma once
#include <cstdio>
#include <string>

struct CONVERTER_COMMAND {
    const char *input;  // the file to convert
    const char *name;   // --name=NAME, or null: the declaration is named after the input
    const char *output; // -o FILE ("-": standard output), or null: the converter's fixed file
    int help, version;
    int open; // --open: show the text in the desktop's viewer and errors in a message box
};

constexpr int CONVERTER_MESSAGE_SIZE = 600;

// The options' part of both converters' --help.
extern const char *const CONVERTER_OPTIONS_HELP;

// 0, or -1 with the reason in message (CONVERTER_MESSAGE_SIZE bytes) for a wrong command line.
// --help and --version need no input file.
int parse_converter_command(int argc, char **argv, CONVERTER_COMMAND *command, char *message);

// 1 when the command line holds --open (looked at before the frame starts: only then does a
// converter open a display).
int converter_open_asked(int argc, char **argv);

// 1 when name can be declared in the console language: a letter, then letters, digits or
// '_' (at most 510), and no keyword.
int valid_declaration_name(const char *name);
// A valid declaration name made from a file's name: its base name without the extension, every
// other character but letters, digits and '_' as '_', with `fallback` before it when it does
// not start with a letter or is a keyword (ball.png: ball; 2 shots.wav: sound_2_shots).
std::string declaration_name_of(const char *path, const char *fallback);

// 0 when path is a non-empty file that can be opened for reading; otherwise -1 with
// "cannot open PATH: REASON", "PATH is a folder" or "PATH is empty" in message.
int check_input_file(const char *path, char *message);

// Where a converter writes its text: the file is replaced only once the text is complete
// (a failure leaves an earlier one as it was); "-" writes to standard output.
struct CONVERTER_OUTPUT;
// The stream to write to, or null with errno set (nothing created).
FILE *open_converter_output(const char *path, CONVERTER_OUTPUT **output);
// Completes (keep = 1) or abandons the text: 0, or -1 with errno set when it could not be
// completed (written in full, closed, renamed).
int close_converter_output(CONVERTER_OUTPUT *output, FILE *stream, int keep);
