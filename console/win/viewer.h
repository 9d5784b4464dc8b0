// Shows a text file the program wrote (a listing, a conversion) to the user.
#pragma once

// Starts the desktop's viewer on path, detached, when windows can be shown; failures ignored.
void show_text_file(const char *path);

// The viewer for a text the user must read (a listing with an error, a conversion): opened
// only once set_text_viewer_forced(1) was called (--open-listing, --open: the desktop entry
// asks); never otherwise, whatever stderr is, and never after set_text_viewer_forced(-1)
// (live reload, where every save would open one).
void show_text_file_to_user(const char *path);
void set_text_viewer_forced(int forced);
