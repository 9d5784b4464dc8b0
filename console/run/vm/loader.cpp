// The application loader: reads a .run file, unpacks the image into fresh machine memory,
// checks header, zone bounds and checksum, sets the registers and hands the machine to the VM
// thread; also the machine's release at the end of a run.
#include <cerrno>
#include "console/lib/allocation.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "console/lib/inflate.h"
#include "console/run/vm/app_image.h"
#include "console/run/vm/internal.h"

// Carries an application from bytes to a running machine and back to idle. A file is read whole,
// then load_application stops the previous run, unpacks and checks the image in new memory, fills
// the registers and starts the thread. Steps that fail on the way note a reason through
// load_failed and give -1, undoing what they had set up. The global machine, its state and the
// stop request are shared with the VM thread, so the order of stores matters. The flag below tells
// shut_down_machine whether video_shutdown is owed.
static bool video_ready = false;

// Why the last load failed, for the runner's message.
static const char *failure_reason = "";
// Holds a copy of the system's error text, because failure_reason keeps only a pointer and
// strerror may reuse its own buffer.
static char open_failure[96];

// Meaningful only after a failure: a successful load does not reset the text.
const char *load_failure_reason() {
    return failure_reason;
}

// The pointer is stored, not the text, so reason must outlive the call: a literal or the static
// open_failure.
static int load_failed(const char *reason) {
    failure_reason = reason;
    return -1;
}

void shut_down_machine() {
    machine_state.store(MACHINE_STOPPING);
    if (video_ready && machine_hooks.video_shutdown) machine_hooks.video_shutdown();
    video_ready = false;
    free_machine_memory();
    vm_thread_ended();
    machine_state.store(MACHINE_IDLE);
    machine_state.notify_all(); // whoever waits for the end (std::atomic::wait) goes on
}

// Memory that a VM thread still uses must not be freed from here, so with a thread active this
// only requests the stop and waits.
void release_machine() {
    if (vm_thread_active()) {
        stop_machine();
        return;
    }
    shut_down_machine();
}

// The stop request is set under stop_lock, so that a wait for it (the VM thread at an
// instruction limit, the error screen) can block on stop_changed without missing it.
static std::mutex stop_lock;
static std::condition_variable stop_changed;

void request_machine_stop() {
    {
        std::lock_guard<std::mutex> hold(stop_lock);
        stop_request.store(1);
    }
    stop_changed.notify_all();
}

void wait_for_stop_request() {
    std::unique_lock<std::mutex> hold(stop_lock);
    stop_changed.wait(hold, [] { return stop_request.load() != 0; });
}

bool wait_for_stop_request_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(stop_lock);
    return stop_changed.wait_until(hold, deadline, [] { return stop_request.load() != 0; });
}

void wait_for_machine_idle() {
    // Only the store of MACHINE_IDLE is notified; a wait that sees another change (running to
    // stopping) simply waits again.
    for (uint8_t s; (s = machine_state.load()) != MACHINE_IDLE;) machine_state.wait(s);
}

// Without a VM thread (never started, or a synchronous run) the machine is released here. With
// one, the request is set once (only a load, on this same thread, clears it) and the wait
// blocks until the thread has shut the machine down. A thread that has already said it ended
// is between that and idle (stopping): it finishes the shutdown itself.
void stop_machine() {
    if (!vm_thread_active()) {
        if (machine_state.load() == MACHINE_STOPPING) {
            wait_for_machine_idle();
            return;
        }
        if (machine.memory || machine_state.load() != MACHINE_IDLE) shut_down_machine();
        return;
    }
    request_machine_stop();
    wait_for_machine_idle();
}

// ---- Unpacking --------------------------------------------------------------------------------

struct UNPACK {
    const uint8_t *input;
    uint32_t input_left;
    uint8_t *memory;
    uint32_t written;
};

// Hands inflate the next piece of input, at most maximum bytes; 0 once the input is used up.
static int read_payload(void *context, uint8_t *buffer, int maximum) {
    UNPACK *u = (UNPACK *)context;
    uint32_t n = u->input_left < (uint32_t)maximum ? u->input_left : (uint32_t)maximum;
    memcpy(buffer, u->input, n);
    u->input += n;
    u->input_left -= n;
    return (int)n;
}

// Output beyond machine memory is dropped: no valid image is that large.
static int write_image(void *context, const uint8_t *bytes, int count) {
    UNPACK *u = (UNPACK *)context;
    // Cannot wrap, since written never passes MACHINE_MEMORY_SIZE. The full count is still
    // returned, so inflate goes on. An oversized image ends with size 0x800000 and fails the
    // length check in header_valid, where data_end can be at most 0x600000.
    uint32_t room = MACHINE_MEMORY_SIZE - u->written;
    uint32_t n = (uint32_t)count < room ? (uint32_t)count : room;
    memcpy(u->memory + u->written, bytes, n);
    u->written += n;
    return count;
}

// Size of the unpacked image at address 0 of memory, or 0 when the stream is broken.
static uint32_t unpack_image(const uint8_t *bytes, uint32_t count, uint8_t *memory) {
    // The first byte selects the format and is not part of the image, so count must be at least 1;
    // the callers check that.
    if (bytes[0] == APP_STORED) {
        uint32_t n = count - 1 < MACHINE_MEMORY_SIZE ? count - 1 : MACHINE_MEMORY_SIZE;
        memcpy(memory, bytes + 1, n);
        return n;
    }
    UNPACK u = {bytes + 1, count - 1, memory, 0};
    if (inflate(&u, read_payload, write_image, nullptr) != 0) return 0;
    return u.written;
}

// The header checks in their order; true when the image may run, else the reason is noted.
static bool header_valid(const uint8_t *header, uint32_t size, const uint8_t *body) {
    // These words come straight from the file and are untrusted until the checks below have
    // passed.
    uint32_t entry = app_header_word(header, APP_OFFSET_ENTRY);
    uint32_t code_end = app_header_word(header, APP_OFFSET_CODE_END);
    uint32_t constant_end = app_header_word(header, APP_OFFSET_STRING_CONSTANT_END);
    uint32_t data_end = app_header_word(header, APP_OFFSET_DATA_END);
    uint32_t integer_end = app_header_word(header, APP_OFFSET_INTEGER_VARIABLE_END);
    uint32_t string_end = app_header_word(header, APP_OFFSET_STRING_VARIABLE_END);
    if (app_header_word(header, APP_OFFSET_MAGIC) != APP_MAGIC)
        return load_failed("not a console application"), false;
    if (app_header_word(header, APP_OFFSET_VERSION) != APP_VERSION)
        return load_failed("made for another version of the console"), false;
    // Equal neighbours are allowed and mean an empty zone, but the code zone must hold at least
    // the entry byte.
    if (!(entry < code_end) || !(code_end <= constant_end && constant_end <= data_end &&
                                 data_end <= integer_end && integer_end <= string_end))
        return load_failed("bad zone bounds in the header"), false;
    // The sum is made in 64 bits: a string_end of 0xFFFFFFFF plus 0x200000 would wrap to 0x1FFFFF
    // in 32 bits and pass.
    if ((uint64_t)string_end + MIN_STRING_SPACE > MACHINE_MEMORY_SIZE)
        return load_failed("the application does not fit the machine's memory"), false;
    // The file holds the body only up to data_end; the variable zones exist only in memory. The
    // caller has made sure that size is at least APP_HEADER_SIZE, so the subtraction cannot wrap.
    if (size - APP_HEADER_SIZE != data_end)
        return load_failed("its length does not match its header"), false;
    // Comes last because it reads data_end bytes of body, a length proven only by the check above.
    if (app_checksum(header, body, data_end) != app_header_word(header, APP_OFFSET_CHECKSUM))
        return load_failed("checksum mismatch (the file is damaged)"), false;
    return true;
}

// Call only after header_valid: the bounds are copied unchecked, and the memory access helpers
// rely on them.
static void set_registers(const uint8_t *header) {
    MACHINE &m = machine;
    m.entry = app_header_word(header, APP_OFFSET_ENTRY);
    m.code_end = app_header_word(header, APP_OFFSET_CODE_END);
    m.string_constant_end = app_header_word(header, APP_OFFSET_STRING_CONSTANT_END);
    m.data_end = app_header_word(header, APP_OFFSET_DATA_END);
    m.integer_variable_end = app_header_word(header, APP_OFFSET_INTEGER_VARIABLE_END);
    m.string_variable_end = app_header_word(header, APP_OFFSET_STRING_VARIABLE_END);
    m.pc = m.entry;
    m.instruction_start = m.entry;
    m.stack_count = 0;
    memset(m.stack, 0, sizeof m.stack);
    memset(m.call_stack, 0, sizeof m.call_stack);
    // The call stack starts one entry deep, with slot 0 holding the 0 from the memset above.
    m.call_depth = 1;
    // The string space starts empty, top at base, and reaches to the end of memory; the header
    // check left it at least MIN_STRING_SPACE.
    m.string_space_base = m.string_variable_end;
    m.string_space_top = m.string_variable_end;
    m.string_space_end = MACHINE_MEMORY_SIZE;
    m.instruction_count = 0;
    m.virtual_time = fast_mode();
    m.load_time_ns = host_clock_ns();
}

// Works in place: memory receives header and body together, then the body slides down to address
// 0. On failure memory keeps whatever was unpacked, and the caller still owns it.
int unpack_application(const uint8_t *bytes, uint32_t count, uint8_t *header, uint8_t *memory) {
    if (!bytes || count < 1) return load_failed("the file is empty");
    uint32_t size = unpack_image(bytes, count, memory);
    if (size < APP_HEADER_SIZE) {
        // Only the wording depends on the first byte here; the load has failed in each case.
        if (bytes[0] > 1) return load_failed("not a console application");
        return load_failed(bytes[0] != APP_STORED ? "broken compressed image"
                                                  : "too short for an application");
    }
    // The header must be saved before the move overwrites it. With a 64-byte header and size 1000,
    // the 936 body bytes move to 0..935 and 936..999 still hold old copies. Clearing those matters
    // because the integer variables start at data_end, here 936.
    memcpy(header, memory, APP_HEADER_SIZE);
    memmove(memory, memory + APP_HEADER_SIZE, size - APP_HEADER_SIZE);
    memset(memory + size - APP_HEADER_SIZE, 0, APP_HEADER_SIZE);
    if (!header_valid(header, size, memory)) return -1;
    return 0;
}

int load_application(const uint8_t *bytes, uint32_t count, int max_width, int max_height) {
    // Comes before any check of the new bytes, so even a rejected image ends the application that
    // was running.
    stop_machine();
    if (!bytes || count < 1) return load_failed("the file is empty");
    if (!allocate_machine_memory()) return load_failed("no memory for the machine");
    uint8_t header[APP_HEADER_SIZE];
    if (unpack_application(bytes, count, header, machine.memory) != 0) {
        // Freeing the memory is enough here: the state is still idle and no video has been set up.
        free_machine_memory();
        return -1;
    }
    set_registers(header);
    if (machine_hooks.video_init && machine_hooks.video_init(max_width, max_height) != 0) {
        free_machine_memory();
        return load_failed("no memory for the screen");
    }
    // Set also when there is no video_init hook; from here on a failure needs the full
    // shut_down_machine.
    video_ready = true;
    if (machine_hooks.synth_init) machine_hooks.synth_init();
    machine_state.store(MACHINE_RUNNING);
    // A request left from stopping the previous run would end this one, so it is cleared before
    // the thread starts.
    stop_request.store(0);
    // The machine stays loaded and in state running; the caller executes it and later calls
    // release_machine.
    if (synchronous_mode()) return 0;
    if (!start_vm_thread()) {
        shut_down_machine();
        return load_failed("no thread for the machine");
    }
    return 0;
}

// On success the caller owns *bytes and must release() it; on failure *bytes stays null and *count
// 0.
int read_run_file(const char *path, uint8_t **bytes, uint32_t *count) {
    *bytes = nullptr;
    *count = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(open_failure, sizeof open_failure, "%s", strerror(errno));
        return load_failed(open_failure);
    }
    uint8_t *buffer = (uint8_t *)allocate(APP_LOADER_BUFFER);
    if (!buffer) {
        close(fd);
        return load_failed("no memory to read the file");
    }
    uint32_t total = 0;
    // read may deliver less than asked, so it is repeated until end of file or a full buffer.
    while (total < APP_LOADER_BUFFER) {
        ssize_t n = read(fd, buffer + total, APP_LOADER_BUFFER - total);
        if (n < 0) {
            // The error text is taken before close, which may change errno.
            snprintf(open_failure, sizeof open_failure, "%s", strerror(errno));
            close(fd);
            release(buffer);
            return load_failed(open_failure);
        }
        if (n == 0) break;
        total += (uint32_t)n;
    }
    close(fd);
    // A full buffer is refused even if the file ends exactly there, since nothing tells it from a
    // longer one.
    if (total == 0 || total >= APP_LOADER_BUFFER) {
        release(buffer);
        return load_failed(total == 0 ? "the file is empty" : "too large for an application");
    }
    *bytes = buffer;
    *count = total;
    return 0;
}

int read_application_file(const char *path, int max_width, int max_height) {
    uint8_t *buffer;
    uint32_t total;
    // A file that cannot be read leaves a running application alone, because the stop happens only
    // in load_application.
    if (read_run_file(path, &buffer, &total) != 0) return -1;
    int result = load_application(buffer, total, max_width, max_height);
    // Released whatever the result: the image has been unpacked into machine memory, and nothing
    // refers to the buffer any more.
    release(buffer);
    return result;
}
