// Reading a file whole into memory (the .run files of an export, a cartridge's label).
#pragma once
#include <string>

// Appends the bytes of the file at path to *bytes: true, or false with errno set.
bool read_whole_file(const char *path, std::string *bytes);
