// run_options_doc: writes the parts of the committed files that come from run's option table
// (the manual page's OPTIONS, README's table, the completion's lists), or with --check only
// says which of them differ. Run from the build: run_options_doc [--check] SOURCE_FOLDER.
#include "console/run/options.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
    bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        fprintf(stderr, "usage: run_options_doc [--check] SOURCE_FOLDER\n");
        return 2;
    }
    std::string folder = argv[argc - 1];
    int status = 0;
    for (int i = 0; i < GENERATED_FILE_COUNT; i++) {
        const GENERATED_FILE &g = GENERATED_FILES[i];
        std::string path = folder + "/" + g.path;
        std::ifstream in(path, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        std::string text = read.str(), made = text;
        if (!in || replace_region(&made, g.begin, g.end, g.content()) != 0) {
            fprintf(stderr, "run_options_doc: %s: cannot read it or its %s ... %s lines\n",
                    path.c_str(), g.begin, g.end);
            status = 1;
            continue;
        }
        if (made == text) continue;
        if (check) {
            fprintf(stderr, "run_options_doc: %s differs from the option table\n", g.path);
            status = 1;
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out << made;
        if (!out.flush()) {
            fprintf(stderr, "run_options_doc: cannot write %s\n", path.c_str());
            status = 1;
        } else {
            printf("wrote %s\n", g.path);
        }
    }
    return status;
}
