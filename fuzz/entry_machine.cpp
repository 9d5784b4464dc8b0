// The loader, the machine, the disassembler and the compiler on fuzzer bytes. The machine runs on
// the calling thread (synchronous mode) with the whole runtime installed, for a bounded number of
// instructions in pieces of several lengths (so that the loop's groups run, and events and limits
// fall inside them); a frame hand-over takes the frame before it right there, as the page does.
#include "fuzz/fuzz_entries.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/lib/inflate.h"
#include "console/run/compiler/compiler.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/app_image.h"
#include "console/run/vm/disassembler.h"
#include "console/run/vm/machine.h"

namespace {

// Enough for loops, calls and the string collector to run many turns. A single built-in may
// draw millions of pixels (a long text in large cells), so the run also ends after a time that
// keeps every input well inside the fuzzer's per-input bound; only one instruction that takes
// longer than that bound on its own counts as a hang.
const int INSTRUCTION_LIMIT = 20000;
std::chrono::milliseconds run_time_limit(2000);

void ignore_signal(unsigned) {}
void take_waiting_frame() {
    if (frame_waiting()) display_frame(0);
}
void ignore_event(const uint8_t *, uint32_t) {}

void prepare_machine() {
    static bool done = false;
    if (done) return;
    done = true;
    set_synchronous_mode(true);
    set_fast_mode(true);
    install_runtime();
    video_signal = ignore_signal;
    bot_set_event_hook(ignore_event);
    frame_wait_for_runner = take_waiting_frame;
}

// Runs the loaded machine in pieces, then releases it.
void run_loaded_machine() {
    static const int PIECES[] = {1, 2, 5, 1, 64, 3, 300, 1, 17};
    auto end = std::chrono::steady_clock::now() + run_time_limit;
    for (int done = 0, i = 0; done < INSTRUCTION_LIMIT; i++) {
        int piece = PIECES[i % (sizeof PIECES / sizeof PIECES[0])];
        int r = run_machine_sync(uint64_t(piece));
        done += piece;
        take_waiting_frame();
        if (r != 0) break;
        if (i % 16 == 15 && std::chrono::steady_clock::now() > end) break;
    }
    release_machine();
}

uint32_t byte_at(const uint8_t *data, size_t size, size_t i) {
    return i < size ? data[i] : 0;
}

} // namespace

void fuzz_set_run_time_limit(int milliseconds) {
    run_time_limit = std::chrono::milliseconds(milliseconds);
}

int fuzz_loader(const uint8_t *data, size_t size) {
    prepare_machine();
    if (size >= 65536) return 0; // read_application_file refuses such files before loading
    if (load_application(data, uint32_t(size), 640, 480) != 0) {
        if (machine_running() || machine_word(0) != 0) return 1; // a refused load keeps nothing
        return 0;
    }
    run_loaded_machine();
    return 0;
}

int fuzz_disassembler(const uint8_t *data, size_t size) {
    prepare_machine();
    if (size >= 65536) return 0;
    static FILE *sink = fopen("/dev/null", "we");
    if (!sink) return 0;
    // The same bytes serve as the listing beside the file, so its reading is fuzzed as well.
    bool shown =
        disassemble_application(data, uint32_t(size), (const char *)data, size, sink) == nullptr;
    bool loaded = load_application(data, uint32_t(size), 640, 480) == 0;
    release_machine();
    return shown == loaded ? 0 : 1; // what the loader runs can be disassembled, nothing else
}

int fuzz_machine(const uint8_t *data, size_t size) {
    prepare_machine();
    if (size < 5) return 0;
    // Zone sizes: bytes 0-1 the integer variables (words), byte 2 the string variables (words),
    // byte 3 the share of the body that is code, the rest split between constants and data.
    uint32_t integer_zone = (byte_at(data, size, 0) | byte_at(data, size, 1) << 8) * 4;
    uint32_t string_zone = byte_at(data, size, 2) * 4;
    const uint8_t *body = data + 4;
    uint32_t body_size = uint32_t(size - 4);
    uint32_t code_end = uint32_t(uint64_t(body_size) * (byte_at(data, size, 3) + 1) / 256);
    if (code_end == 0) code_end = 1;
    uint32_t constant_end = code_end + (body_size - code_end) / 2;
    uint32_t data_end = body_size;
    uint32_t integer_end = data_end + integer_zone;
    uint32_t string_end = integer_end + string_zone;
    if (string_end + MIN_STRING_SPACE > MACHINE_MEMORY_SIZE) return 0;

    std::vector<uint8_t> file(1 + APP_HEADER_SIZE + body_size, 0);
    uint8_t *header = file.data() + 1;
    store_le32(header + APP_OFFSET_MAGIC, APP_MAGIC);
    store_le32(header + APP_OFFSET_VERSION, APP_VERSION);
    store_le32(header + APP_OFFSET_ENTRY, 0);
    store_le32(header + APP_OFFSET_CODE_END, code_end);
    store_le32(header + APP_OFFSET_STRING_CONSTANT_END, constant_end);
    store_le32(header + APP_OFFSET_DATA_END, data_end);
    store_le32(header + APP_OFFSET_INTEGER_VARIABLE_END, integer_end);
    store_le32(header + APP_OFFSET_STRING_VARIABLE_END, string_end);
    memcpy(header + APP_HEADER_SIZE, body, body_size);
    store_le32(header + APP_OFFSET_CHECKSUM,
               app_checksum(header, header + APP_HEADER_SIZE, body_size));
    file[0] = APP_STORED;
    if (load_application(file.data(), uint32_t(file.size()), 640, 480) != 0) return 1;
    run_loaded_machine();
    return 0;
}

int fuzz_compiler(const uint8_t *data, size_t size) {
    prepare_machine();
    const char *source = fuzz_scratch_file("app.txt", data, size);
    if (!source) return 0;
    std::string base = std::string(fuzz_scratch_folder()) + "/app";
    std::string run_path;
    int r = compile_application(source, &run_path);
    int result = 0;
    if (r == 0) {
        // What the compiler wrote must load: read it back and run it like the runner would.
        if (base + ".run" != run_path) result = 1;
        std::vector<uint8_t> file;
        int fd = open(run_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            uint8_t buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                file.insert(file.end(), buffer, buffer + n);
            close(fd);
        }
        if (file.empty() || file.size() > size_t(APP_FILE_MAX))
            result = 2;
        else if (load_application(file.data(), uint32_t(file.size()), 640, 480) != 0)
            result = 3;
        else
            run_loaded_machine();
    } else if (access((base + ".run").c_str(), F_OK) == 0) {
        result = 4; // a failed compilation leaves no .run file
    }
    unlink((base + ".run").c_str());
    unlink((base + ".lis").c_str());
    return result;
}
