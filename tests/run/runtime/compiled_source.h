// Test helper of the runtime and sound units: a console-language source compiled by the real
// compiler into an application file (stored, not compressed) that load_application takes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/run/compiler/compiler.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

// The compiler reads a file, so the source goes through a scratch folder named after prefix.
// False (with the message on stderr) when it does not compile.
inline bool compile_source(const std::string &source, const std::string &prefix,
                           std::vector<uint8_t> *file) {
    std::string folder = make_scratch_folder(prefix);
    if (folder.empty()) return false;
    std::string path = folder + "/program.txt";
    if (!write_file(path, source)) {
        remove_folder(folder);
        return false;
    }
    uint8_t *image = nullptr;
    int size = 0;
    int r = compile_to_image(path.c_str(), &image, &size);
    remove_folder(folder);
    if (r != 0) {
        std::fprintf(stderr, "compile failed: %s\n", compile_error.message);
        return false;
    }
    file->assign(1, 0); // method byte 0: stored
    file->insert(file->end(), image, image + size);
    std::free(image);
    return true;
}
