// Reading a file whole into memory, in 64 KB reads.
#include "console/lib/whole_file.h"

#include <cerrno>
#include <cstdio>

bool read_whole_file(const char *path, std::string *bytes) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    int error = ferror(f) ? errno : 0;
    fclose(f);
    if (error) errno = error;
    return error == 0;
}
