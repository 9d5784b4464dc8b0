// The picture at the end of a run (--screenshot): the last frame taken as the window showed it,
// kept before the window closes and written once the run is over.
#pragma once

// GUI thread, once the runtime is installed: notes the final screen size when the
// application's video state goes.
void install_end_picture();
// GUI thread, before the window closes while the application still runs (a limit, Esc).
void keep_picture();
// GUI thread, after the application ended: its last frame at its final screen size.
void keep_last_frame();
// Writes the kept picture to the --screenshot file when one is asked for: 0, or -1 after a
// message on stderr.
int write_end_picture();
