// Video state: the console palette, video initialisation and shutdown, and the built-ins
// screen, justify, define_color, ink, paper, fill, blit and scroll.
// The plane and the frame buffers are static: a load can never fail for lack of them.
#include "console/run/runtime/video.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/frame.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/text.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include "console/win/win.h"
#include <cstring>
#include <sys/mman.h>

// Carries out the picture built-ins by changing the VM thread's picture state and the few atomics
// that other threads read. Each built-in entry takes its arguments and, only if that succeeds,
// calls a body that checks or clips them and acts. Fill and blit work in text cells, so they
// depend on the geometry that video_init sets up; after a shutdown that geometry is zero and both
// clip to nothing. Screen size, alignment and palette bypass the VM-only state, and a new size or
// alignment is announced to the runner through video_signal.
VIDEO_STATE video;
VIDEO_SHARED video_shared;
PICTURE_MEMORY picture_memory;

// video_init raises these counters and does not clear them, so a version remembered from before a
// load cannot match the freshly filled plane.
uint64_t plane_row_version[PLANE_HEIGHT];
void (*video_signal)(unsigned signals) = runner_signal;


namespace {

// Red goes into the lowest byte: pack(255, 128, 0) gives 0x000080FF. Each component must already
// be 0..255, or it would spill into its neighbour.
uint32_t pack(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

// Asked for before anything touches the block, so that its first page fault brings the huge
// page; where the kernel declines, the block simply stays in small pages.
void advise_huge_page() {
#ifndef __EMSCRIPTEN__
    // video_init runs for every load, but the block keeps its address, so asking once per process
    // is enough.
    static bool advised = false;
    if (advised) return;
    advised = true;
    madvise(&picture_memory, sizeof picture_memory, MADV_HUGEPAGE);
#endif
}

} // namespace

int video_init(int max_width, int max_height) {
    advise_huge_page();
    // Must precede everything below, which writes its starting values into the cleared state.
    std::memset(&video, 0, sizeof video);
    for (int i = 0; i < 256; i++) video_shared.palette[i].store(console_palette_entry(i));
    video_shared.screen_width.store(0);
    video_shared.screen_height.store(0);
    video_shared.horizontal_alignment.store(0);
    video_shared.vertical_alignment.store(0);
    // These limits cap every later video_screen call; a negative limit becomes 0, and then that
    // dimension of the screen stays 0.
    video.max_width = clamp(max_width, 0, FRAME_WIDTH);
    video.max_height = clamp(max_height, 0, FRAME_HEIGHT);
    // Byte offset of each plane row: row 2 starts at 1344.
    for (int y = 0; y < PLANE_HEIGHT; y++) video.scanline[y] = y * PLANE_WIDTH;
    video.paper = 15;
    text_reset_geometry();
    for (int g = 0; g < 256; g++) glyph_reset(g);
    sprites_reset();
    // The same index as the paper set above; the memset bypasses the row counters, hence the call
    // that follows.
    std::memset(video_plane, 15, PLANE_SIZE);
    plane_rows_written(0, PLANE_HEIGHT);
    frame_reset();
    return 0;
}

// The runner learns of the end by SIGNAL_END; a last frame still waiting keeps its own colours.
void video_shutdown() {
    std::memset(&video, 0, sizeof video);
    video_shared.screen_width.store(0);
    video_shared.screen_height.store(0);
    video_shared.horizontal_alignment.store(0);
    video_shared.vertical_alignment.store(0);
    // Sent after the stores, so a runner that reacts to it already finds a screen of size 0.
    video_signal(SIGNAL_END);
}

// Either pointer may be null. The two loads are separate, so a caller on another thread may get
// the width of one screen call and the height of another.
void screen_size(int32_t *width, int32_t *height) {
    if (width) *width = video_shared.screen_width.load();
    if (height) *height = video_shared.screen_height.load();
}

int video_screen(int32_t w, int32_t h) {
    if (w < 0 || h < 0) return -5;
    // Too large a size is capped, not refused: with a limit of 640, a width of 1000 becomes 640.
    // Zero is accepted.
    video_shared.screen_width.store(w < video.max_width ? w : video.max_width);
    video_shared.screen_height.store(h < video.max_height ? h : video.max_height);
    video_signal(SIGNAL_SCREEN);
    return 0;
}

int video_justify(int32_t a) {
    if (a < 0 || a > 5) return -5;
    // Three horizontal positions in each of two vertical ones: 5 gives horizontal 2, vertical 1.
    uint8_t horizontal = uint8_t(a % 3), vertical = uint8_t(a / 3);
    // exchange stores the new value and hands back the old one, so repeating the same alignment
    // sends no signal.
    uint8_t old_h = video_shared.horizontal_alignment.exchange(horizontal);
    uint8_t old_v = video_shared.vertical_alignment.exchange(vertical);
    if (old_h != horizontal || old_v != vertical) video_signal(SIGNAL_SCREEN);
    return 0;
}

int video_define_color(int32_t i, int32_t r, int32_t g, int32_t b) {
    // The unsigned casts turn negative values into huge ones, so one comparison checks both ends.
    if (uint32_t(i) > 255 || uint32_t(r) > 255 || uint32_t(g) > 255 || uint32_t(b) > 255) return -5;
    // A single store of the packed colour, so a reader never sees a mix of old and new components.
    video_shared.palette[i].store(pack(r, g, b));
    return 0;
}

int video_ink(int32_t i) {
    if (uint32_t(i) > 255) return -5;
    video.ink = uint8_t(i);
    return 0;
}

int video_paper(int32_t i) {
    if (uint32_t(i) > 255) return -5;
    video.paper = uint8_t(i);
    return 0;
}

// Clips a span start..start+size-1 to 0..limit-1; false when nothing is left. 64-bit sums keep
// extreme arguments from wrapping.
static bool clip_span(int64_t *start, int64_t *size, int64_t limit) {
    // Start -3 with size 10 becomes start 0, size 7. A span wholly before 0 ends with a size of 0
    // or less, which the last line rejects.
    if (*start < 0) {
        *size += *start;
        *start = 0;
    }
    if (*start >= limit) return false;
    if (*size > limit - *start) *size = limit - *start;
    return *size > 0;
}

void video_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t g) {
    int64_t cx = x, cw = w, cy = y, ch = h;
    // Positions and sizes count text cells, not pixels.
    if (!clip_span(&cx, &cw, video.columns) || !clip_span(&cy, &ch, video.rows)) return;
    for (int64_t r = cy; r < cy + ch; r++)
        for (int64_t c = cx; c < cx + cw; c++) draw_glyph(g & 0xFF, int(c), int(r));
}

// Clips a pair of spans that move together (source and destination of blit).
static bool clip_pair(int64_t *a, int64_t *b, int64_t *size, int64_t limit) {
    // Both starts shift by the same amount, which keeps their distance: -2 and 3 with size 10
    // become 0 and 5 with size 8.
    if (*a < 0 || *b < 0) {
        int64_t m = *a < *b ? *a : *b;
        *a -= m;
        *b -= m;
        *size += m;
    }
    if (*a >= limit || *b >= limit) return false;
    // The span that starts further along reaches the limit first, so it decides the size for both.
    int64_t far = *a > *b ? *a : *b;
    if (*size >= limit - far) *size = limit - far;
    return *size > 0;
}

void video_blit(int32_t x1, int32_t y1, int32_t w, int32_t h, int32_t x2, int32_t y2) {
    int64_t sx = x1, dx = x2, cw = w, sy = y1, dy = y2, ch = h;
    if (!clip_pair(&sx, &dx, &cw, video.columns)) return;
    if (!clip_pair(&sy, &dy, &ch, video.rows)) return;
    int cell_w = 1 << video.cell_width_shift, cell_h = 1 << video.cell_height_shift;
    // Cells become pixels here: with 16-pixel cells, column 3 starts at pixel 48.
    int px1 = int(sx) * cell_w, px2 = int(dx) * cell_w, pw = int(cw) * cell_w;
    int py1 = int(sy) * cell_h, py2 = int(dy) * cell_h, ph = int(ch) * cell_h;
    // Only the destination rows change; the source rows need no new version.
    plane_rows_written(py2, ph);
    if (py1 < py2) {
        // Moving down, the copy runs from the bottom row up; otherwise overlapping source rows
        // would be overwritten before they are read.
        for (int r = ph - 1; r >= 0; r--)
            std::memmove(video_plane + (py2 + r) * PLANE_WIDTH + px2,
                         video_plane + (py1 + r) * PLANE_WIDTH + px1, size_t(pw));
    } else {
        // Moving up, the top row goes first for the same reason. On equal rows memmove copes with
        // the sideways overlap.
        for (int r = 0; r < ph; r++)
            std::memmove(video_plane + (py2 + r) * PLANE_WIDTH + px2,
                         video_plane + (py1 + r) * PLANE_WIDTH + px1, size_t(pw));
    }
}

int video_scroll(int32_t row, int32_t dx, int32_t dy) {
    int cell_h = 1 << video.cell_height_shift;
    // Rows off the screen are ignored before the offsets are checked. This bound also keeps the
    // band index in range: with 16-pixel cells, row 29 sets bands 58 and 59, the last two.
    if (row < 0 || row >= FRAME_HEIGHT / cell_h) return 0;
    // The plane is 32 pixels larger than the frame both ways, so offsets up to 32 still show plane
    // pixels.
    if (uint32_t(dx) > 32 || uint32_t(dy) > 32) return -1;
    int bands = cell_h / 8;
    // Both offsets are stored as one distance in plane bytes: dx 3, dy 2 gives 3 + 2 * 672 = 1347.
    for (int b = 0; b < bands; b++) video.band[row * bands + b] = dx + dy * PLANE_WIDTH;
    return 0;
}

// ---- built-in entries ----

static int builtin_screen() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : video_screen(a[0], a[1]);
}

static int builtin_justify() {
    int32_t a[1];
    int r = take_arguments(1, a);
    return r ? r : video_justify(a[0]);
}

static int builtin_define_color() {
    int32_t a[4];
    int r = take_arguments(4, a);
    return r ? r : video_define_color(a[0], a[1], a[2], a[3]);
}

static int builtin_ink() {
    int32_t a[1];
    int r = take_arguments(1, a);
    return r ? r : video_ink(a[0]);
}

static int builtin_paper() {
    int32_t a[1];
    int r = take_arguments(1, a);
    return r ? r : video_paper(a[0]);
}

static int builtin_fill() {
    int32_t a[5];
    int r = take_arguments(5, a);
    // The body has no error of its own, so the result of taking the arguments is the built-in's
    // result.
    if (r == 0) video_fill(a[0], a[1], a[2], a[3], a[4]);
    return r;
}

static int builtin_blit() {
    int32_t a[6];
    int r = take_arguments(6, a);
    if (r == 0) video_blit(a[0], a[1], a[2], a[3], a[4], a[5]);
    return r;
}

static int builtin_scroll() {
    int32_t a[3];
    int r = take_arguments(3, a);
    return r ? r : video_scroll(a[0], a[1], a[2]);
}

namespace {

// The shared screen size, alignment and palette, through their atomics.
struct SHARED_VIDEO_STATE {
    int32_t width, height;
    uint8_t horizontal, vertical;
    uint32_t palette[256];
};

void save_shared_video(void *out) {
    SHARED_VIDEO_STATE s;
    s.width = video_shared.screen_width.load();
    s.height = video_shared.screen_height.load();
    s.horizontal = video_shared.horizontal_alignment.load();
    s.vertical = video_shared.vertical_alignment.load();
    for (int i = 0; i < 256; i++) s.palette[i] = video_shared.palette[i].load();
    // Built locally and copied as bytes, so out needs no particular alignment; restore reads the
    // same layout.
    std::memcpy(out, &s, sizeof s);
}

void restore_shared_video(const void *in) {
    SHARED_VIDEO_STATE s;
    std::memcpy(&s, in, sizeof s);
    // Compared before the stores below replace the old size; the signal waits until they are all
    // done.
    bool changed = s.width != video_shared.screen_width.load() ||
                   s.height != video_shared.screen_height.load();
    for (int i = 0; i < 256; i++) video_shared.palette[i].store(s.palette[i]);
    video_shared.screen_width.store(s.width);
    video_shared.screen_height.store(s.height);
    video_shared.horizontal_alignment.store(s.horizontal);
    video_shared.vertical_alignment.store(s.vertical);
    if (changed) video_signal(SIGNAL_SCREEN);
}

} // namespace

void install_video() {
    // The glyph and sprite pointers inside are saved as plain addresses, so a copy is only
    // meaningful within the same process.
    add_state_record("video", &video, sizeof video);
    add_state_record("plane", picture_memory.plane, sizeof picture_memory.plane);
    add_state_record("plane row versions", plane_row_version, sizeof plane_row_version);
    // Part names must be unique: add drops a part whose name is already listed.
    add_state_part("shared video", sizeof(SHARED_VIDEO_STATE), save_shared_video,
                   restore_shared_video);
    set_builtin(BUILTIN_SCREEN, builtin_screen);
    set_builtin(BUILTIN_JUSTIFY, builtin_justify);
    set_builtin(BUILTIN_DEFINE_COLOR, builtin_define_color);
    set_builtin(BUILTIN_INK, builtin_ink);
    set_builtin(BUILTIN_PAPER, builtin_paper);
    set_builtin(BUILTIN_FILL, builtin_fill);
    set_builtin(BUILTIN_BLIT, builtin_blit);
    set_builtin(BUILTIN_SCROLL, builtin_scroll);
}
