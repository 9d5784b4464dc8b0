// Frame composition in 609 small steps on the VM thread, the frame-ready hand-over to the
// runner (or the VM thread's own display of the frame while the runner waits), and
// display_frame, which sends the changed pixels to the window in rectangles of rows.
// Both do work only where something changed. The hand-over never stalls: a lost frame-ready
// key is posted again, and a window rebuild consumes a waiting frame.
#include "console/run/runtime/frame.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/saved.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"
#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

uint8_t *const buffer_a = picture_memory.frames[0], *const buffer_b = picture_memory.frames[1];

// Parts of a screen row as a set of the 16 chunks of 40 pixels that the display compares:
// bit c stands for columns 40 c .. 40 c + 39.
const int CHUNK = 40;
typedef uint16_t CHUNKS;
const CHUNKS ALL_CHUNKS = 0xFFFF;

CHUNKS chunks_of(int left, int right) {
    if (left >= right) return 0;
    int first = left / CHUNK, last = (right - 1) / CHUNK;
    return CHUNKS(((2u << last) - 1) & ~((1u << first) - 1));
}

// Copies the chunks of a row (fixed-size copies: the chunks are small).
void copy_chunks(uint8_t *to, const uint8_t *from, CHUNKS chunks) {
    for (; chunks; chunks = CHUNKS(chunks & (chunks - 1))) {
        int at = __builtin_ctz(chunks) * CHUNK;
        std::memcpy(to + at, from + at, CHUNK);
    }
}

// Asks for the cache lines of the chunks of a row ahead of use: between two composition steps
// the buffers go cold, and waiting for them one line at a time is most of the cost.
void prefetch_chunks(const uint8_t *row, CHUNKS chunks) {
    for (; chunks; chunks = CHUNKS(chunks & (chunks - 1))) {
        const uint8_t *at = row + __builtin_ctz(chunks) * CHUNK;
        __builtin_prefetch(at);
        __builtin_prefetch(at + CHUNK - 1);
    }
}

const int PREFETCH_ROWS = 4; // how far ahead composition and display ask for rows

void clear_chunks(uint8_t *row, CHUNKS chunks) {
    for (; chunks; chunks = CHUNKS(chunks & (chunks - 1)))
        std::memset(row + __builtin_ctz(chunks) * CHUNK, 0, CHUNK);
}

// Where a composed row came from: the plane row, the horizontal offset, and that plane row's
// version when it was copied. Equal sources mean equal pixels.
struct ROW_SOURCE {
    int32_t plane_row, dx;
    uint64_t version;
    bool operator==(const ROW_SOURCE &o) const {
        return plane_row == o.plane_row && dx == o.dx && version == o.version;
    }
};

// What each of the two frame buffers holds, row by row: the row's source and the part that
// sprites drew over it. Composing into a buffer again copies only what is not already there.
struct BUFFER_ROWS {
    ROW_SOURCE source[FRAME_HEIGHT];
    CHUNKS sprites[FRAME_HEIGHT];
};
BUFFER_ROWS rows_a, rows_b;

BUFFER_ROWS &rows_of(const uint8_t *buffer) {
    return buffer == buffer_a ? rows_a : rows_b;
}

// The collision buffer is 0 except where the last sprite pass marked it, row by row.
CHUNKS collision_marks[FRAME_HEIGHT];

// For the frame in the front buffer: per row, the chunks where it may differ from the frame
// before it, which is what the shown copy holds (everywhere else the two are equal). Written
// before the frame-ready flag is set, read by display_frame while it is set.
CHUNKS row_changes[FRAME_HEIGHT];
bool all_rows_changed; // the shown copy was repainted white by the load

struct COMPOSITION {
    int row;       // 0..480
    int sprite;    // 127 down to -1
    size_t offset; // row x 640
    bool clock_started;
    bool clock_due;      // a 60th of a second has passed since the last hand-over
    int64_t last_frame;  // frame clock counts
    int64_t last_signal; // when the frame-ready key was last posted
    // Paced runs: the clock need not be read again before this instruction count.
    uint64_t quiet_until;
    uint64_t last_count; // instruction count at the previous hand-over step
    // sync composes the rest of a frame at once; the repetitions that would have composed it
    // end below this instruction count.
    uint64_t composed_until;
};
COMPOSITION composition;

std::atomic<uint8_t> frame_ready;
std::atomic<uint64_t> frame_count;
// The palette at the hand-over of the frame in the front buffer: a frame keeps the colours it
// was handed over with, whenever the runner shows it (written before the frame-ready flag is
// set, read while it is set, as the front buffer).
uint32_t front_palette[256];
// The palette of the frame shown: its hand-over's, taken with the frame (the load's palette
// before the first frame); as the shown copy, set by the load and then by the runner only.
uint32_t display_palette[256];
// Frame clock counts at the hand-over of the frame in the front buffer and of the one shown.
std::atomic<int64_t> front_time{0};
int64_t shown_time = 0;
// The screen's size and alignments: as the application has them now, and at the hand-over of
// the frame in the front buffer and of the one shown (written as front_palette and
// display_palette). A frame is shown in its own place: a machine that composed ahead may have
// changed the screen for the next one already.
struct SCREEN_PLACE {
    int width, height, vertical, horizontal;
};

SCREEN_PLACE current_place() {
    return {video_shared.screen_width.load(), video_shared.screen_height.load(),
            video_shared.vertical_alignment.load(), video_shared.horizontal_alignment.load()};
}

SCREEN_PLACE front_place, shown_place;
std::atomic<int32_t> offset_x, offset_y;
// Lets a fast-mode hand-over sleep until the runner has taken the frame.
std::mutex ready_lock;
std::condition_variable ready_changed;
// Frames taken on the VM thread (frame_taken_by_machine): then the shown copy, the display
// palette, shown_time and shown_place are written there too, under shown_lock, which the
// runner holds while it uses them.
bool machine_takes = false;
std::mutex shown_lock;
// The raster window that the VM thread shows frames in while it holds the lent window layer
// (frame_shown_by_machine); written by the runner holding the layer, so that under it the VM
// thread reads the runner's latest word. 0: none.
std::atomic<int> machine_window{0};

uint64_t machine_clock() {
    return machine_time_ns();
}

void window_resolution(int *width, int *height, int id) {
    window_get_resolution(width, height, id);
}
void window_output(int x, int y, int width, int height, const void *pixels, int id) {
    window_raster(x, y, width, height, pixels, id);
}

} // namespace

uint8_t *front_buffer = buffer_a;
uint8_t *compose_buffer = buffer_b;
uint8_t *shown_copy = picture_memory.frames[2];
uint8_t *collision_buffer = picture_memory.frames[3];

// Brings the shown copy up to the front buffer from row `first` on, where they may differ.
static void copy_changed_rows(int first) {
    for (int row = first; row < FRAME_HEIGHT; row++)
        copy_chunks(shown_copy + row * FRAME_WIDTH, front_buffer + row * FRAME_WIDTH,
                    row_changes[row]);
}
FRAME_CLOCK frame_clock = {machine_clock, 1000000000};
FRAME_OUTPUT frame_output = {window_resolution, window_output, window_raster_batch};

void frame_reset() {
    composition = COMPOSITION{};
    composition.sprite = SPRITE_COUNT - 1;
    frame_ready.store(0);
    offset_x.store(0);
    offset_y.store(0);
    std::memset(shown_copy, 15, FRAME_SIZE);
    {
        std::lock_guard<std::mutex> hold(shown_lock);
        shown_place = SCREEN_PLACE{};
    }
    for (int i = 0; i < 256; i++)
        front_palette[i] = display_palette[i] = video_shared.palette[i].load();
    frame_buffers_forgotten();
    input_reset();
}

void frame_buffers_forgotten() {
    for (BUFFER_ROWS *rows : {&rows_a, &rows_b})
        for (int r = 0; r < FRAME_HEIGHT; r++) {
            rows->source[r] = {-1, 0, 0};
            rows->sprites[r] = 0;
        }
    std::memset(collision_buffer, 0, FRAME_SIZE);
    for (CHUNKS &marks : collision_marks) marks = 0;
    all_rows_changed = true;
}

bool frame_at_start() {
    return composition.row == 0 && composition.sprite == SPRITE_COUNT - 1;
}

void frame_restart() {
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
}

int frame_waiting() {
    return frame_ready.load();
}
uint64_t frames_displayed() {
    return frame_count.load();
}

void display_offsets(int32_t *x, int32_t *y) {
    if (x) *x = offset_x.load();
    if (y) *y = offset_y.load();
}

// A frame-ready key that the ring dropped would leave the flag set for ever; while the runner
// has not taken the frame, the key is posted again (at most once in the ring) every 250 ms.
static const int64_t REPOST_DIVISOR = 4;

static void signal_frame(int64_t now) {
    composition.last_signal = now;
    video_post_key(FRAME_READY_KEY);
}

static void repost_if_stale(int64_t now) {
    int64_t period = int64_t(frame_clock.frequency) / REPOST_DIVISOR;
    if (now - composition.last_signal >= period) {
        composition.last_signal = now;
        video_post_key_once(FRAME_READY_KEY);
    }
}

// Fast mode: machine time must not advance while only the runner is awaited, so the VM
// thread sleeps here instead of repeating the instruction.
__attribute__((noinline)) static void wait_for_runner() {
    std::unique_lock<std::mutex> hold(ready_lock);
    while (frame_ready.load() && !stop_request.load()) {
        if (ready_changed.wait_for(hold, std::chrono::milliseconds(250)) == std::cv_status::timeout)
            video_post_key_once(FRAME_READY_KEY);
    }
}
void (*frame_wait_for_runner)() = wait_for_runner;

// In a paced run machine time is the host clock, and reading it for every repeated sync is
// most of the cost of waiting for the next frame. Instructions cannot run ahead of real time
// by more than the pacing allows, so the clock is read again only when enough instructions
// have passed to bring the frame time close; from a few milliseconds before it, it is read
// every few instructions. This applies only while instructions run (the error screen steps
// composition without any).
// The machine's pacing names the first instruction due at the frame time; the repeated syncs
// before it are idle repeats, which end no earlier than that time, so the frame is seen on
// time with a single look at the clock. Without that schedule the margin below is used: the
// pacing lets the machine run ahead by its sleep threshold and the millisecond between two
// looks at the clock, and the margin must stay above that lead.
static const int64_t PACING_LEAD_NS = int64_t(PACING_SLEEP_THRESHOLD_NS) + 2000000;
static const uint64_t CLOSE_LOOK_INSTRUCTIONS = 16;
static const uint64_t RUNNER_LOOK_INSTRUCTIONS = INSTRUCTIONS_PER_MS;

static bool clock_follows_instructions() {
    return frame_clock.now == machine_clock && !machine.virtual_time;
}

static void stay_quiet(int64_t wait_ns, int64_t frame_due) {
    uint64_t due_at = frame_due >= 0 ? paced_count_at(uint64_t(frame_due)) : 0;
    if (due_at > machine.instruction_count + 1) {
        composition.quiet_until = due_at;
        return;
    }
    uint64_t quiet = CLOSE_LOOK_INSTRUCTIONS;
    if (wait_ns > PACING_LEAD_NS) quiet = uint64_t(wait_ns - PACING_LEAD_NS) / NS_PER_INSTRUCTION;
    composition.quiet_until = machine.instruction_count + quiet;
}

void frame_taken_by_machine(int on) {
    machine_takes = on != 0;
}

static void take_on_machine(int64_t now);

void frame_shown_by_machine(int id) {
    machine_window.store(id, std::memory_order_relaxed);
}

// The waiting frame shown in the runner's window on this thread, when the runner lends the
// window layer (it waits for events and looks at no frame); else false, and the frame goes to
// the runner. Saves the runner a wake-up a frame.
static bool show_on_machine() {
    if (!machine_window.load(std::memory_order_relaxed) || !borrow_layer()) return false;
    int id = machine_window.load(std::memory_order_relaxed);
    bool shown = id != 0;
    if (shown) display_frame(id, 0);
    give_back_layer();
    return shown;
}

// Swaps the finished frame into the front buffer and notes, per row, where it may differ
// from the frame it replaces (which the shown copy holds by now): the whole row when the
// sources differ, else where sprites drew in either frame.
__attribute__((noinline)) static void swap_frames(int64_t now) {
    const BUFFER_ROWS &done = rows_of(compose_buffer), &before = rows_of(front_buffer);
    for (int r = 0; r < FRAME_HEIGHT; r++)
        row_changes[r] = all_rows_changed || !(done.source[r] == before.source[r])
                             ? ALL_CHUNKS
                             : CHUNKS(done.sprites[r] | before.sprites[r]);
    all_rows_changed = false;
    uint8_t *finished = compose_buffer;
    compose_buffer = front_buffer;
    front_buffer = finished;
    input_hand_over();
    front_time.store(now, std::memory_order_relaxed);
    for (int i = 0; i < 256; i++)
        front_palette[i] = video_shared.palette[i].load(std::memory_order_relaxed);
    front_place = current_place();
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
    composition.last_frame = now;
    composition.clock_due = false;
    composition.quiet_until = 0;
    // Saved memory as this frame leaves it; when it changed the frame goes to the runner, which
    // writes that copy.
    bool for_runner = saved_hand_over();
    if (machine_takes && !for_runner) {
        take_on_machine(now);
        return;
    }
    frame_ready.store(1, std::memory_order_release);
    if (!for_runner && show_on_machine()) return;
    signal_frame(now);
}

// A 60th of a second of the frame clock, rounded up so that a frequency that is no multiple of
// 60 never makes a frame early.
static int64_t frame_period() {
    return (int64_t(frame_clock.frequency) + 59) / 60;
}

static int hand_over() {
    uint64_t count = machine.instruction_count;
    bool running = count != composition.last_count;
    composition.last_count = count;
    bool predictable = running && clock_follows_instructions();
    bool quiet = predictable && count < composition.quiet_until;
    int64_t frequency = int64_t(frame_clock.frequency);
    int64_t now = 0;
    bool have_now = false;
    if (!composition.clock_due) {
        if (quiet) return 1;
        now = int64_t(frame_clock.now());
        have_now = true;
        if (!composition.clock_started) {
            // A frame period ago (rounded up), so that the first frame is not delayed.
            composition.clock_started = true;
            composition.last_frame = now - frame_period();
        }
        int64_t short_by = frequency - (now - composition.last_frame) * 60;
        if (short_by > 0) {
            if (predictable) stay_quiet(short_by / 60, composition.last_frame + frame_period());
            return 1;
        }
        composition.clock_due = true;
    }
    if (frame_ready.load(std::memory_order_acquire)) {
        if (!fast_mode()) {
            if (quiet) return 1;
            if (!have_now) now = int64_t(frame_clock.now());
            repost_if_stale(now);
            if (predictable) composition.quiet_until = count + RUNNER_LOOK_INSTRUCTIONS;
            return 1;
        }
        frame_wait_for_runner();
        if (frame_ready.load(std::memory_order_acquire)) return 1; // stop requested
        have_now = false;
    }
    if (!have_now) now = int64_t(frame_clock.now());
    swap_frames(now);
    return 0;
}

// The row step copies only what differs from the plane: nothing for a row whose source is
// unchanged, the sprite part for a row that sprites drew over. It also clears the row's
// collision marks of the last sprite pass.
static void compose_row(int r) {
    int band = video.band[r / 8];
    int dy = band / PLANE_WIDTH, dx = band % PLANE_WIDTH;
    ROW_SOURCE source = {r + dy, dx, plane_row_version[r + dy]};
    const uint8_t *from = video_plane + r * PLANE_WIDTH + band;
    uint8_t *out = compose_buffer + composition.offset;
    CHUNKS &marks = collision_marks[r];
    clear_chunks(collision_buffer + composition.offset, marks);
    marks = 0;
    BUFFER_ROWS &rows = rows_of(compose_buffer);
    CHUNKS &drawn = rows.sprites[r];
    if (!(rows.source[r] == source)) {
        std::memcpy(out, from, FRAME_WIDTH);
        rows.source[r] = source;
    } else if (drawn) {
        copy_chunks(out, from, drawn);
    }
    drawn = 0;
    int ahead = r + PREFETCH_ROWS;
    if (ahead < FRAME_HEIGHT) {
        size_t at = size_t(ahead) * FRAME_WIDTH;
        prefetch_chunks(video_plane + ahead * PLANE_WIDTH + video.band[ahead / 8],
                        rows.sprites[ahead]);
        prefetch_chunks(compose_buffer + at, rows.sprites[ahead]);
        prefetch_chunks(collision_buffer + at, collision_marks[ahead]);
    }
}

// The row and sprite steps are kept out of line: most calls of compose_step are the repeated
// sync of an application waiting for the next frame, and that path stays short.
__attribute__((noinline)) static void row_step() {
    int r = composition.row;
    if (r == 0) composition.offset = 0;
    compose_row(r);
    composition.offset += FRAME_WIDTH;
    composition.row++;
}

__attribute__((noinline)) static void sprite_step() {
    int s = composition.sprite;
    if (video.sprites[s].on) {
        SPRITE_AREA area = draw_sprite(s, compose_buffer, collision_buffer);
        BUFFER_ROWS &rows = rows_of(compose_buffer);
        CHUNKS chunks = chunks_of(area.left, area.right);
        for (int y = area.top; y < area.bottom; y++) {
            rows.sprites[y] |= chunks;
            collision_marks[y] |= chunks;
        }
    } else {
        video.sprites[s].collision = 0; // what drawing a sprite that is off comes to
    }
    composition.sprite = --s;
    if (s >= 0 && video.sprites[s].on) prefetch_sprite(s, compose_buffer, collision_buffer);
}

int compose_step() {
    if (composition.row < FRAME_HEIGHT) {
        row_step();
        return 1;
    }
    if (composition.sprite >= 0) {
        sprite_step();
        return 1;
    }
    return hand_over();
}

// ---- application thread ----

static void release_frame() {
    shown_time = front_time.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(ready_lock);
        frame_ready.store(0, std::memory_order_release);
    }
    frame_count.fetch_add(1);
    ready_changed.notify_all();
}

// Takes the waiting frame's colours and screen place (before the frame is released); true when
// its colours differ from the ones shown.
static bool take_frame_colours_and_place() {
    bool changed = std::memcmp(display_palette, front_palette, sizeof display_palette) != 0;
    std::memcpy(display_palette, front_palette, sizeof display_palette);
    shown_place = front_place;
    return changed;
}

uint64_t shown_frame_time() {
    uint64_t f = frame_clock.frequency;
    return f == 1000000000 ? uint64_t(shown_time) : uint64_t(shown_time * 1e9 / double(f));
}

const uint32_t *shown_palette() {
    return display_palette;
}

void shown_screen_size(int32_t *width, int32_t *height) {
    std::lock_guard<std::mutex> hold(shown_lock);
    *width = shown_place.width;
    *height = shown_place.height;
}

static void send_row(const uint8_t *indexes, int count, int x, int y, int id) {
    if (count <= 0) return;
    uint32_t pixels[FRAME_WIDTH];
    for (int i = 0; i < count; i++) pixels[i] = display_palette[indexes[i]];
    frame_output.raster(x, y, count, 1, pixels, id);
}

// The changed runs of rows one below the other go to the window as one rectangle of the front
// frame: a sprite's rows are one raster call, not one each (each call is a lookup of the
// object, a dirty rectangle and a paint of its own). The rectangle takes the unchanged pixels
// around the runs too; the window has them already.
struct RUN_BOX {
    int left, right, top, bottom; // frame columns [left, right), rows [top, bottom)
};
const int MOST_BOXES = 16;
const int BOX_GAP = 16;       // unchanged columns between a run and a box that still join
const int BOX_PIXELS = 16384; // a box that would grow beyond this is sent first
struct RUN_BOXES {
    RUN_BOX box[MOST_BOXES];
    int count;
    int x, y, id; // where the frame's origin is in raster window id
};
// The pixels of the box being sent (display_frame runs under shown_lock).
static uint32_t box_pixels[BOX_PIXELS];

static void send_box(const RUN_BOXES &boxes, int i) {
    const RUN_BOX &b = boxes.box[i];
    int w = b.right - b.left;
    uint32_t *p = box_pixels;
    for (int r = b.top; r < b.bottom; r++, p += w) {
        const uint8_t *from = front_buffer + r * FRAME_WIDTH + b.left;
        for (int k = 0; k < w; k++) p[k] = display_palette[from[k]];
    }
    frame_output.raster(boxes.x + b.left, boxes.y + b.top, w, b.bottom - b.top, box_pixels,
                        boxes.id);
}

static void send_and_drop(RUN_BOXES &boxes, int i) {
    send_box(boxes, i);
    boxes.box[i] = boxes.box[--boxes.count];
}

// Sends the boxes that no run of row `row` can join any more (their last row is above the one
// before it); row FRAME_HEIGHT: all of them.
static void send_ended_boxes(RUN_BOXES &boxes, int row) {
    for (int i = 0; i < boxes.count;)
        if (boxes.box[i].bottom < row || row == FRAME_HEIGHT)
            send_and_drop(boxes, i);
        else
            i++;
}

// Eight pixels of a row as one word: the runs' ends are found eight columns a step, the
// first differing byte by the lowest (or highest) set bit of the words' difference.
static_assert(std::endian::native == std::endian::little, "the lowest bits are the first column");
static uint64_t eight_at(const uint8_t *row, int at) {
    uint64_t word;
    std::memcpy(&word, row + at, 8);
    return word;
}

// The first column in [from, to) where a and b differ, or to.
static int first_difference(const uint8_t *a, const uint8_t *b, int from, int to) {
    for (; from + 8 <= to; from += 8) {
        uint64_t d = eight_at(a, from) ^ eight_at(b, from);
        if (d) return from + __builtin_ctzll(d) / 8;
    }
    while (from < to && a[from] == b[from]) from++;
    return from;
}

// One past the last column in [from, to) where a and b differ, or from.
static int end_of_differences(const uint8_t *a, const uint8_t *b, int from, int to) {
    for (; to - 8 >= from; to -= 8) {
        uint64_t d = eight_at(a, to - 8) ^ eight_at(b, to - 8);
        if (d) return to - __builtin_clzll(d) / 8;
    }
    while (to > from && a[to - 1] == b[to - 1]) to--;
    return to;
}

// Columns [from, to) of a row whose chunks differ: only the pixels from the first to the last
// that differ need to go to the window (a sprite that moves a pixel changes a few columns of its
// chunks); they join a box that the row before or this one reached near them.
static void add_changed(RUN_BOXES &boxes, const uint8_t *front, const uint8_t *shown, int from,
                        int to, int row) {
    from = first_difference(front, shown, from, to);
    to = end_of_differences(front, shown, from, to);
    if (from >= to) return;
    for (int i = 0; i < boxes.count; i++) {
        RUN_BOX &b = boxes.box[i];
        if (b.bottom < row || from >= b.right + BOX_GAP || b.left >= to + BOX_GAP) continue;
        RUN_BOX joined = {std::min(b.left, from), std::max(b.right, to), b.top, row + 1};
        if ((joined.right - joined.left) * (joined.bottom - joined.top) <= BOX_PIXELS) {
            b = joined;
            return;
        }
        send_and_drop(boxes, i);
        break;
    }
    if (boxes.count == MOST_BOXES) send_and_drop(boxes, 0);
    boxes.box[boxes.count++] = {from, to, row, row + 1};
}

static void batch_rasters(int begin) {
    if (frame_output.batch) frame_output.batch(begin);
}

static void paint_shown_rows(int width, int height, int x, int y, int id) {
    batch_rasters(1);
    for (int row = 0; row < height && width > 0; row++)
        send_row(shown_copy + row * FRAME_WIDTH, width, x, y + row, id);
    batch_rasters(0);
}

static void take_on_machine(int64_t now) {
    std::lock_guard<std::mutex> hold(shown_lock);
    copy_changed_rows(0);
    take_frame_colours_and_place();
    shown_time = now;
    frame_count.fetch_add(1);
}

// Where the screen sits in raster window id: its shown width and height and its offsets
// (also noted for the mouse).
static void place_screen(int id, SCREEN_PLACE place, int *width, int *height, int *x, int *y) {
    int ww = 0, wh = 0;
    frame_output.get_resolution(&ww, &wh, id);
    int dw = place.width;
    if (dw > FRAME_WIDTH) dw = FRAME_WIDTH;
    if (dw > ww) dw = ww;
    int dh = place.height;
    if (dh > FRAME_HEIGHT) dh = FRAME_HEIGHT;
    int top = 0;
    if (place.vertical == 1) {
        top = wh - dh > 0 ? wh - dh : 0;
        wh -= top;
    }
    if (dh > wh) dh = wh;
    int left = 0;
    switch (place.horizontal) {
    case 1:
        left = (ww - dw) / 2;
        break;
    case 2:
        left = ww - dw;
        break;
    default:
        break;
    }
    offset_x.store(left);
    offset_y.store(top);
    *width = dw;
    *height = dh;
    *x = left;
    *y = top;
}

void display_frame(int id, int full) {
    std::lock_guard<std::mutex> hold(shown_lock);
    bool waiting = frame_ready.load(std::memory_order_acquire);
    bool new_colours = waiting && take_frame_colours_and_place();
    if (!full) {
        if (!waiting) return;
        if (id == 0) { // no window: the frame only goes into the shown copy
            copy_changed_rows(0);
            release_frame();
            return;
        }
    } else {
        if (waiting) {
            std::memcpy(shown_copy, front_buffer, FRAME_SIZE);
            release_frame();
        }
        if (id == 0) return;
    }
    // A frame taken now goes to its own place; a repaint (of a window built for the screen as
    // it is now) to the current one.
    int dw, dh, left, top;
    place_screen(id, waiting && !full ? shown_place : current_place(), &dw, &dh, &left, &top);
    bool repaint = full != 0;
    // The flag says that a colour was set since the last display; the colours themselves come
    // with the frame.
    if ((video_shared.palette_changed.exchange(0) | new_colours) && !full) {
        std::memcpy(shown_copy, front_buffer, FRAME_SIZE);
        repaint = true;
    }

    if (repaint) {
        paint_shown_rows(dw, dh, left, top, id);
    } else {
        batch_rasters(1);
        RUN_BOXES boxes;
        boxes.count = 0;
        boxes.x = left;
        boxes.y = top;
        boxes.id = id;
        int rows = dh > 0 ? dh : 0;
        for (int row = 0; row < rows; row++) {
            // Chunks that composition does not name are equal in the front buffer and the
            // shown copy: they need no look.
            if (row + PREFETCH_ROWS < rows) {
                size_t ahead = size_t(row + PREFETCH_ROWS) * FRAME_WIDTH;
                prefetch_chunks(front_buffer + ahead, row_changes[row + PREFETCH_ROWS]);
                prefetch_chunks(shown_copy + ahead, row_changes[row + PREFETCH_ROWS]);
            }
            CHUNKS changes = row_changes[row];
            if (!changes) continue;
            send_ended_boxes(boxes, row);
            const uint8_t *front = front_buffer + row * FRAME_WIDTH;
            uint8_t *shown = shown_copy + row * FRAME_WIDTH;
            int at = __builtin_ctz(changes) * CHUNK, run = -1;
            for (; at < dw; at += CHUNK) {
                CHUNKS ahead = CHUNKS(changes >> (at / CHUNK));
                if (!ahead && run < 0) break;
                bool differs = (ahead & 1) && std::memcmp(front + at, shown + at, CHUNK) != 0;
                if (differs && run < 0) run = at;
                if (!differs && run >= 0) {
                    add_changed(boxes, front, shown, run, at, row);
                    run = -1;
                }
            }
            if (run >= 0) add_changed(boxes, front, shown, run, at < dw ? at : dw, row);
            // The runs and the rest of the row: the shown copy takes every named chunk.
            copy_chunks(shown, front, changes);
        }
        send_ended_boxes(boxes, FRAME_HEIGHT);
        batch_rasters(0);
        copy_changed_rows(rows);
    }
    if (!full) release_frame();
}

// ---- built-in entries ----

// While the frame waits for the clock and the clock need not be read before quiet_until,
// the repetitions of sync up to there return at once and change nothing: the machine may
// count them without executing them.
static bool idle_until_quiet_ends() {
    return composition.row >= FRAME_HEIGHT && composition.sprite < 0 && !composition.clock_due &&
           clock_follows_instructions() && composition.quiet_until > machine.instruction_count + 1;
}

// Runs the row and sprite steps left in the frame under composition; gives their number.
static uint64_t compose_rest() {
    uint64_t steps = 0;
    for (; composition.row < FRAME_HEIGHT; steps++) row_step();
    for (; composition.sprite >= 0; steps++) sprite_step();
    return steps;
}

// Paced: the first instruction count due at the time of the next frame, when the clock says
// that it is not due yet; else 0.
static uint64_t next_frame_count() {
    if (!clock_follows_instructions() || !composition.clock_started || composition.clock_due)
        return 0;
    int64_t frequency = int64_t(frame_clock.frequency), now = int64_t(frame_clock.now());
    if ((now - composition.last_frame) * 60 >= frequency) return 0;
    return paced_count_at(uint64_t(composition.last_frame + frame_period()));
}

// Nothing can change the video plane or the sprites while sync repeats, so it composes the
// whole frame in its first step; the repetitions that would have made the other steps are
// idle. The hand-over step after them reads the clock; when the frame is not due even at the
// count of that step, it is known to wait quietly for the frame's count, and the whole wait,
// composition included, is one idle repeat.
static int builtin_sync() {
    uint64_t count = machine.instruction_count;
    if (count < composition.composed_until)
        return repeat_idle_until(composition.composed_until, false);
    if (composition.row < FRAME_HEIGHT || composition.sprite >= 0) {
        uint64_t hand_over_count = count + compose_rest();
        uint64_t frame_count = next_frame_count();
        if (frame_count > hand_over_count) {
            composition.last_count = hand_over_count;
            composition.quiet_until = frame_count;
            return repeat_idle_until(frame_count, true);
        }
        composition.composed_until = hand_over_count;
        if (hand_over_count > count + 1) return repeat_idle_until(hand_over_count, false);
        repeat_instruction();
        return 0;
    }
    if (!hand_over()) return 0;
    if (idle_until_quiet_ends()) return repeat_idle_until(composition.quiet_until, true);
    repeat_instruction();
    return 0;
}

static int builtin_async() {
    if (machine.stack_count >= STACK_SIZE) return RUN_EXPRESSION_TOO_COMPLEX;
    return stack_push(uint32_t(compose_step()), 0);
}

void install_frame() {
    // The composition's state. The frame buffers are not state: at the start of a frame they
    // follow from the plane and the sprites (frame_buffers_forgotten).
    add_state_record("composition", &composition, sizeof composition);
    add_state_record("front palette", front_palette, sizeof front_palette);
    add_state_record("front place", &front_place, sizeof front_place);
    add_state_record("front buffer", &front_buffer, sizeof front_buffer);
    add_state_record("compose buffer", &compose_buffer, sizeof compose_buffer);
    set_builtin(BUILTIN_SYNC, builtin_sync);
    set_builtin(BUILTIN_ASYNC, builtin_async);
}
