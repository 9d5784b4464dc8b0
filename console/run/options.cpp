// The table of run's options and everything made from it: the parser, --help and the usage
// line at run time, and the manual page's OPTIONS, README's table and the completion's lists
// that run_options_doc writes into the committed files.
#include "console/run/options.h"

#include "console/win/win.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parses the command line into the global options and prints or returns the texts that describe
// it, all from the same rows. A row pairs an option's words with the function that checks and
// stores its value, so take_options only finds the row, hands over the value and drops the
// argument from argv. What it leaves there, the source and -wav=, is for program_main, which has
// to call it before it reads options. The text builders walk the rows in table order, and
// replace_region puts such a text between two marker lines.
OPTIONS options;

namespace {

// The pointer goes into argv's own string, nothing is copied, so that string must outlive options.
// An empty value, as in --input=, is refused.
int take_text(const char *value, const char **into) {
    *into = value;
    return *value ? 0 : -1;
}

// The result is constant: it lets a flag's row forward this call as its own "0: accepted".
int take_flag(int *into) {
    *into = 1;
    return 0;
}

// A whole decimal number from 1 up. 0 is refused, which leaves options.frames == 0 free to mean
// that no limit was given.
int take_count(const char *value, long *into) {
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    *into = strtol(value, &end, 10);
    // end == value: no digits at all; *end: something follows them, as in "12x".
    return errno || end == value || *end || *into < 1 ? -1 : 0;
}

// Decimals and exponents pass, as strtod reads them: "1.5" and "2e1" are both good.
int take_seconds(const char *value, double *into) {
    char *end = nullptr;
    errno = 0;
    *into = strtod(value, &end);
    // Written as !(x > 0) so that "nan", for which every comparison is false, is refused with zero
    // and the negatives. "inf" sets no errno and is above 0; isfinite stops it.
    return errno || end == value || *end || !(*into > 0) || !std::isfinite(*into) ? -1 : 0;
}

int take_seed(const char *value) {
    char *end = nullptr;
    errno = 0;
    options.seed = strtoull(value, &end, 10);
    // A flag of its own, because 0 is a seed like others and cannot stand for "no seed given".
    options.seeded = 1;
    // strtoull takes a minus sign and wraps the number round ("-1" would be the largest value) and
    // skips leading spaces. Asking for a digit first refuses both, and a plus sign too.
    return errno || end == value || *end || value[0] < '0' || value[0] > '9' ? -1 : 0;
}

// 0 stands for auto in options.scale, so a typed 0 must not get through: the lower bound of 1
// refuses it.
int take_scale(const char *value) {
    if (strcmp(value, "auto") == 0) {
        options.scale = 0;
        return 0;
    }
    char *end = nullptr;
    options.scale = (int)strtol(value, &end, 10);
    // The help text of --scale spells its range out in words; a change of MAX_WINDOW_SCALE has to
    // be made there as well.
    return *end || end == value || options.scale < 1 || options.scale > MAX_WINDOW_SCALE ? -1 : 0;
}

} // namespace

// Kept out of OPTION_TABLE because it starts with one dash: take_options leaves it in argv and
// program_main takes it out later. The row serves the texts only, hence no take function.
const OPTION WAV_OPTION = {"-wav", "FILE.wav",
                           "record everything the synthesizer plays into FILE.wav (before or "
                           "after the source; made at the start, an earlier file replaced at the "
                           "end)",
                           COMPLETE_FILE, nullptr};

// A null argument makes a row a flag, and its take function gets a null value that it must not
// read. The order of the rows is the order in the texts; parsing does not depend on it, since
// names match whole. Help texts start in lower case and have no final full stop, because
// sentence() adds both for the manual page, and they hold no newline, which roff() and a table
// cell could not carry.
const OPTION OPTION_TABLE[] = {
    {"--headless", nullptr, "run without a window and without an audio device", COMPLETE_NOTHING,
     [](const char *) { return take_flag(&options.headless); }},
    {"--fast", nullptr,
     "run the machine at full speed (machine time follows the instruction count, so runs are "
     "reproducible)",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.fast); }},
    {"--frames", "N", "end after the N-th frame has been displayed", COMPLETE_NOTHING,
     [](const char *v) { return take_count(v, &options.frames); }},
    {"--seconds", "S", "end after S seconds of machine time (S may have decimals)",
     COMPLETE_NOTHING, [](const char *v) { return take_seconds(v, &options.seconds); }},
    {"--screenshot", "FILE.png", "at the end, write what the console window shows as a PNG file",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.screenshot); }},
    {"--record-gif", "FILE.gif",
     "record the whole run as an animated GIF (also headless; at most 10 minutes of machine "
     "time)",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.record_gif); }},
    {"--scale", "N|auto",
     "show every screen pixel as N x N pixels (1 to 8); auto, the default, takes the largest N "
     "whose window fits the desktop",
     COMPLETE_NOTHING, take_scale},
    {"--fullscreen", nullptr, "start in fullscreen (Alt+Enter switches)", COMPLETE_NOTHING,
     [](const char *) { return take_flag(&options.fullscreen); }},
    {"--bot-stdio", nullptr,
     "bot messages: each line of standard input is one message, every bot event is written to "
     "standard output as a line, in UTF-8",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.bot_stdio); }},
    {"--bot-bytes", nullptr, "--bot-stdio with the lines' raw bytes both ways (8-bit text)",
     COMPLETE_NOTHING,
     [](const char *) {
         // program_main starts the bot host on bot_stdio alone and passes bot_bytes to it, so
         // --bot-bytes has to set both.
         options.bot_stdio = 1;
         return take_flag(&options.bot_bytes);
     }},
    {"--open-listing", nullptr,
     "open the listing of a compile error in the desktop's viewer and show errors in a message "
     "box too (the desktop entry passes it; without it errors go to stderr only)",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.open_listing); }},
    {"--input", "FILE",
     "play the input events of FILE, one a line: FRAME down K, FRAME up K (K a key code or "
     "name: left, space, a, f1 ...), FRAME type TEXT, FRAME mouse X Y B, FRAME pad P down|up "
     "BUTTON, FRAME pad P axis AXIS VALUE; each takes effect just before frame FRAME (from 1) is "
     "handed over; # starts a comment",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.input); }},
    {"--record-input", "FILE", "write every input that took effect to FILE in that format",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.record_input); }},
    {"--seed", "N",
     "random draws a fixed sequence for N; with --fast and --input a run repeats exactly",
     COMPLETE_NOTHING, take_seed},
    {"--export-html", "FILE.html",
     "instead of running SOURCE, write FILE.html: one web page that plays it in a browser",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.export_html); }},
    {"--export-cart", "GAME.png",
     "instead of running SOURCE, write a cartridge: a PNG picture of its screen (the label) "
     "that carries the application, its source and its title; run GAME.png plays it, any "
     "picture viewer shows the label",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.export_cart); }},
    {"--label-frame", "N",
     "the cartridge's label is the screen at frame N (default 180, 3 seconds in), taken in a "
     "headless fast run (with --input and --seed when given)",
     COMPLETE_NOTHING, [](const char *v) { return take_count(v, &options.label_frame); }},
    {"--disassemble", nullptr,
     "instead of running SOURCE, print the header and every instruction of its .run file, with "
     "the source lines of the listing beside it",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.disassemble); }},
    {"--edit", nullptr,
     "open SOURCE in the studio: the image, map, sound and music editors that write into the "
     "source, F5 runs the application and Esc comes back",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.edit); }},
    {"--watch", nullptr,
     "keep watching SOURCE: each save stops the application, compiles again and starts the new "
     "one in the same window (a compile error shows on the screen and on stderr until the next "
     "save)",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.watch); }},
    {"--save-dir", "DIR",
     "keep the application's saved memory (store, stored) in DIR instead of "
     "$XDG_DATA_HOME/console/saved or ~/.local/share/console/saved",
     COMPLETE_FOLDER, [](const char *v) { return take_text(v, &options.save_dir); }},
    {"--no-save", nullptr, "saved memory starts empty and is kept in memory only",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.no_save); }},
    {"--profile", "FILE",
     "write the instructions executed per source line and per routine (exclusive and "
     "inclusive, with the call graph) to FILE in the callgrind format, which "
     "callgrind_annotate and KCachegrind show; the lines add up to the machine's instruction "
     "count",
     COMPLETE_FILE, [](const char *v) { return take_text(v, &options.profile); }},
    {"--meter", nullptr,
     "show the instructions each frame used of its budget (250,000 a second: 4,166 a 60 Hz "
     "frame) and the share spent waiting in sync: in the window title, headless one line a "
     "second of machine time on stderr",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.meter); }},
    {"--debug", nullptr,
     "the debugger in the console window: Pause stops the application and shows the source "
     "around its line, the call stack and the variables, with keys to step, step back, continue "
     "and set breakpoints and a timeline of the kept history to click; a run-time error stops "
     "there",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.debug); }},
    {"--dap", nullptr,
     "be a debug adapter: the Debug Adapter Protocol on standard input and output; the launch "
     "request names the application (program) and these options (args)",
     COMPLETE_NOTHING, [](const char *) { return take_flag(&options.dap); }},
    {"--help", nullptr, "show this help", COMPLETE_NOTHING,
     [](const char *) { return take_flag(&options.help); }},
    {"--version", nullptr, "show the version", COMPLETE_NOTHING,
     [](const char *) { return take_flag(&options.version); }},
};
// Follows the table by itself: a new row reaches the parser and --help at once, the committed
// files when they are generated again.
const int OPTION_COUNT = sizeof OPTION_TABLE / sizeof OPTION_TABLE[0];

namespace {

// Ends in a newline of its own, since fputs adds none.
const char *const VERSION = "Console - Version 14\n";

const char *const HELP_START =
    "usage: run [options] SOURCE [-wav=FILE.wav]\n"
    "       run [options] FILE.run [-wav=FILE.wav]\n"
    "       run [options] GAME.png [-wav=FILE.wav]\n"
    "Compiles SOURCE, an application of the console language, into NAME.run and NAME.lis next\n"
    "to it (hello.txt gives hello.run and hello.lis), and runs it in the console window; a\n"
    "FILE.run is loaded and run as it is, and so is the application that a cartridge GAME.png\n"
    "carries (written by --export-cart). Esc ends the program. Errors are reported on stderr\n"
    "as SOURCE:LINE:COLUMN: with the source line; the listing opens in the desktop's viewer\n"
    "only with --open-listing. SOURCE may be UTF-8 (characters beyond ISO 8859-1 are refused)\n"
    "or 8-bit ISO 8859-1 text.\n"
    "\n";
const char *const HELP_END =
    "\n"
    "Exit status: 0 when the application ended by itself (or at --frames / --seconds), 1 on a\n"
    "wrong command line, a compile error, a file that cannot be loaded, a recording that\n"
    "cannot be written or Esc, 2 after a run-time error (however the run ends).\n"
    "\n"
    "Window keys: Alt+Enter fullscreen on and off; F12 saves the picture as SOURCE-DATE-TIME.png\n"
    "next to the source (its path goes to standard output); F9 starts and stops recording an\n"
    "animated GIF, SOURCE-DATE-TIME.gif, likewise. The application never sees these keys.\n";

// --help's columns: the option, its text from HELP_COLUMN on, lines up to HELP_WIDTH.
constexpr size_t HELP_COLUMN = 25, HELP_WIDTH = 92;

// The form the user types: "--fast", "--frames=N", "-wav=FILE.wav".
std::string spelled(const OPTION &o) {
    std::string s = o.name;
    if (o.argument) {
        s += '=';
        s += o.argument;
    }
    return s;
}

// One option of --help: its spelling, then its text broken into lines at spaces.
void help_entry(std::string *out, const OPTION &o) {
    std::string line = "  " + spelled(o);
    // The spelling needs at least one space after it within the 25 columns.
    // "--export-cart=GAME.png" with its indent is 24 long and just fits; "--export-html=FILE.html"
    // is 25 and gets a line to itself, with the text starting on the next.
    if (line.size() + 1 > HELP_COLUMN) {
        *out += line + "\n";
        line.clear();
    }
    line.resize(HELP_COLUMN, ' ');
    // A line no longer than this holds no word yet, only the spelling or the padding.
    size_t first = line.size();
    for (const char *word = o.help; *word;) {
        const char *space = strchr(word, ' ');
        size_t length = space ? (size_t)(space - word) : strlen(word);
        // The 1 is the space before the word, and a line of exactly 92 is still allowed. Without
        // the first test a word too long for any line would put out a blank line before it.
        if (line.size() > first && line.size() + 1 + length > HELP_WIDTH) {
            *out += line + "\n";
            line.assign(HELP_COLUMN, ' ');
        }
        if (line.size() > first) line += ' ';
        line.append(word, length);
        // Stops on the space or the final null; the spaces are skipped next, so the loop never
        // meets an empty word between two of them.
        word += length;
        while (*word == ' ') word++;
    }
    *out += line + "\n";
}

// Text for roff: a backslash and a minus escaped, a line never starting with a control
// character.
std::string roff(const std::string &text) {
    std::string out;
    // One pass over the characters, so the backslashes added here are not escaped again.
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Done after the loop, which would have escaped this backslash too. Only the first character
    // is looked at, so the text must be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Only a letter a to z is raised: a text that starts with an option's name, such as "--bot-stdio
// with ...", keeps its start.
std::string sentence(const char *help) {
    std::string s = help;
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 'a' + 'A');
    return s + ".";
}

// The order of the lines matters: .TP takes the line after it as the tag and what follows as the
// indented text.
void man_entry(std::string *out, const OPTION &o) {
    *out += ".TP\n";
    // .BI sets its arguments in bold and italic by turns and joins them without a space, so
    // "\-\-frames= N" shows as --frames=N. The argument's name must therefore hold no space.
    if (o.argument)
        *out += ".BI " + roff(std::string(o.name) + "=") + " " + roff(o.argument) + "\n";
    else
        *out += ".B " + roff(o.name) + "\n";
    *out += roff(sentence(o.help)) + "\n";
}

// A Markdown table cell: a bar escaped, also inside backquotes.
std::string cell(const std::string &text) {
    std::string out;
    for (char c : text) {
        // An unescaped bar would end the cell early: "--scale=N|auto" becomes "--scale=N\|auto".
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

void readme_entry(std::string *out, const OPTION &o) {
    *out += "| `" + cell(spelled(o)) + "` | " + cell(o.help) + " |\n";
}

} // namespace

// Gives 1 when the program has to end with *status, and 0 to go on, with *status left alone.
// Arguments that do not start with "--" move down in argv in their order, and *argc shrinks to
// match. A file whose name starts with "--" has to be given as ./--name.
int take_options(int *argc, char **argv, int *status) {
    int kept = 1;
    const char *bad = nullptr;
    for (int i = 1; i < *argc; i++) {
        const char *a = argv[i];
        if (strncmp(a, "--", 2) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        // The name must match up to its end: "--debugger" starts with "--debug" but goes on with a
        // 'g', so it is no option. For "--frames=60" n is 8, a[8] is '=' and the value starts at a
        // + 9. A flag given a value, or a missing "=VALUE", finds no row.
        const OPTION *found = nullptr;
        const char *value = nullptr;
        for (int k = 0; k < OPTION_COUNT && !found; k++) {
            const OPTION &o = OPTION_TABLE[k];
            size_t n = strlen(o.name);
            if (strncmp(a, o.name, n) != 0) continue;
            if (!o.argument && a[n] == 0) found = &o;
            if (o.argument && a[n] == '=') found = &o, value = a + n + 1;
        }
        // The first bad argument is the one reported; the loop still goes on to the end. An option
        // given twice is taken twice, and the later value stays.
        if ((!found || found->take(value) != 0) && !bad) bad = a;
    }
    // kept is at most the old *argc, so this writes no further than the null that ended argv
    // before.
    argv[kept] = nullptr;
    *argc = kept;
    // Comes before --help and --version: with "--help --frames=0" the error is shown and not the
    // help.
    if (bad) {
        fprintf(stderr, "run: bad option %s; %s", bad, usage_line().c_str());
        *status = -1;
        return 1;
    }
    if (options.help || options.version) {
        // The string help_text() returns lives until the end of this whole expression, so its
        // c_str() is still good while fputs reads it.
        fputs(options.help ? help_text().c_str() : VERSION, stdout);
        *status = 0;
        return 1;
    }
    return 0;
}

// One line however many options there are, closed by a newline, which the bad-option message
// relies on to end its own line.
std::string usage_line() {
    std::string line = "usage: run";
    for (int k = 0; k < OPTION_COUNT; k++) line += " [" + spelled(OPTION_TABLE[k]) + "]";
    return line + " SOURCE|FILE.run|GAME.png [" + spelled(WAV_OPTION) + "]\n";
}

std::string help_text() {
    std::string out = HELP_START;
    help_entry(&out, WAV_OPTION);
    for (int k = 0; k < OPTION_COUNT; k++) help_entry(&out, OPTION_TABLE[k]);
    return out + HELP_END;
}

// Like the other generated texts it ends in a newline; replace_region needs that, or the end
// marker would no longer start a line and the next run would not find it.
std::string man_options() {
    std::string out;
    man_entry(&out, WAV_OPTION);
    for (int k = 0; k < OPTION_COUNT; k++) man_entry(&out, OPTION_TABLE[k]);
    return out;
}

std::string readme_options() {
    std::string out = "| option | effect |\n|---|---|\n";
    readme_entry(&out, WAV_OPTION);
    for (int k = 0; k < OPTION_COUNT; k++) readme_entry(&out, OPTION_TABLE[k]);
    return out;
}

// Three shell assignments in single quotes. Only option names go in, never help texts, whose
// apostrophes would close the quotes.
std::string completion_options() {
    // Cuts "-wav=FILE.wav" after the name and one more character, which leaves "-wav=".
    std::string all = spelled(WAV_OPTION).substr(0, strlen(WAV_OPTION.name) + 1);
    std::string files = WAV_OPTION.name, folders;
    for (int k = 0; k < OPTION_COUNT; k++) {
        const OPTION &o = OPTION_TABLE[k];
        // The "=" marks an option that takes a value. The lists of files and folders below hold
        // the bare names.
        all += std::string(" ") + o.name + (o.argument ? "=" : "");
        if (o.completion == COMPLETE_FILE) files += std::string(" ") + o.name;
        if (o.completion == COMPLETE_FOLDER) {
            // folders starts empty and needs a space only between names; the other two lists start
            // with -wav, so there a space goes before each name.
            if (!folders.empty()) folders += ' ';
            folders += o.name;
        }
    }
    return "_console_run_options='" + all + "'\n_console_run_files='" + files +
           "'\n_console_run_folders='" + folders + "'\n";
}

// Replaces the lines between two marker lines and keeps the markers, so that it can be done again.
// Gives -1 and leaves the text as it was when a marker is missing. A marker counts only at the
// start of a line, and only its beginning has to match.
int replace_region(std::string *text, const char *begin, const char *end,
                   const std::string &content) {
    size_t b = text->find(begin);
    while (b != std::string::npos && b > 0 && (*text)[b - 1] != '\n') b = text->find(begin, b + 1);
    if (b == std::string::npos) return -1;
    // The rest of the begin line stays, whatever it says after the marker. In "A\n# BEGIN\nold\n#
    // END\n" b is 2, start becomes 10 and e 14, so just "old\n" is replaced.
    size_t start = text->find('\n', b);
    if (start == std::string::npos) return -1;
    start++;
    // Searched from start on, so an end marker above the begin line is passed over. start is at
    // least 1 here, which keeps the look at the character before e inside the text.
    size_t e = text->find(end, start);
    while (e != std::string::npos && (*text)[e - 1] != '\n') e = text->find(end, e + 1);
    if (e == std::string::npos) return -1;
    text->replace(start, e - start, content);
    return 0;
}

// The markers must stand in the files exactly so, each at the start of its line. They are comments
// in the language of their file, so they do not show in the rendered page or disturb the shell.
const GENERATED_FILE GENERATED_FILES[] = {
    {"desktop/man/run.1", ".\\\" BEGIN OPTIONS", ".\\\" END OPTIONS", man_options},
    {"README.md", "<!-- BEGIN OPTIONS", "<!-- END OPTIONS", readme_options},
    {"desktop/completion/console.bash", "# BEGIN run's options", "# END run's options",
     completion_options},
};
const int GENERATED_FILE_COUNT = sizeof GENERATED_FILES / sizeof GENERATED_FILES[0];
