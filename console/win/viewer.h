// Shows a text file the program wrote (a listing, a conversion) to the user.
#pragma once

// Starts the desktop's viewer on path, detached, when windows can be shown; failures ignored.
void show_text_file(const char *path);
