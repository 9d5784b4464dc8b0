// Scratch folders of the tests: a fresh folder under /tmp per test, removed with everything in
// it afterwards, also where a test took write permission away from a folder inside it.
#pragma once
#include "tests/support/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Makes /tmp/<prefix>-XXXXXX; its path, or empty when it could not be made.
inline std::string make_scratch_folder(const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return "";
    return name.data();
}

// Removes dir and everything below it; true when nothing is left. Folders are first made
// writable and searchable again, or their entries could not be removed.
inline bool remove_folder(const std::string &dir) {
    if (dir.empty()) return true;
    // A second pass enters the folders that the first could only make readable.
    for (int pass = 0; pass < 2; pass++)
        nftw(
            dir.c_str(),
            [](const char *path, const struct stat *s, int kind, struct FTW *) {
                if (kind == FTW_D || kind == FTW_DNR) chmod(path, (s->st_mode & 07777) | S_IRWXU);
                return 0;
            },
            16, FTW_PHYS);
    nftw(
        dir.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return !file_exists(dir, false);
}

// The names in a folder, hidden ones too, sorted: what a test expects to be left there.
inline std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch folder that lives as long as the record.
struct SCRATCH {
    std::string dir;
    explicit SCRATCH(const std::string &prefix = "test") : dir(make_scratch_folder(prefix)) {}
    ~SCRATCH() { remove_folder(dir); }
    SCRATCH(const SCRATCH &) = delete;
    SCRATCH &operator=(const SCRATCH &) = delete;

    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Writes a file of the folder and gives its path.
    std::string file(const std::string &name, const std::string &bytes) const {
        write_file(path(name), bytes);
        return path(name);
    }
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) const {
        write_bytes(path(name), bytes);
        return path(name);
    }
};

// The example sources (NAME.txt) in the folder examples, sorted.
inline std::vector<std::string> example_names(const std::string &examples) {
    std::vector<std::string> names;
    for (const std::string &n : folder_entries(examples))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) names.push_back(n);
    return names;
}

// The bytes of the one file in dir (a saved-memory folder, whose file is named by a key with a
// hash); empty when dir holds no file or more than one.
inline std::string only_file_in(const std::string &dir) {
    std::vector<std::string> names = folder_entries(dir);
    return names.size() == 1 ? read_file(dir + "/" + names[0]) : "";
}
