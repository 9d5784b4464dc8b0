// The runner's side of cartridges (application thread): a cartridge's application as a .run
// file for the load, and run --export-cart, which takes the label in a run of its own.
#pragma once
#include "console/run/cartridge.h"

// The cartridge GAME.png's application as GAME.run in a temporary folder of its own, named in
// *run_path: 0, or -1 after the reason went to stderr.
int cartridge_file(const char *path, std::string *run_path);
// The cartridge that cartridge_file read, or null.
const CARTRIDGE *cartridge_in_use();
// Removes the temporary .run file and its folder once nothing needs the file any more (the
// machine has the application, the disassembly or the page is written).
void forget_cartridge_file();

// run --disassemble GAME.png: the carried source, compiled beside the cartridge's .run in its
// folder, gives the listing for the source lines when it compiles to the very same bytes; the
// .run to disassemble (that compiled one, or the cartridge's own).
std::string cartridge_listed_run();

// run --edit GAME.png: the source the cartridge carries, written beside it under the source's
// own name (kept as it is when that file already holds the same bytes), its path in
// *source_path: 0, or -1 after the reason went to stderr (no source carried, or a different
// file of that name is there: nothing is overwritten).
int cartridge_source_to_edit(const char *path, std::string *source_path);

// run --export-cart: the application of argument (run_path its .run file: just compiled, given
// as it is, or a cartridge's) with its source and title, in a PNG of its screen at
// options.label_frame, as a headless fast run of the program self shows it. 0, or -1 after
// the reason went to stderr.
int export_cartridge(const char *self, const char *argument, const char *run_path);
