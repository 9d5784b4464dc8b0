// Pictures straight to an X11 window over a connection of the application thread's own (see
// x_display.h). The server takes the pixels from the request itself: nothing is shared with
// it, so nothing needs its answer before the next frame, and the GUI thread sleeps on. The
// requests of a frame are written at once (the library's own buffer would send them in pieces
// of 16 KB, and the server wakes up for each). A local server reads the pixels from shared
// memory (MIT-SHM) instead of the socket.
#include "console/win/x_display.h"
#include "console/win/widen.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

#define X_CALLS(X)                                                                                 \
    X(xcb_connect)                                                                                 \
    X(xcb_connection_has_error)                                                                    \
    X(xcb_create_gc)                                                                               \
    X(xcb_depth_next)                                                                              \
    X(xcb_depth_visuals_iterator)                                                                  \
    X(xcb_disconnect)                                                                              \
    X(xcb_discard_reply64)                                                                         \
    X(xcb_generate_id)                                                                             \
    X(xcb_get_extension_data)                                                                      \
    X(xcb_get_file_descriptor)                                                                     \
    X(xcb_get_geometry)                                                                            \
    X(xcb_get_geometry_reply)                                                                      \
    X(xcb_get_setup)                                                                               \
    X(xcb_get_window_attributes)                                                                   \
    X(xcb_get_window_attributes_reply)                                                             \
    X(xcb_poll_for_event)                                                                          \
    X(xcb_screen_allowed_depths_iterator)                                                          \
    X(xcb_screen_next)                                                                             \
    X(xcb_setup_pixmap_formats)                                                                    \
    X(xcb_setup_pixmap_formats_length)                                                             \
    X(xcb_setup_roots_iterator)                                                                    \
    X(xcb_take_socket)                                                                             \
    X(xcb_visualtype_next)                                                                         \
    X(xcb_wait_for_reply64)                                                                        \
    X(xcb_writev)

struct X_CALL_TABLE {
#define X_CALL_ENTRY(name) decltype(&::name) name;
    X_CALLS(X_CALL_ENTRY)
#undef X_CALL_ENTRY
};
X_CALL_TABLE x;

bool library_loaded() {
    static int loaded = -1;
    if (loaded >= 0) return loaded;
    loaded = 0;
    // Kept open for the life of the process; the display library behind SDL has it loaded.
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    X_CALL_TABLE table;
    bool complete = true;
#define X_CALL_LOOKUP(name)                                                                        \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name));                    \
    complete = complete && table.name != nullptr;
    X_CALLS(X_CALL_LOOKUP)
#undef X_CALL_LOOKUP
    if (!complete) return false;
    x = table;
    loaded = 1;
    return true;
}

// Requests are written here as the protocol has them, after the socket was taken from the
// library (which then only reads: errors of a window already gone, and replies).
struct X_DISPLAY {
    xcb_connection_t *connection;
    uint32_t window, gc;
    int fd; // the connection's socket, which requests are written to
    uint8_t depth;
    size_t most_bytes; // the largest request the server takes
    uint8_t *out;      // the requests not written yet
    size_t out_size, out_capacity;
    uint64_t out_requests;
    uint64_t sent;       // sequence number of the last request written
    uint64_t unanswered; // requests since the last one with a reply
    unsigned flushes;
    // Shared memory: a ring of two halves that the pixels of each request are copied into, one
    // after the other. Before a half is written again, the server has answered a request that
    // followed the last one reading it (half_read: its sequence number; 0: none).
    uint8_t *ring;
    uint32_t segment;
    uint8_t shm_opcode;
    size_t ring_at;
    uint64_t half_read[2];
};
X_DISPLAY d;

const uint8_t PUT_IMAGE = 72, GET_INPUT_FOCUS = 43, Z_PIXMAP = 2;
const uint8_t SHM_ATTACH = 1, SHM_PUT_IMAGE = 3;
const size_t PUT_IMAGE_HEADER = 24, SHM_PUT_IMAGE_SIZE = 40, SHM_ATTACH_SIZE = 16;
const size_t WRITE_AT = 1 << 20; // bytes collected before they are written in any case
const size_t RING = 8 << 20, HALF = RING / 2;

xcb_extension_t shm_extension = {"MIT-SHM", 0};

void close_display() {
    if (d.connection) x.xcb_disconnect(d.connection);
    if (d.ring) shmdt(d.ring);
    free(d.out);
    d = X_DISPLAY{};
}

// The library never asks for the socket back: it is given no request of its own after the
// socket was taken.
void socket_back(void *) {}

uint8_t *reserve(size_t bytes) {
    if (d.out_size + bytes > d.out_capacity) {
        size_t capacity = d.out_capacity ? d.out_capacity : 64 * 1024;
        while (capacity < d.out_size + bytes) capacity *= 2;
        uint8_t *grown = (uint8_t *)realloc(d.out, capacity);
        if (!grown) return nullptr;
        d.out = grown;
        d.out_capacity = capacity;
    }
    uint8_t *at = d.out + d.out_size;
    d.out_size += bytes;
    return at;
}

void put16(uint8_t *at, uint32_t v) {
    uint16_t half = (uint16_t)v;
    memcpy(at, &half, 2); // the connection's byte order is this machine's
}

// A request whose reply is awaited (wait_for); gives its sequence number, 0 without memory.
uint64_t ask_for_marker() {
    uint8_t *at = reserve(4);
    if (!at) return 0;
    at[0] = GET_INPUT_FOCUS;
    at[1] = 0;
    put16(at + 2, 1);
    d.out_requests++;
    d.unanswered = 0;
    return d.sent + d.out_requests;
}

// A request with a reply, as the library needs one now and then to follow sequence numbers
// that wrap at 16 bits; the reply is dropped when it comes.
bool ask_for_reply() {
    uint64_t sequence = ask_for_marker();
    if (sequence) x.xcb_discard_reply64(d.connection, sequence);
    return sequence != 0;
}

int write_out();

// Waits until the server has answered request sequence (everything before it is done). 0 or -1.
int wait_for(uint64_t sequence) {
    if (write_out() != 0) return -1;
    xcb_generic_error_t *error = nullptr;
    void *reply = x.xcb_wait_for_reply64(d.connection, sequence, &error);
    free(reply);
    free(error);
    if (!x.xcb_connection_has_error(d.connection)) return 0;
    close_display();
    return -1;
}

// The major opcode of the shared-memory extension where the server can read this process's
// memory, else 0. Only a server on this machine can: to one elsewhere (a forwarded display) a
// segment's number would name one of that machine's. The library asks the server, so this
// comes before the socket is taken.
uint8_t shared_memory_opcode() {
    const char *name = getenv("DISPLAY");
    if (!name || (name[0] != ':' && strncmp(name, "unix:", 5) != 0)) return 0;
    const xcb_query_extension_reply_t *extension =
        x.xcb_get_extension_data(d.connection, &shm_extension);
    return extension && extension->present ? extension->major_opcode : 0;
}

// Asks the server to read the ring from shared memory where it can (d.shm_opcode); where it
// refuses (a server of another user) pixels go in the requests. False when the connection
// failed.
bool attach_ring() {
    if (!d.shm_opcode) return true;
    int id = shmget(IPC_PRIVATE, RING, IPC_CREAT | 0600);
    if (id < 0) return true;
    void *memory = shmat(id, nullptr, 0);
    if (memory == (void *)-1) {
        shmctl(id, IPC_RMID, nullptr);
        return true;
    }
    uint8_t *at = reserve(SHM_ATTACH_SIZE);
    if (!at) {
        shmdt(memory);
        shmctl(id, IPC_RMID, nullptr);
        return true;
    }
    at[0] = d.shm_opcode;
    at[1] = SHM_ATTACH;
    put16(at + 2, SHM_ATTACH_SIZE / 4);
    memcpy(at + 4, &d.segment, 4);
    uint32_t shm_id = (uint32_t)id;
    memcpy(at + 8, &shm_id, 4);
    at[12] = 1; // read only
    at[13] = at[14] = at[15] = 0;
    d.out_requests++;
    uint16_t attach = (uint16_t)(d.sent + d.out_requests);
    uint64_t marker = ask_for_marker();
    bool answered = marker && wait_for(marker) == 0;
    // Gone once both sides let go of it, however the process ends.
    shmctl(id, IPC_RMID, nullptr);
    if (!answered) {
        shmdt(memory);
        return false;
    }
    bool refused = false;
    while (xcb_generic_event_t *e = x.xcb_poll_for_event(d.connection)) {
        if (e->response_type == 0 && ((xcb_generic_error_t *)e)->sequence == attach) refused = true;
        free(e);
    }
    if (refused)
        shmdt(memory);
    else
        d.ring = (uint8_t *)memory;
    return true;
}

// Where in the ring bytes (at most HALF) go: at the next place, or at the start of the other
// half once the server has answered for it. RING when waiting failed.
size_t ring_place(size_t bytes) {
    size_t start = d.ring_at;
    int half = start < HALF ? 0 : 1;
    if (start + bytes <= (size_t)(half + 1) * HALF) return start;
    int next = 1 - half;
    uint64_t marker = ask_for_marker();
    if (!marker) return RING;
    d.half_read[half] = marker;
    if (d.half_read[next] && wait_for(d.half_read[next]) != 0) return RING;
    d.half_read[next] = 0;
    return (size_t)next * HALF;
}

int write_out() {
    if (!d.out_size) return 0;
    // Into the socket here: the library's own write looks at the connection first (for
    // replies to read), a system call more for every frame. The library is told the requests
    // afterwards, with what the socket did not take (it then waits for room) or an error of the
    // socket to find again.
    ssize_t taken = send(d.fd, d.out, d.out_size, MSG_DONTWAIT | MSG_NOSIGNAL);
    size_t done = taken > 0 ? (size_t)taken : 0;
    iovec rest = {d.out + done, d.out_size - done};
    int written = x.xcb_writev(d.connection, &rest, rest.iov_len ? 1 : 0, d.out_requests);
    d.sent += d.out_requests;
    d.out_size = 0;
    d.out_requests = 0;
    if (written && !x.xcb_connection_has_error(d.connection)) return 0;
    close_display();
    return -1;
}

// Whether the window's visual stores 0x00RRGGBB in 32-bit words.
bool words_of_rgb(const xcb_setup_t *setup, xcb_visualid_t visual, uint8_t depth) {
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool words = false;
    const xcb_format_t *formats = x.xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < x.xcb_setup_pixmap_formats_length(setup); i++)
        if (formats[i].depth == depth)
            words = formats[i].bits_per_pixel == 32 && formats[i].scanline_pad == 32;
    if (!words) return false;
    for (xcb_screen_iterator_t s = x.xcb_setup_roots_iterator(setup); s.rem; x.xcb_screen_next(&s))
        for (xcb_depth_iterator_t dp = x.xcb_screen_allowed_depths_iterator(s.data); dp.rem;
             x.xcb_depth_next(&dp)) {
            if (dp.data->depth != depth) continue;
            for (xcb_visualtype_iterator_t v = x.xcb_depth_visuals_iterator(dp.data); v.rem;
                 x.xcb_visualtype_next(&v))
                // SDL may choose a direct-colour visual, whose colour map it fills with
                // ramps: pixels mean there what they mean in a true-colour one.
                if (v.data->visual_id == visual)
                    return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                            v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                           v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                           v.data->blue_mask == 0xFF;
        }
    return false;
}

} // namespace

int x_display_open(uint32_t window) {
    if (d.connection) return 0;
    if (!library_loaded()) return -1;
    d.connection = x.xcb_connect(nullptr, nullptr);
    if (x.xcb_connection_has_error(d.connection)) {
        close_display();
        return -1;
    }
    d.fd = x.xcb_get_file_descriptor(d.connection);
    xcb_get_window_attributes_reply_t *attributes = x.xcb_get_window_attributes_reply(
        d.connection, x.xcb_get_window_attributes(d.connection, window), nullptr);
    xcb_get_geometry_reply_t *geometry =
        x.xcb_get_geometry_reply(d.connection, x.xcb_get_geometry(d.connection, window), nullptr);
    bool usable = attributes && geometry &&
                  words_of_rgb(x.xcb_get_setup(d.connection), attributes->visual, geometry->depth);
    if (geometry) d.depth = geometry->depth;
    free(attributes);
    free(geometry);
    if (!usable) {
        close_display();
        return -1;
    }
    d.window = window;
    d.gc = x.xcb_generate_id(d.connection);
    const uint32_t no_exposures = 0;
    x.xcb_create_gc(d.connection, d.gc, window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    // Before the socket is taken, as everything that may ask the server.
    d.segment = x.xcb_generate_id(d.connection);
    // Requests of the core protocol's length field only (no big requests).
    d.most_bytes = (size_t)x.xcb_get_setup(d.connection)->maximum_request_length * 4;
    d.shm_opcode = shared_memory_opcode();
    if (d.most_bytes < 4096 || !x.xcb_take_socket(d.connection, socket_back, nullptr, 0, &d.sent) ||
        !ask_for_reply() || !attach_ring() || write_out() != 0) {
        close_display();
        return -1;
    }
    return 0;
}

// Rows [top, top + rows) of the width pixels at (px, py) of picture, each pixel scale x scale,
// packed at to (4-byte aligned).
static void write_enlarged(uint8_t *to, const uint32_t *picture, int stride, int px, int py,
                           int width, int top, int rows, int scale) {
    const size_t row_bytes = (size_t)width * scale * 4;
    for (int r = 0; r < rows; r++) {
        const uint32_t *from = picture + (size_t)(py + top + r) * stride + px;
        uint8_t *line = to;
        if (scale == 1)
            memcpy(line, from, row_bytes);
        else
            widen((uint32_t *)line, from, width, scale);
        to += row_bytes;
        for (int k = 1; k < scale; k++, to += row_bytes) memcpy(to, line, row_bytes);
    }
}

// The rows go into the ring, and a request names them there; false where they must go in the
// request itself (no ring, or waiting for the server failed). Each area is a request of its
// own: one copy from a shared pixmap under a clip of all of a frame's areas cost the server
// more when measured (with it, a pointer that the server draws itself inside the clip's box was
// drawn again every frame, as if the whole box had changed).
static bool put_shared(const uint32_t *picture, int stride, int px, int py, int width, int height,
                       int scale, int wx, int wy) {
    const size_t row_bytes = (size_t)width * scale * 4;
    const int w = width * scale;
    int band = (int)(HALF / (row_bytes * scale));
    for (int top = 0; top < height; top += band) {
        int rows = height - top < band ? height - top : band;
        size_t bytes = row_bytes * rows * scale;
        size_t place = ring_place(bytes);
        if (place >= RING) return false;
        write_enlarged(d.ring + place, picture, stride, px, py, width, top, rows, scale);
        d.ring_at = place + bytes;
        if (d.unanswered >= 60000 && !ask_for_reply()) return true;
        uint8_t *at = reserve(SHM_PUT_IMAGE_SIZE);
        if (!at) return true; // this time not shown; the next paint tries again
        at[0] = d.shm_opcode;
        at[1] = SHM_PUT_IMAGE;
        put16(at + 2, SHM_PUT_IMAGE_SIZE / 4);
        memcpy(at + 4, &d.window, 4);
        memcpy(at + 8, &d.gc, 4);
        put16(at + 12, (uint32_t)w); // the image: the packed rows
        put16(at + 14, (uint32_t)(rows * scale));
        put16(at + 16, 0); // the part of it sent: all
        put16(at + 18, 0);
        put16(at + 20, (uint32_t)w);
        put16(at + 22, (uint32_t)(rows * scale));
        put16(at + 24, (uint32_t)(uint16_t)(int16_t)wx);
        put16(at + 26, (uint32_t)(uint16_t)(int16_t)(wy + top * scale));
        at[28] = d.depth;
        at[29] = Z_PIXMAP;
        at[30] = 0; // no completion event
        at[31] = 0;
        memcpy(at + 32, &d.segment, 4);
        uint32_t offset = (uint32_t)place;
        memcpy(at + 36, &offset, 4);
        d.out_requests++;
        d.unanswered++;
    }
    return true;
}

int x_display_ready() {
    return d.connection != nullptr;
}

int x_display_put(const uint32_t *picture, int stride, int px, int py, int width, int height,
                  int scale, int wx, int wy) {
    if (!d.connection) return -1;
    if (width <= 0 || height <= 0 || scale < 1) return 0;
    if (d.ring && put_shared(picture, stride, px, py, width, height, scale, wx, wy)) return 0;
    if (!d.connection) return -1;
    // The request holds the rows packed; one that would be too long goes in bands of rows.
    const size_t row_bytes = (size_t)width * scale * 4;
    int band = (int)((d.most_bytes - PUT_IMAGE_HEADER) / (row_bytes * scale));
    if (band < 1) return 0; // wider than any request (never for a window of this console)
    for (int top = 0; top < height; top += band) {
        int rows = height - top < band ? height - top : band;
        if (d.unanswered >= 60000 && !ask_for_reply()) return 0;
        size_t bytes = PUT_IMAGE_HEADER + row_bytes * rows * scale;
        uint8_t *at = reserve(bytes);
        if (!at) return 0; // this time not shown; the next paint tries again
        at[0] = PUT_IMAGE;
        at[1] = Z_PIXMAP;
        put16(at + 2, (uint32_t)(bytes / 4));
        memcpy(at + 4, &d.window, 4);
        memcpy(at + 8, &d.gc, 4);
        put16(at + 12, (uint32_t)(width * scale));
        put16(at + 14, (uint32_t)(rows * scale));
        put16(at + 16, (uint32_t)(uint16_t)(int16_t)wx);
        put16(at + 18, (uint32_t)(uint16_t)(int16_t)(wy + top * scale));
        at[20] = 0; // left pad
        at[21] = d.depth;
        at[22] = at[23] = 0;
        write_enlarged(at + PUT_IMAGE_HEADER, picture, stride, px, py, width, top, rows, scale);
        d.out_requests++;
        d.unanswered++;
        if (d.out_size >= WRITE_AT && write_out() != 0) return -1;
    }
    return 0;
}

int x_display_flush() {
    if (!d.connection) return -1;
    if (write_out() != 0) return -1;
    // Requests are not checked; the errors of a window already gone come back as events. A
    // look for them costs a system call: now and then is enough.
    if (++d.flushes % 64 == 0)
        while (xcb_generic_event_t *e = x.xcb_poll_for_event(d.connection)) free(e);
    if (x.xcb_connection_has_error(d.connection)) {
        close_display();
        return -1;
    }
    return 0;
}
