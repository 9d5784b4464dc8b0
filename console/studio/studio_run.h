// The studio as the runner starts it (`run --edit SOURCE`): opened on the runner's thread, then
// run on the VM thread as the machine's run driver in place of an application; when its frame
// loop ends it leaves a request (run the application, or quit) for the runner.
#pragma once
#include "console/studio/studio.h"

#include <cstdint>
#include <string>

// Reads the source and makes the studio's work folder: 0, or -1 with the reason.
int studio_open(const char *source_path, std::string *why);
// Removes the work folder and what was compiled in it.
void studio_close();
// The run driver (VM thread): the studio's frames until a request or the stop request.
int studio_drive(uint64_t limit);
// After the studio's machine ended: what it asks for, and the .run file to run.
STUDIO_REQUEST studio_take_request(std::string *run_path);
// Esc in the studio: true when it may end, false when it only warned of an unsaved edit.
bool studio_may_quit();

// The compiler as the studio uses it (studio_compile.cpp): the size of the .run file the
// compiler writes for a source (-1 and why on a compile error), and a compile that writes it.
long studio_run_size(const char *source_path, std::string *why);
int studio_compile(const char *source_path, std::string *run_path, std::string *why);
