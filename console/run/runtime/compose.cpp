// Frame composition on the VM thread, in 609 small steps: the 480 screen rows (copied from
// the plane rows that scrolling puts there), the 128 sprites drawn over them, then the
// hand-over (handover.cpp) once a 60th of a second of the frame clock has passed. A row whose
// source is unchanged is not copied again; sync composes the rest of a frame at once and counts
// its waiting repetitions without executing them.
#include "console/run/runtime/frame.h"
#include "console/run/runtime/input.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/sprites.h"
#include "console/run/runtime/video.h"
#include "console/run/vm/machine.h"
#include <cstring>

namespace {

// Parts of a screen row as a set of the 16 chunks of 40 pixels: bit c stands for columns
// 40 c .. 40 c + 39 (the parts of a row that sprites drew over, or marked for collisions).
const int CHUNK = 40;
typedef uint16_t CHUNKS;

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

// What each of the three frame slots holds, row by row: the row's source and the part that
// sprites drew over it. Composing into a slot again copies only what is not already there.
struct BUFFER_ROWS {
    ROW_SOURCE source[FRAME_HEIGHT];
    CHUNKS sprites[FRAME_HEIGHT];
};
BUFFER_ROWS slot_rows[3];

BUFFER_ROWS &rows_of(const uint8_t *buffer) {
    return slot_rows[slot_of(buffer)];
}

// The collision buffer is 0 except where the last sprite pass marked it, row by row.
CHUNKS collision_marks[FRAME_HEIGHT];

struct COMPOSITION {
    int row;       // 0..480
    int sprite;    // 127 down to -1
    size_t offset; // row x 640
    bool clock_started;
    bool clock_due;      // a 60th of a second has passed since the last hand-over
    int64_t last_frame;  // frame clock counts
    // Paced runs: the clock need not be read again before this instruction count.
    uint64_t quiet_until;
    uint64_t last_count; // instruction count at the previous hand-over step
    // sync composes the rest of a frame at once; the repetitions that would have composed it
    // end below this instruction count.
    uint64_t composed_until;
};
COMPOSITION composition;

uint64_t machine_clock() {
    return machine_time_ns();
}

} // namespace

FRAME_CLOCK frame_clock = {machine_clock, 1000000000};

// The display's state is the GUI thread's, but the load starts it afresh with the machine.
void display_reset();

void frame_reset() {
    composition = COMPOSITION{};
    composition.sprite = SPRITE_COUNT - 1;
    handover_reset();
    display_reset();
    frame_buffers_forgotten();
    input_reset();
}

void frame_buffers_forgotten() {
    for (BUFFER_ROWS &rows : slot_rows)
        for (int r = 0; r < FRAME_HEIGHT; r++) {
            rows.source[r] = {-1, 0, 0};
            rows.sprites[r] = 0;
        }
    std::memset(collision_buffer, 0, FRAME_SIZE);
    for (CHUNKS &marks : collision_marks) marks = 0;
}

bool frame_at_start() {
    return composition.row == 0 && composition.sprite == SPRITE_COUNT - 1;
}

void frame_restart() {
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
}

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
    // Fast mode: machine time waits for the runner to take the frame before this one. Paced,
    // a frame the runner has not taken yet is replaced.
    if (fast_mode() && frame_waiting()) {
        frame_wait_for_runner();
        if (frame_waiting()) return 1; // stop requested
        have_now = false;
    }
    if (!have_now) now = int64_t(frame_clock.now());
    composition.row = 0;
    composition.sprite = SPRITE_COUNT - 1;
    composition.last_frame = now;
    composition.clock_due = false;
    composition.quiet_until = 0;
    hand_over_frame(now);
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
    // The composition's state. The frame slots are not state: at the start of a frame they
    // follow from the plane and the sprites (frame_buffers_forgotten), and which slot is whose
    // belongs to the hand-over between the threads, not to the machine.
    add_state_record("composition", &composition, sizeof composition);
    set_builtin(BUILTIN_SYNC, builtin_sync);
    set_builtin(BUILTIN_ASYNC, builtin_async);
}
