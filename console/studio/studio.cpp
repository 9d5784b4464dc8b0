// The studio's frame loop and everything around the editors (VM thread, as a run driver): the
// declaration list, the size budget, saving into the source, a source changed on disk, new
// declarations and running the application. The editors themselves are rows of EDITOR_KINDS.
#include "console/studio/studio.h"
#include "console/studio/studio_run.h"
#include "console/studio/editors.h"

#include "console/lib/allocation.h"
#include "console/lib/file_replacement.h"
#include "console/lib/work_folder.h"
#include "console/run/compiler/appfile.h"
#include "console/run/compiler/compiler.h"
#include "console/run/runtime/drawing.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/text.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

STUDIO studio;
STUDIO_SHARED studio_shared;

namespace {

bool read_whole_file(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    text->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The source as it would be saved now: the edited declaration's new text in place.
std::string current_text(const STUDIO &s) {
    if (!s.dirty || s.selected < 0) return s.text;
    const DECLARATION &d = s.declarations[size_t(s.selected)];
    return replace_range(s.text, d.start, d.end, s.kind->save_text(studio, d));
}

const EDITOR_KIND *kind_of(const DECLARATION &d) {
    for (int k = 0; k < EDITOR_KIND_COUNT; k++)
        if (EDITOR_KINDS[k]->claims(d)) return EDITOR_KINDS[k];
    return nullptr;
}

// Compiles text as the source would be compiled (same file name, in the work folder): 0 and
// the path of the source written there, or -1.
int write_work_source(const STUDIO &s, const std::string &text, std::string *path) {
    *path = s.work_folder + "/" + base_name(s.path);
    FILE *f = fopen(path->c_str(), "wb");
    if (!f) return -1;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok ? 0 : -1;
}

// The budget: the size of the .run file the compiler writes for the source as it stands.
void measure_budget(STUDIO &s) {
    std::string path;
    s.budget = -1;
    s.budget_error.clear();
    if (write_work_source(s, current_text(s), &path) != 0) {
        s.budget_error = "cannot write the work folder";
        return;
    }
    long size = studio_run_size(path.c_str(), &s.budget_error);
    if (size >= 0) s.budget = size;
}

void open_declaration(STUDIO &s, int index) {
    s.selected = -1;
    s.kind = nullptr;
    s.dirty = false;
    if (index < 0 || index >= int(s.declarations.size())) return;
    const EDITOR_KIND *kind = kind_of(s.declarations[size_t(index)]);
    if (!kind) return;
    s.selected = index;
    s.kind = kind;
    kind->open(s, s.declarations[size_t(index)]);
}

// Takes text as the source: its declarations found again, the one of the same name reopened.
void take_text(STUDIO &s, const std::string &text, const std::string &reopen) {
    s.text = text;
    s.declarations = find_declarations(text);
    s.colour_table.clear();
    for (const DECLARATION &d : s.declarations)
        if (d.kind == DECLARATION_DATA && d.bytes.size() == 14 && s.colour_table.empty())
            s.colour_table = d.bytes;
    int index = -1;
    for (size_t i = 0; i < s.declarations.size(); i++)
        if (s.declarations[i].name == reopen && kind_of(s.declarations[i])) index = int(i);
    if (index < 0)
        for (size_t i = 0; i < s.declarations.size() && index < 0; i++)
            if (kind_of(s.declarations[i])) index = int(i);
    open_declaration(s, index);
    measure_budget(s);
}

std::string selected_name(const STUDIO &s) {
    return s.selected >= 0 ? s.declarations[size_t(s.selected)].name : std::string();
}

// Writes text over the source through a replacement of the whole file: 0, or -1 (message set).
int write_source(STUDIO &s, const std::string &text) {
    struct stat status;
    int mode = stat(s.path.c_str(), &status) == 0 ? int(status.st_mode & 07777) : 0644;
    FILE_REPLACEMENT replacement;
    if (begin_replacement(&replacement, s.path.c_str(), mode) != 0 ||
        write_replacement(&replacement, text.data(), text.size()) != 0 ||
        finish_replacement(&replacement) != 0) {
        if (replacement.file >= 0) abandon_replacement(&replacement);
        show_message(s, "cannot save " + base_name(s.path) + ": " + strerror(errno),
                     COLOUR_WARNING);
        return -1;
    }
    // Replaced files get the umask's mode; the source keeps its own.
    chmod(s.path.c_str(), mode_t(mode));
    return 0;
}

// Saves, unless the file changed on disk since it was read: then asks first.
void save(STUDIO &s, bool over_changes) {
    std::string on_disk;
    bool readable = read_whole_file(s.path, &on_disk);
    if (!over_changes && readable && on_disk != s.disk_text) {
        s.asking_reload = true;
        show_message(s, base_name(s.path) + " changed on disk: R reloads it (your edit is lost), "
                     "K keeps yours and saves over it", COLOUR_WARNING);
        return;
    }
    std::string text = current_text(s);
    if (write_source(s, text) != 0) return;
    std::string name = selected_name(s);
    s.disk_text = text;
    take_text(s, text, name);
    show_message(s, "saved " + base_name(s.path) + (name.empty() ? "" : " (" + name + ")"));
}

void reload(STUDIO &s) {
    std::string on_disk;
    if (!read_whole_file(s.path, &on_disk)) {
        show_message(s, "cannot read " + base_name(s.path), COLOUR_WARNING);
        return;
    }
    s.disk_text = on_disk;
    take_text(s, on_disk, selected_name(s));
    show_message(s, "reloaded " + base_name(s.path));
}

// A new declaration's place: after the last declaration, else before the first routine.
size_t new_declaration_place(const STUDIO &s) {
    if (!s.declarations.empty()) return s.declarations.back().end;
    for (const char *word : {"\nproc ", "\nfunc "}) {
        size_t at = s.text.find(word);
        if (at != std::string::npos) return at;
    }
    return s.text.size();
}

// Naming a new declaration: the kind and the name typed so far.
struct NAMING {
    const EDITOR_KIND *kind = nullptr;
    std::string name;
};
NAMING naming;

bool name_taken(const STUDIO &s, const std::string &name) {
    for (const DECLARATION &d : s.declarations)
        if (d.name == name) return true;
    return false;
}

void add_declaration(STUDIO &s) {
    std::string text = current_text(s);
    s.text = text; // the edit so far is kept in the text (still unsaved)
    size_t at = new_declaration_place(s);
    std::string added = naming.kind->new_declaration(s, naming.name);
    added.insert(0, 1, '\n');
    added += '\n';
    if (at == 0 || s.text[at - 1] != '\n') added.insert(0, 1, '\n');
    take_text(s, s.text.substr(0, at) + added + s.text.substr(at), naming.name);
    s.dirty = true; // the new text is not on disk yet
    declaration_changed(s);
    show_message(s, "new " + std::string(naming.kind->name) + " " + naming.name +
                        ": Ctrl+S saves it into the source");
}

} // namespace

void studio_run_source(STUDIO &s) {
    std::string path;
    if (write_work_source(s, current_text(s), &path) != 0) {
        show_message(s, "cannot write the work folder", COLOUR_WARNING);
        return;
    }
    std::string why;
    if (studio_compile(path.c_str(), &s.run_path, &why) != 0) {
        show_message(s, why, COLOUR_WARNING);
        return;
    }
    s.request = STUDIO_RUN;
}

namespace {

std::string with_thousands(long v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void draw_header(const STUDIO &s) {
    ui_box(0, 0, STUDIO_WIDTH, 16, COLOUR_PANEL);
    ui_text(0, 0, " Studio  " + base_name(s.path) + (s.dirty ? " *" : ""), COLOUR_TEXT,
            COLOUR_PANEL);
    std::string budget;
    int colour = COLOUR_TEXT;
    if (s.budget >= 0) {
        budget = with_thousands(s.budget) + " of 32,768 bytes (" +
                 std::to_string(s.budget * 100 / 32768) + "%)";
        if (s.budget > 32768) colour = COLOUR_WARNING;
    } else {
        budget = "size unknown: " + s.budget_error;
        colour = COLOUR_WARNING;
    }
    budget = budget.substr(0, 50);
    ui_text(80 - int(budget.size()) - 1, 0, budget, colour, COLOUR_PANEL);
    // The largest declarations, as their blocks take the data zone.
    std::vector<const DECLARATION *> by_size;
    for (const DECLARATION &d : s.declarations) by_size.push_back(&d);
    std::sort(by_size.begin(), by_size.end(), [](const DECLARATION *a, const DECLARATION *b) {
        return declaration_block_size(*a) > declaration_block_size(*b);
    });
    std::string largest = " largest:";
    for (size_t i = 0; i < by_size.size() && i < 4; i++)
        largest += " " + by_size[i]->name + " " + std::to_string(declaration_block_size(*by_size[i]));
    if (by_size.empty()) largest = " no images or data yet";
    ui_text(0, 1, largest.substr(0, 79), COLOUR_DIM, COLOUR_PANEL);
}

// The declaration list: a line each, the edited one marked; the buttons for new ones.
void list_input_and_draw(STUDIO &s, const STUDIO_INPUT &in) {
    ui_box(0, 16, LIST_WIDTH, AREA_HEIGHT, COLOUR_PANEL);
    int row = 3;
    for (size_t i = 0; i < s.declarations.size() && row < 50; i++) {
        const DECLARATION &d = s.declarations[i];
        const EDITOR_KIND *kind = kind_of(d);
        if (!kind) continue;
        // Images and maps with their size, other blocks with their bytes; the kind's initial.
        std::string size = d.kind == DECLARATION_IMAGE
                               ? std::to_string(d.width) + "x" + std::to_string(d.height)
                           : d.is_map ? std::to_string(d.bytes[0]) + "x" + std::to_string(d.bytes[1])
                                      : std::to_string(d.bytes.size());
        char letter = kind->letter ? kind->letter : char(std::toupper(kind->name[0]));
        std::string label = std::string(1, letter) + " " + d.name;
        label = label.substr(0, 15 - std::min<size_t>(size.size() + 1, 8));
        label += std::string(15 - label.size() - size.size(), ' ') + size;
        if (ui_button(in, 0, row, label, int(i) == s.selected) && int(i) != s.selected) {
            if (s.dirty) {
                show_message(s, "save first (Ctrl+S) or undo the edit", COLOUR_WARNING);
            } else {
                open_declaration(s, int(i));
            }
        }
        row++;
    }
    row++;
    for (int k = 0; k < EDITOR_KIND_COUNT; k++) {
        if (ui_button(in, 0, row++, std::string("+ new ") + EDITOR_KINDS[k]->name, false)) {
            naming.kind = EDITOR_KINDS[k];
            naming.name.clear();
        }
    }
    ui_button(in, 0, row + 1, "F5 run", false);
}

void draw_bottom(const STUDIO &s) {
    ui_box(0, 456, STUDIO_WIDTH, 24, COLOUR_PANEL);
    ui_text(0, MESSAGE_ROW, (" " + s.message).substr(0, 80), s.message_colour, COLOUR_PANEL);
    std::string help = s.kind ? s.kind->help : "pick an image or a map on the left";
    ui_text(0, HELP_ROW - 1,
            " Ctrl+S save  F5 run, Esc back  Ctrl+Z undo  Ctrl+Y redo  Esc quits the studio",
            COLOUR_DIM, COLOUR_PANEL);
    ui_text(0, HELP_ROW, (" " + help).substr(0, 80), COLOUR_DIM, COLOUR_PANEL);
}

// Typing a new declaration's name: letters, digits and _, Enter makes it, Backspace, Tab
// cancels.
void naming_input(STUDIO &s, const STUDIO_INPUT &in) {
    for (char c : in.typed) {
        if (c == '\r' || c == '\n') {
            if (naming.name.empty() || !std::isalpha((unsigned char)naming.name[0])) {
                show_message(s, "a name starts with a letter", COLOUR_WARNING);
            } else if (name_taken(s, naming.name)) {
                show_message(s, naming.name + " is declared already", COLOUR_WARNING);
            } else {
                add_declaration(s);
                naming.kind = nullptr;
                return;
            }
        } else if (c == 8) {
            if (!naming.name.empty()) naming.name.pop_back();
        } else if (c == '\t') {
            naming.kind = nullptr;
            return;
        } else if ((std::isalnum((unsigned char)c) || c == '_') && naming.name.size() < 24) {
            naming.name += c;
        }
    }
    ui_box(AREA_X + 40, 200, 360, 48, COLOUR_PANEL);
    ui_frame(AREA_X + 40, 200, 360, 48, COLOUR_TEXT);
    ui_text((AREA_X + 48) / 8, 27, std::string("name of the new ") + naming.kind->name + ":",
            COLOUR_TEXT, COLOUR_PANEL);
    ui_text((AREA_X + 48) / 8, 29, naming.name + "_", COLOUR_ACCENT, COLOUR_PANEL);
}

void frame_input_and_draw(STUDIO &s, const STUDIO_INPUT &in) {
    ui_box(0, 0, STUDIO_WIDTH, STUDIO_HEIGHT, COLOUR_BACKGROUND);
    if (s.start_screen) {
        start_screen_frame(s, in);
        plane_rows_touched(0, STUDIO_HEIGHT - 1);
        return;
    }
    if (s.asking_reload) {
        if (in.hit['R']) {
            s.asking_reload = false;
            reload(s);
        } else if (in.hit['K']) {
            s.asking_reload = false;
            save(s, true);
        }
    } else if (!naming.kind) {
        if (in.control && in.hit['S']) save(s, false);
        if (in.hit[145]) studio_run_source(s); // F5
    }
    if (s.kind) {
        if (editor_takes_keys(s)) s.kind->input(s, in);
        s.kind->draw(s);
    }
    draw_header(s);
    list_input_and_draw(s, in);
    draw_bottom(s);
    if (naming.kind) naming_input(s, in);
    plane_rows_touched(0, STUDIO_HEIGHT - 1);
}

// The frame's input from the snapshot the last hand-over took.
STUDIO_INPUT take_input() {
    static bool was_down = false;
    STUDIO_INPUT in = {};
    KEY_SNAPSHOT *keys = key_snapshot();
    int32_t x, y, down, pressed;
    mouse_snapshot(&x, &y, &down, &pressed);
    in.x = x;
    in.y = y;
    in.down = down || pressed;
    in.pressed = (pressed || down) && !was_down;
    in.released = !down && was_down;
    was_down = down;
    in.held = keys->held;
    in.hit = keys->hit;
    for (int c; (c = snapshot_next_typed(keys)) >= 0;) in.typed += char(c);
    in.control = keys->held[133];
    in.shift = keys->held[132];
    return in;
}

} // namespace

bool editor_takes_keys(const STUDIO &s) {
    return s.kind && !s.start_screen && !naming.kind && !s.asking_reload;
}

DECLARATION &edited(STUDIO &s) {
    return s.declarations[size_t(s.selected)];
}

void declaration_changed(STUDIO &s) {
    s.dirty = true;
    s.quit_warned = false;
    measure_budget(s);
}

void show_message(STUDIO &s, const std::string &text, int colour) {
    s.message = text;
    s.message_colour = colour;
}

void ui_text(int column, int row, const std::string &text, int ink, int paper) {
    video_ink(ink);
    video_paper(paper);
    text_at(column, row);
    text_print(reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
}

void ui_box(int x, int y, int w, int h, int colour) {
    draw_box(x, y, w, h, colour);
}

void ui_frame(int x, int y, int w, int h, int colour) {
    draw_rect(x, y, w, h, colour);
}

bool inside(const STUDIO_INPUT &in, int x, int y, int w, int h) {
    return in.x >= x && in.x < x + w && in.y >= y && in.y < y + h;
}

bool ui_button(const STUDIO_INPUT &in, int column, int row, const std::string &label, bool on) {
    int w = int(label.size()) * 8;
    bool over = inside(in, column * 8, row * 8, w, 8);
    ui_text(column, row, label, COLOUR_TEXT, on ? COLOUR_SELECTED : over ? COLOUR_GRID : COLOUR_PANEL);
    return over && in.pressed;
}

int preview_colour(int colours, int value) {
    if (colours == 256 || value == 0) return value;
    if (value == colours - 1) return COLOUR_TEXT; // the ink: white, as the console starts
    // The middle values: the source's colour table (its first data block of 14 bytes) or greys.
    if (studio.colour_table.size() == 14) return studio.colour_table[size_t(value - 1)];
    return value * 15 / (colours - 1);
}

// ---- the runner's side ----

int studio_load_source(STUDIO &s, const std::string &path, std::string *why) {
    std::string text;
    if (!read_whole_file(path, &text)) {
        *why = "cannot read " + path + ": " + strerror(errno);
        return -1;
    }
    s.path = path;
    s.text = s.disk_text = text;
    s.start_screen = false;
    s.asking_reload = false;
    s.dirty = s.quit_warned = false;
    studio_shared.unsaved.store(false);
    take_text(s, text, "");
    show_message(s, "editing " + base_name(s.path));
    note_recent_source(path);
    return 0;
}

int studio_open(const char *source_path, std::string *why) {
    STUDIO &s = studio;
    s = STUDIO();
    studio_shared.unsaved.store(false);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/console-studio-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        *why = std::string("cannot make a work folder: ") + strerror(errno);
        return -1;
    }
    s.work_folder = name.data();
    if (!source_path) {
        s.start_screen = true;
        return 0;
    }
    if (studio_load_source(s, source_path, why) != 0) {
        studio_close();
        return -1;
    }
    return 0;
}

void studio_close() {
    if (studio.work_folder.empty()) return;
    remove_work_folder(studio.work_folder); // everything in it was compiled there by the studio
    studio.work_folder.clear();
}

STUDIO_REQUEST studio_take_request(std::string *run_path) {
    STUDIO_REQUEST r = studio.request;
    studio.request = STUDIO_NOTHING;
    *run_path = studio.run_path;
    return r;
}

bool studio_may_quit() {
    // The runner's thread, while the studio runs on the VM thread: the first Esc over an unsaved
    // edit only warns (the studio shows it at its next frame), a second one quits.
    if (!studio_shared.unsaved.load()) return true;
    studio_shared.escapes.fetch_add(1);
    return false;
}

namespace {

// The wait for the next frame is where the audio device is fed between frames.
void while_waiting_for_frame() {
    sound_player_top_up(studio);
}

} // namespace

int studio_drive(uint64_t) {
    STUDIO &s = studio;
    video_screen(STUDIO_WIDTH, STUDIO_HEIGHT);
    text_font(8, 8);
    for (int sprite = 0; sprite < SPRITE_COUNT; sprite++) sprite_set_on(sprite, 0);
    s.request = STUDIO_NOTHING;
    int escapes = studio_shared.escapes.load();
    while (!stop_request.load()) {
        STUDIO_INPUT in = take_input();
        if (studio_shared.escapes.load() != escapes) {
            escapes = studio_shared.escapes.load();
            s.quit_warned = true;
            show_message(s, "unsaved edit: Ctrl+S saves it, Esc again quits without it",
                         COLOUR_WARNING);
        }
        frame_input_and_draw(s, in);
        studio_shared.unsaved.store(s.dirty && !s.quit_warned);
        if (s.request != STUDIO_NOTHING) return 1;
        hand_over_native_frame(while_waiting_for_frame);
        s.frame++;
    }
    return 0;
}
