// The compiler for the studio: the budget figure is the length of the very file the compiler
// would write (the same image, packed the same way), and running compiles as `run` does.
#include "console/studio/studio_run.h"
#include "console/run/compiler/appfile.h"
#include "console/run/compiler/compiler.h"
#include "console/lib/allocation.h"


long studio_run_size(const char *source_path, std::string *why) {
    uint8_t *image = nullptr, *file = nullptr;
    int image_size = 0, file_size = 0;
    if (compile_to_image(source_path, &image, &image_size) != 0) {
        *why = compile_error.message;
        return -1;
    }
    int packed = pack_application(image, image_size, &file, &file_size);
    release(image);
    release(file);
    if (packed != 0) {
        *why = "no memory";
        return -1;
    }
    return file_size;
}

int studio_compile(const char *source_path, std::string *run_path, std::string *why) {
    if (compile_application(source_path, run_path) != 0) {
        *why = compile_error.message;
        return -1;
    }
    return 0;
}
