// The process entry of every program: the entry's steps (process_entry.cpp) on the main
// thread, then the end of the process with their status.
#include "console/win/layer.h"
#include "console/win/process.h"

int main(int argc, char **argv) {
    win_frame_end(process_entry(argc, argv));
}
