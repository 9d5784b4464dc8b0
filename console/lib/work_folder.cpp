// Removing a work folder: its files, then itself.
#include "console/lib/work_folder.h"

#include <cstring>
#include <dirent.h>
#include <unistd.h>

void remove_work_folder(const std::string &folder) {
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *entry = readdir(d))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(d);
    }
    // rmdir takes only an empty folder, so it comes last; an entry that could not be unlinked
    // leaves the folder in place.
    rmdir(folder.c_str());
}
