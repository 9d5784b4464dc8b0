// Compiler driver and application file: runs scanner, parser and emitter over one source,
// builds the image (header, Adler-32, zones) in memory, packs it and writes the .run file so
// that an older .run survives every failure.
#include "console/run/compiler/appfile.h"
#include "console/run/compiler/debug_info.h"
#include "console/lib/allocation.h"
#include "console/lib/deflate.h"
#include "console/lib/file_replacement.h"
#include "console/lib/inflate.h"
#include "console/run/compiler/diagnostics.h"
#include "console/run/compiler/emit.h"
#include "console/run/compiler/listing.h"
#include "console/run/compiler/parser.h"
#include "console/run/vm/app_image.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>

namespace {

// The parser descends once per nesting level. On a stack of its own, of a size chosen here
// (far beyond what the 1000 levels of the nesting guard take, even in a sanitized build), the
// guard is reached before the stack ends whatever the process's stack limit, which also sets
// the default size of new threads. The lowest page stays inaccessible, as a guard.
constexpr size_t PARSER_STACK_SIZE = size_t(32) << 20;
constexpr size_t STACK_GUARD_SIZE = 65536;

void *parse_on_this_thread(void *result) {
    *(int *)result = parse_application();
    return nullptr;
}

int parse_on_parser_stack() {
    uint8_t *stack = (uint8_t *)allocate_pages(PARSER_STACK_SIZE);
    pthread_attr_t attributes;
    pthread_t thread;
    int result = -1;
    bool started = stack != nullptr && mprotect(stack, STACK_GUARD_SIZE, PROT_NONE) == 0 &&
                   pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setstack(&attributes, stack + STACK_GUARD_SIZE,
                                        PARSER_STACK_SIZE - STACK_GUARD_SIZE) == 0 &&
                  pthread_create(&thread, &attributes, parse_on_this_thread, &result) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started) pthread_join(thread, nullptr);
    release_pages(stack, PARSER_STACK_SIZE);
    if (!started) return set_compile_error_without_position("cannot allocate heap memory");
    return result;
}

// Scanner, parser and the end passes of the emitter; the emitter must have been begun.
int compile_source(const char *source_path) {
    clear_compile_error();
    if (open_source(source_path) < 0) {
        const char *reason = errno == ENOTSUP ? "not a regular file"
                             : errno == EFBIG ? "larger than 64 MB"
                                              : strerror(errno);
        return set_compile_error_without_position("cannot open %s: %s", source_path, reason);
    }
    int result = parse_on_parser_stack();
    close_source();
    // Whatever else went wrong after memory ran out, that is the cause.
    if (out_of_memory_noted())
        return set_compile_error_without_position("cannot allocate heap memory");
    if (result != 0) return -1;
    return finish_emission();
}

// The image: 64-byte header, then the code, string-constant and data zones.
int build_image(uint8_t **image, int *image_size) {
    uint32_t code_end = (uint32_t)current_address();
    uint32_t constant_end = code_end + (uint32_t)string_constant_size();
    uint32_t data_end = constant_end + (uint32_t)data_size();
    uint32_t integer_end = data_end + (uint32_t)integer_variables_size();
    uint32_t string_end = integer_end + (uint32_t)string_variables_size();
    int size = (int)APP_HEADER_SIZE + (int)data_end;
    uint8_t *bytes = (uint8_t *)allocate_zeroed(size, 1);
    if (bytes == nullptr) return set_compile_error_without_position("cannot allocate heap memory");
    store_le32(bytes + APP_OFFSET_MAGIC, APP_MAGIC);
    store_le32(bytes + APP_OFFSET_VERSION, APP_VERSION);
    store_le32(bytes + APP_OFFSET_ENTRY, 0); // the JUMP to main
    store_le32(bytes + APP_OFFSET_CODE_END, code_end);
    store_le32(bytes + APP_OFFSET_STRING_CONSTANT_END, constant_end);
    store_le32(bytes + APP_OFFSET_DATA_END, data_end);
    store_le32(bytes + APP_OFFSET_INTEGER_VARIABLE_END, integer_end);
    store_le32(bytes + APP_OFFSET_STRING_VARIABLE_END, string_end);
    uint8_t *body = bytes + APP_HEADER_SIZE;
    memcpy(body, code_zone(), code_end);
    memcpy(body + code_end, string_constant_zone(), constant_end - code_end);
    memcpy(body + constant_end, data_zone(), data_end - constant_end);
    store_le32(bytes + APP_OFFSET_CHECKSUM, app_checksum(bytes, body, data_end));
    *image = bytes;
    *image_size = size;
    return 0;
}

struct MEMORY_STREAM {
    const uint8_t *input;
    int input_size;
    int input_position;
    uint8_t *output;
    int output_capacity;
    int output_size;
};

int read_memory(void *context, uint8_t *buffer, int maximum) {
    MEMORY_STREAM *stream = (MEMORY_STREAM *)context;
    int count = stream->input_size - stream->input_position;
    if (count > maximum) count = maximum;
    memcpy(buffer, stream->input + stream->input_position, count);
    stream->input_position += count;
    return count;
}

// Refuses to grow beyond the capacity: a stream longer than the image is not used anyway.
int write_memory(void *context, const uint8_t *bytes, int count) {
    MEMORY_STREAM *stream = (MEMORY_STREAM *)context;
    if (count > stream->output_capacity - stream->output_size) return 0;
    memcpy(stream->output + stream->output_size, bytes, count);
    stream->output_size += count;
    return count;
}

} // namespace

int pack_application(const uint8_t *image, int image_size, uint8_t **file, int *file_size) {
    uint8_t *bytes = (uint8_t *)allocate((size_t)image_size + 1);
    if (bytes == nullptr) return -1;
    MEMORY_STREAM stream = {image, image_size, 0, bytes + 1, image_size, 0};
    // A stream longer than the image (DEFLATE_WRITE_FAILED) is stored instead.
    int packed = deflate(&stream, read_memory, write_memory);
    if (packed == DEFLATE_NO_MEMORY) {
        release(bytes);
        return -1;
    }
    if (packed == DEFLATE_OK) {
        bytes[0] = APP_DEFLATED;
        *file_size = 1 + stream.output_size;
    } else {
        bytes[0] = APP_STORED;
        memcpy(bytes + 1, image, image_size);
        *file_size = 1 + image_size;
    }
    *file = bytes;
    return 0;
}

int write_application_file(const std::string &run_path, const uint8_t *bytes, int count,
                           FILE_REPLACEMENT *kept) {
    FILE_REPLACEMENT own;
    FILE_REPLACEMENT *replacement = kept ? kept : &own;
    if (begin_replacement(replacement, run_path.c_str(), 0660) != 0)
        return set_compile_error_without_position("cannot create %s: %s", run_path.c_str(),
                                                  strerror(errno));
    if (write_replacement(replacement, bytes, (size_t)count) != 0) {
        int error = errno;
        abandon_replacement(replacement);
        return set_compile_error_without_position("cannot write to %s: %s", run_path.c_str(),
                                                  strerror(error));
    }
    if (!kept && finish_replacement(replacement) != 0)
        return set_compile_error_without_position("cannot create %s: %s", run_path.c_str(),
                                                  strerror(errno));
    return 0;
}

int compile_to_image(const char *source_path, uint8_t **image, int *image_size) {
    *image = nullptr;
    *image_size = 0;
    begin_emission();
    int result = compile_source(source_path);
    if (result == 0) result = build_image(image, image_size);
    end_emission();
    return result;
}

const char *error_listing() {
    return written_error_listing();
}

int compile_application(const char *source_path, std::string *run_path) {
    std::string base = output_base(source_path);
    *run_path = base + ".run";
    begin_emission();
    int result = compile_source(source_path);
    uint8_t *image = nullptr;
    uint8_t *file = nullptr;
    int image_size = 0;
    int file_size = 0;
    if (result == 0) result = build_image(&image, &image_size);
    if (result == 0 && pack_application(image, image_size, &file, &file_size) != 0)
        result = set_compile_error_without_position("cannot allocate heap memory");
    if (result == 0 && file_size > (int)APP_FILE_MAX)
        result = set_compile_error_without_position("application exceeds 32K");
    // A source that is itself named like the application file must not be overwritten.
    if (result == 0 && *run_path == source_path)
        result = set_compile_error_without_position("cannot create %s: it is the source",
                                                    run_path->c_str());
    // Both files are made whole under temporary names first, then renamed, the listing first:
    // where either cannot be written, the older pair stays as it was.
    FILE_REPLACEMENT run_file, listing;
    if (result == 0) result = write_application_file(*run_path, file, file_size, &run_file);
    if (result == 0 && write_listing(source_path, 0, 0, "", nullptr, &listing) != 0) {
        abandon_replacement(&run_file);
        result = -1;
    }
    if (result == 0 && finish_replacement(&listing) != 0) {
        int error = errno;
        abandon_replacement(&run_file);
        result = set_compile_error_without_position("cannot create %s: %s",
                                                    (base + ".lis").c_str(), strerror(error));
    }
    if (result == 0 && finish_replacement(&run_file) != 0)
        result = set_compile_error_without_position("cannot create %s: %s", run_path->c_str(),
                                                    strerror(errno));
    release(image);
    release(file);
    if (result == 0) {
        write_debug_info(source_path, base.c_str());
        keep_position_map(source_path);
    } else {
        forget_position_map();
        write_listing(source_path, compile_error.position.line, compile_error.position.column,
                      compile_error.message, compile_error.name);
        // Art fills the budget first: say which declarations take the most.
        if (file_size > (int)APP_FILE_MAX) {
            std::string blocks = largest_blocks(5);
            if (!blocks.empty())
                fprintf(stderr, "%s: note: the largest declarations (bytes before compression): "
                                "%s\n",
                        source_path, blocks.c_str());
        }
    }
    end_emission();
    return result;
}
