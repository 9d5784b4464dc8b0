// A folder of a process's own for the files it makes on the way (a compiled .run, its
// listing): removed at the end with everything in it.
#pragma once
#include <string>

// Removes the files in the folder (it holds no folders) and then the folder itself.
void remove_work_folder(const std::string &folder);
