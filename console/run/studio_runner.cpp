// The runner's part of the studio (GUI thread): which machine is loaded, the studio or
// the application it runs, and the change between them (see studio_runner.h).
#include "console/run/studio_runner.h"
#include "console/run/compiler/appfile.h"
#include "console/run/compiler/compiler.h"
#include "console/lib/allocation.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/input.h"
#include "console/run/vm/machine.h"
#include "console/studio/studio_run.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The application the studio runs as: a main that ends at once (the driver never runs it).
const char *const STUB_SOURCE = "proc main() {\n}\n";

struct STUDIO_RUNNER {
    std::vector<uint8_t> stub; // the stub's .run file
    bool application;          // the source's application is loaded, not the studio
    std::string work_folder;
    void (*saved_for)(const char *source_path);
    std::string saved_source; // the source whose saved memory is open
};
STUDIO_RUNNER runner;

int load_studio() {
    machine_hooks.run_driver = studio_drive;
    runner.application = false;
    if (load_application(runner.stub.data(), uint32_t(runner.stub.size()), 640, 480) != 0) {
        fprintf(stderr, "run: cannot start the studio: %s\n", load_failure_reason());
        return -1;
    }
    return 0;
}

// The stub's .run bytes, compiled from its source in the studio's work folder.
int make_stub() {
    std::string path = studio.work_folder + "/studio-stub.txt";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    fputs(STUB_SOURCE, f);
    fclose(f);
    uint8_t *image = nullptr, *file = nullptr;
    int image_size = 0, file_size = 0;
    int r = compile_to_image(path.c_str(), &image, &image_size);
    remove(path.c_str());
    if (r == 0) r = pack_application(image, image_size, &file, &file_size);
    if (r == 0) runner.stub.assign(file, file + file_size);
    release(image);
    release(file);
    return r;
}

} // namespace

int studio_runner_start(const char *source, void (*saved_for)(const char *source_path)) {
    input_continue_across_loads(1);
    runner.saved_for = saved_for;
    runner.saved_source = source ? source : "";
    std::string why;
    if (studio_open(source, &why) != 0) {
        fprintf(stderr, "run: %s\n", why.c_str());
        return -1;
    }
    if (make_stub() != 0) {
        fprintf(stderr, "run: cannot start the studio\n");
        studio_close();
        return -1;
    }
    return load_studio();
}

bool studio_runner_next() {
    if (runner.application) return load_studio() == 0;
    std::string run_path;
    if (studio_take_request(&run_path) != STUDIO_RUN) return false;
    machine_hooks.run_driver = nullptr;
    runner.application = true;
    audio_set_pace(AUDIO_PACE_APPLICATION); // the studio's player had the live one
    if (runner.saved_for && studio.path != runner.saved_source) {
        runner.saved_for(studio.path.c_str());
        runner.saved_source = studio.path;
    }
    if (read_application_file(run_path.c_str(), 640, 480) != 0) {
        show_message(studio, std::string("cannot load the application: ") + load_failure_reason(),
                     COLOUR_WARNING);
        return load_studio() == 0;
    }
    return true;
}

int studio_runner_escape() {
    if (runner.application) {
        stop_machine();
        return load_studio() == 0 ? 2 : 0;
    }
    return studio_may_quit() ? 0 : 1;
}

void studio_runner_end() {
    studio_close();
}
