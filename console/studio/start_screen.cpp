// The start screen of `run` without a file (the desktop launcher): the examples, to edit or to
// run, each copied first into the user's folder ~/Console (an existing copy is kept, as the
// user's own), the recently opened sources, and a new source made from a small template there.
#include "console/studio/studio.h"
#include "console/lib/file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t RECENT_COUNT = 8;

// Serves as a format for snprintf in new_source: its single %s takes the sprite's rows, and a
// literal percent sign added here would have to be doubled.
const char *const TEMPLATE =
    "// A new application: draw the sprite in the studio (run --edit), F5 runs it.\n"
    "var x, y, b;\n"
    "\n"
    "image sprite (16 * 16, 16 colors)\n"
    "{\n"
    "%s"
    "}\n"
    "\n"
    "proc main() {\n"
    "  screen(640, 480);\n"
    "  sprite_image(0, sprite);\n"
    "  sprite_on(0, 1);\n"
    "  while (1) {\n"
    "    mouse(x, y, b);\n"
    "    sprite_pos(0, x - 8, y - 8);\n"
    "    sync();\n"
    "  }\n"
    "}\n";

std::string home() {
    const char *h = getenv("HOME");
    // An empty HOME counts as unset, since it would otherwise put the user's folder at the root.
    return h && *h ? h : "/tmp";
}

std::string user_folder() {
    return home() + "/Console";
}

std::string recent_file() {
    const char *data = getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as it would make the list depend on the folder the
    // program was started from.
    std::string base = data && data[0] == '/' ? data : home() + "/.local/share";
    return base + "/console/recent-sources";
}

// The examples: $CONSOLE_EXAMPLES, else those installed beside the program
// (PREFIX/share/doc/console/examples), else the source tree's.
std::string examples_folder() {
    const char *own = getenv("CONSOLE_EXAMPLES");
    if (own && *own) return own;
    char exe[4096];
    // readlink does not end its result with a zero byte, so one byte of the buffer is kept back
    // for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        // Cuts the program's own name off, leaving the folder it stands in.
        dir = dir.substr(0, dir.rfind('/'));
        std::string installed = dir + "/../share/doc/console/examples";
        struct stat st;
        if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    }
    return CONSOLE_EXAMPLES_DIR;
}

std::vector<std::string> example_names() {
    std::vector<std::string> names;
    if (DIR *d = opendir(examples_folder().c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The size test comes first because name.size() - 4 would wrap around for shorter
            // names; it also leaves out a file called just ".txt".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives no useful order, and the start screen needs each example to keep its row from
    // one listing to the next.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> recent_sources() {
    std::vector<std::string> list;
    FILE *f = fopen(recent_file().c_str(), "r");
    if (!f) return list;
    char line[4200];
    while (fgets(line, sizeof line, f) && list.size() < RECENT_COUNT) {
        line[strcspn(line, "\n")] = 0;
        // Sources that can no longer be read are left out, and since note_recent_source writes
        // this list back, they then vanish from the file too.
        if (line[0] == '/' && access(line, R_OK) == 0) list.push_back(line);
    }
    fclose(f);
    return list;
}

bool make_folder(const std::string &path) {
    // A folder that exists already counts as success, so callers can ask for it each time.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// The steps must run in this order: begin, write, finish. A failed write abandons the replacement
// rather than finishing it, so a partial text is not put in place.
bool write_whole(const std::string &path, const std::string &text) {
    FILE_REPLACEMENT r;
    if (begin_replacement(&r, path.c_str(), 0644) != 0) return false;
    if (write_replacement(&r, text.data(), text.size()) != 0) {
        abandon_replacement(&r);
        return false;
    }
    return finish_replacement(&r) == 0;
}

// The user's copy of an example (made when missing): its path, or "" with the message shown.
std::string user_copy(STUDIO &s, const std::string &name) {
    std::string target = user_folder() + "/" + name;
    // An existing copy is returned untouched, which keeps the user's edits when the example is
    // clicked again.
    if (access(target.c_str(), F_OK) == 0) return target;
    std::string text;
    FILE *f = fopen((examples_folder() + "/" + name).c_str(), "rb");
    if (f) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    // The tests run from left to right: the folder is made before the file is written into it, and
    // neither happens if the example could not be opened.
    if (!f || !make_folder(user_folder()) || !write_whole(target, text)) {
        show_message(s, "cannot copy " + name + " into " + user_folder(), COLOUR_WARNING);
        return "";
    }
    return target;
}

void open_source(STUDIO &s, const std::string &path, bool run) {
    std::string why;
    // An empty path means that user_copy or new_source failed and has already shown its message,
    // which must stay.
    if (path.empty()) return;
    if (studio_load_source(s, path, &why) != 0) {
        // Keeps the start screen up after a failed load, so that the reason can be read there.
        s.start_screen = true;
        show_message(s, why, COLOUR_WARNING);
        return;
    }
    if (run) studio_run_source(s);
}

std::string new_source(STUDIO &s) {
    if (!make_folder(user_folder())) {
        show_message(s, "cannot make " + user_folder(), COLOUR_WARNING);
        return "";
    }
    std::string path;
    // Takes the first free name, starting at new1.txt; if new1 and new2 exist, it stops at new3.
    for (int n = 1; n < 1000; n++) {
        path = user_folder() + "/new" + std::to_string(n) + ".txt";
        if (access(path.c_str(), F_OK) != 0) break;
    }
    std::string rows;
    // Sixteen strings of 16 characters, matching the template's 16 x 16: rows 4 to 11 have X in
    // columns 4 to 11, a centred 8 x 8 square in the highest colour.
    for (int y = 0; y < 16; y++) rows += y >= 4 && y < 12 ? "  \"    XXXXXXXX    \"\n" : "  \"                \"\n";
    char text[2048];
    snprintf(text, sizeof text, TEMPLATE, rows.c_str());
    if (!write_whole(path, text)) {
        show_message(s, "cannot write " + path, COLOUR_WARNING);
        return "";
    }
    return path;
}

} // namespace

void note_recent_source(const std::string &path) {
    // The full path makes one file count once however it was named. A path that does not resolve
    // is not noted; the returned buffer is ours to free.
    char *full = realpath(path.c_str(), nullptr);
    if (!full) return;
    std::vector<std::string> list = recent_sources();
    // Removing the path before putting it in front moves a known source to the top instead of
    // listing it twice.
    list.erase(std::remove(list.begin(), list.end(), std::string(full)), list.end());
    list.insert(list.begin(), full);
    free(full);
    // The list was read with up to 8 entries and may now hold 9, so the oldest drops off.
    if (list.size() > RECENT_COUNT) list.resize(RECENT_COUNT);
    std::string file = recent_file();
    // Its folder and the ones above it, as the first run finds none of them.
    for (size_t at = 1; (at = file.find('/', at)) != std::string::npos; at++)
        make_folder(file.substr(0, at));
    std::string text;
    for (const std::string &p : list) text += p + "\n";
    write_whole(file, text);
}

// Called once a frame: ui_button both draws a button and reports its press, so the actions are
// started in the middle of drawing.
void start_screen_frame(STUDIO &s, const STUDIO_INPUT &in) {
    static std::vector<std::string> examples, recent;
    // No frame number divided by 60 equals this value, so the first call reads the folders at
    // once.
    static uint64_t listed = UINT64_MAX;
    if (listed != s.frame / 60) { // the folders are looked at again once a second
        listed = s.frame / 60;
        examples = example_names();
        recent = recent_sources();
    }
    ui_box(0, 0, STUDIO_WIDTH, 24, COLOUR_PANEL);
    ui_text(1, 1, "Console - make a game: pick an example, a recent source or a new one",
            COLOUR_TEXT, COLOUR_PANEL);
    ui_text(2, 5, "Examples (copied to ~/Console)", COLOUR_ACCENT, COLOUR_BACKGROUND);
    int row = 7;
    for (const std::string &name : examples) {
        // Rows go 7, 9, 11 and so on, so the last one shown is 51 and at most 23 examples appear.
        if (row > 52) break;
        ui_text(2, row, name, COLOUR_TEXT, COLOUR_BACKGROUND);
        if (ui_button(in, 18, row, " edit ", false)) open_source(s, user_copy(s, name), false);
        if (ui_button(in, 25, row, " run ", false)) open_source(s, user_copy(s, name), true);
        row += 2;
    }
    ui_text(42, 5, "Recent sources", COLOUR_ACCENT, COLOUR_BACKGROUND);
    row = 7;
    for (const std::string &path : recent) {
        // A long path keeps its end, where the file name is: three dots and the last 27 characters
        // make 30.
        std::string shown = path.size() > 30 ? "..." + path.substr(path.size() - 27) : path;
        if (ui_button(in, 42, row, shown, false)) open_source(s, path, false);
        row += 2;
    }
    if (recent.empty()) ui_text(42, 7, "(none yet)", COLOUR_DIM, COLOUR_BACKGROUND);
    if (ui_button(in, 42, 50, " new source in ~/Console ", false)) open_source(s, new_source(s), false);
    ui_box(0, 456, STUDIO_WIDTH, 24, COLOUR_PANEL);
    // The message is cut at 80 characters, its leading blank included.
    ui_text(0, MESSAGE_ROW, (" " + s.message).substr(0, 80), s.message_colour, COLOUR_PANEL);
    ui_text(0, HELP_ROW, " click edit or run; Esc ends", COLOUR_DIM, COLOUR_PANEL);
}
