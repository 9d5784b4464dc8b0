// The command line of `run`: one table of its options. The parser, --help, the usage line, the
// manual page's OPTIONS section, README's option table and run's bash completion all come from
// it (the last three are written into their files by run_options_doc; a test keeps them equal).
#pragma once
#include <string>

// What the command line asked for (read-only once take_options has returned).
struct OPTIONS {
    int headless, fast, bot_stdio, bot_bytes, open_listing, watch;
    long frames;                      // 0: no limit
    double seconds;                   // 0: no limit
    const char *screenshot;           // null: none
    const char *input, *record_input; // null: none
    int seeded;
    unsigned long long seed;
    const char *record_gif;  // null: none
    int scale, fullscreen;   // scale 0: the largest that fits
    const char *export_html; // null: run the application
    const char *export_cart; // null: run the application
    long label_frame;        // 0: the default
    int disassemble;
    const char *save_dir; // null: the user's data folder
    int no_save;
    const char *profile; // null: none
    int meter;
    int dap; // taken by the adapter before the options are read (dap_main)
    int debug;
    int edit; // --edit: the studio on SOURCE
    int help, version;
};
extern OPTIONS options;

// What the completion offers as an option's value.
enum COMPLETION { COMPLETE_NOTHING, COMPLETE_FILE, COMPLETE_FOLDER };

// One option: "--name" or "--name=ARGUMENT". help is plain text, one or more sentences in lower
// case without the final full stop (the manual page and README take it as it is); take reads
// the value (null for a flag) into options: 0, or -1 when it is bad.
struct OPTION {
    const char *name;
    const char *argument; // null: a flag
    const char *help;
    COMPLETION completion;
    int (*take)(const char *value);
};
extern const OPTION OPTION_TABLE[];
extern const int OPTION_COUNT;

// -wav=FILE.wav follows the source (it is not a "--" option, and a file name may start "--").
extern const OPTION WAV_OPTION;

// Removes every "--" argument from argv into options; 0 to go on, 1 when the program is done
// with *status (help, version: 0; a bad option: -1, after one line on stderr).
int take_options(int *argc, char **argv, int *status);

// The texts made from the table.
std::string usage_line();
std::string help_text();
std::string man_options();       // roff, for the OPTIONS section of desktop/man/run.1
std::string readme_options();    // Markdown rows of README's option table
std::string completion_options(); // bash variables that desktop/completion/console.bash reads

// The generated region of a committed file: the lines strictly between a line starting with
// begin and the next line starting with end. Replaces it by content in *text: 0, or -1 when
// the markers are missing.
int replace_region(std::string *text, const char *begin, const char *end,
                   const std::string &content);

// The generated files: path below the source folder, markers, content.
struct GENERATED_FILE {
    const char *path, *begin, *end;
    std::string (*content)();
};
extern const GENERATED_FILE GENERATED_FILES[];
extern const int GENERATED_FILE_COUNT;
