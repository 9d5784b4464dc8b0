// The studio's inner parts, shared by its editors: the one record of the open source, the table
// of editor kinds, the input of a frame and the drawing helpers. The studio runs on the VM
// thread in place of an application (a run driver): it draws on the video plane with the
// runtime's own drawing and text, hands its frames over as an application's sync does, and
// reads the input snapshot each hand-over takes, so the window, headless runs, --input scripts
// and --screenshot work for it as for any application.
#pragma once
#include "console/studio/source_text.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

constexpr int STUDIO_WIDTH = 640, STUDIO_HEIGHT = 480;
// The screen's parts (pixels): the declaration list on the left, the editor's area, the
// message and help lines at the bottom.
constexpr int LIST_WIDTH = 128;
constexpr int AREA_X = 136, AREA_Y = 16, AREA_WIDTH = 504, AREA_HEIGHT = 440;
constexpr int MESSAGE_ROW = 57, HELP_ROW = 59;

// Studio colours (console palette indexes).
enum STUDIO_COLOUR {
    COLOUR_BACKGROUND = 2,
    COLOUR_PANEL = 4,
    COLOUR_TEXT = 15,
    COLOUR_DIM = 9,
    COLOUR_SELECTED = 54,
    COLOUR_GRID = 6,
    COLOUR_WARNING = 23,
    COLOUR_ACCENT = 71,
};

// The input of one frame, from the snapshot of the hand-over.
struct STUDIO_INPUT {
    int x, y;          // the pointer in screen pixels (-32000 outside)
    bool down;         // a button is held
    bool pressed;      // it went down since the frame before
    bool released;     // it went up since the frame before
    const uint8_t *held, *hit; // key codes 0..255 (keys.h): held now, went down this frame
    std::string typed;         // characters typed this frame
    bool control, shift;
};

struct STUDIO;

// One kind of editor: a row of the table. The studio opens an editor for a declaration its
// kind claims, and calls it every frame to draw and to take the input; save_text gives the
// declaration's new text when it was changed.
struct EDITOR_KIND {
    const char *name;                                  // "image", "map"
    bool (*claims)(const DECLARATION &d);              // the declarations it edits
    void (*open)(STUDIO &s, DECLARATION &d);           // d becomes the one edited
    void (*input)(STUDIO &s, const STUDIO_INPUT &in);  // one frame of input
    void (*draw)(STUDIO &s);                           // its area, every frame
    std::string (*save_text)(STUDIO &s, const DECLARATION &d); // the text written on save
    std::string (*new_declaration)(STUDIO &s, const std::string &name); // text of a new one
    const char *help; // its shortcuts, for the help line
    char letter = 0;  // its mark in the declaration list, when not its name's first letter
};
extern const EDITOR_KIND *const EDITOR_KINDS[];
extern const int EDITOR_KIND_COUNT;

// What the studio asks the runner for when its frame loop ends.
enum STUDIO_REQUEST { STUDIO_NOTHING, STUDIO_RUN, STUDIO_QUIT };

// The open source and the studio's screen state (VM thread while the studio runs; the runner
// reads request and run_path only after the studio's machine ended).
struct STUDIO {
    std::string path;       // the source file
    std::string text;       // the source as last read or written
    std::string disk_text;  // what the file held when last read or written
    std::vector<DECLARATION> declarations;
    int selected = -1;        // the edited declaration, -1 none
    const EDITOR_KIND *kind = nullptr;
    bool dirty = false;       // the edited declaration differs from text
    bool quit_warned = false; // Esc was pressed once over the unsaved edit
    std::string message;      // the message line
    int message_colour = COLOUR_TEXT;
    bool asking_reload = false; // the source changed on disk: R reload, K keep
    long budget = -1;           // bytes of the .run the compiler would write; -1 unknown
    std::string budget_error;   // why there is no figure (a compile error)
    std::string work_folder;    // a folder of the studio's own for compiles
    std::vector<uint8_t> colour_table; // how 4- and 16-colour images are shown
    STUDIO_REQUEST request = STUDIO_NOTHING;
    std::string run_path;       // the compiled application to run
    bool start_screen = false; // no source yet: the start screen
    uint64_t frame = 0;
};
extern STUDIO studio;

// What the runner's thread and the studio's (the VM thread) share while the studio runs.
struct STUDIO_SHARED {
    std::atomic<bool> unsaved{false}; // an edit is unsaved and Esc has not warned of it yet
    std::atomic<int> escapes{0};      // Esc presses the runner held back
};
extern STUDIO_SHARED studio_shared;

// Opens the source at path in the studio (the start screen's choice): 0, or -1 with why.
int studio_load_source(STUDIO &s, const std::string &path, std::string *why);
// Compiles the source as it stands in the studio and asks the runner to run it.
void studio_run_source(STUDIO &s);
// The start screen (start_screen.cpp): examples, recent sources, a new source.
void start_screen_frame(STUDIO &s, const STUDIO_INPUT &in);
// Puts path first in the list of recent sources.
void note_recent_source(const std::string &path);

// True when the frame hands its input to the open editor (no question or name is asked).
bool editor_takes_keys(const STUDIO &s);
// The declaration being edited (after a check of selected).
DECLARATION &edited(STUDIO &s);
// The edit changed the declaration: it is written at the next save and the budget follows.
void declaration_changed(STUDIO &s);
void show_message(STUDIO &s, const std::string &text, int colour = COLOUR_TEXT);

// ---- drawing helpers (the runtime's plane, 8 x 8 text cells) ----

void ui_text(int column, int row, const std::string &text, int ink, int paper);
void ui_box(int x, int y, int w, int h, int colour);
void ui_frame(int x, int y, int w, int h, int colour);
// A button of text at a cell position: true when it was clicked this frame.
bool ui_button(const STUDIO_INPUT &in, int column, int row, const std::string &label, bool on);
bool inside(const STUDIO_INPUT &in, int x, int y, int w, int h);
// The colour a pixel value of an image of that many colours is shown in.
int preview_colour(int colours, int value);
