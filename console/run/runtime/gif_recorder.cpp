// Animated GIF recording through giflib. A frame is written once the next different frame
// arrives (its delay is known then): the rectangle where its colours differ from what the
// frames before it left on the canvas, with a local colour table when its palette is not the
// first frame's. Delays are hundredths counted from the first frame, so rounding never adds up.
#include "console/run/runtime/gif_recorder.h"
#include "console/lib/file_replacement.h"

#include <gif_lib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct GIF_RECORDER {
    OUTPUT_FILE *output; // the file, replacing an earlier one only once whole
    FILE *out;
    GifFileType *gif;
    int width, height;
    int failed;
    uint32_t global[256];
    uint32_t *canvas; // what a viewer shows after the frames written, one colour per pixel
    // The frame whose delay is not known yet.
    uint8_t *pending;
    uint32_t pending_palette[256];
    uint64_t pending_time;
    int have_pending;
    uint64_t start_time;
    long written_hundredths; // the delays written so far
    long frames;
};

namespace {

const uint64_t HUNDREDTH_NS = 10000000;
static_assert(GIF_RECORD_LIMIT_NS / HUNDREDTH_NS < 65536, "delays fit the GIF field");

int write_bytes(GifFileType *gif, const GifByteType *bytes, int count) {
    FILE *out = (FILE *)gif->UserData;
    return (int)fwrite(bytes, 1, (size_t)count, out);
}

long hundredths_at(const GIF_RECORDER *r, uint64_t time) {
    uint64_t end = r->start_time + GIF_RECORD_LIMIT_NS;
    if (time > end) time = end;
    return (long)((time - r->start_time) / HUNDREDTH_NS);
}

void check(GIF_RECORDER *r, int result) {
    if (result != GIF_OK) r->failed = 1;
}

ColorMapObject *colour_map(const uint32_t *palette, int count) {
    GifColorType colours[256];
    for (int i = 0; i < count; i++)
        colours[i] = {(GifByteType)palette[i], (GifByteType)(palette[i] >> 8),
                      (GifByteType)(palette[i] >> 16)};
    return GifMakeMapObject(count, colours);
}

void put_control(GIF_RECORDER *r, long delay) {
    GraphicsControlBlock control = {};
    control.DisposalMode = DISPOSE_DO_NOT; // every frame draws over the ones before it
    control.UserInputFlag = false;
    control.DelayTime = (int)delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    check(r, EGifPutExtension(r->gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
}

// One image of the file: the rectangle of the pending frame, its delay and colour table. A
// palette other than the global one goes into a local table of just the colours the rectangle
// uses (the smallest power of two that holds them), so that a changed palette does not cost
// 768 bytes a frame.
void put_image(GIF_RECORDER *r, int left, int top, int right, int bottom, long delay) {
    if (r->failed) return;
    put_control(r, delay);
    const int w = right - left;
    int slot[256];
    uint32_t used[256];
    int count = 0;
    ColorMapObject *local = nullptr;
    if (memcmp(r->pending_palette, r->global, sizeof r->global) != 0) {
        for (int &s : slot) s = -1;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) {
                uint8_t i = r->pending[(size_t)y * r->width + x];
                if (slot[i] < 0) {
                    slot[i] = count;
                    used[count++] = r->pending_palette[i];
                }
            }
        int size = 2;
        while (size < count) size *= 2;
        for (int i = count; i < size; i++) used[i] = 0;
        local = colour_map(used, size);
        if (!local) {
            r->failed = 1;
            return;
        }
    }
    check(r, EGifPutImageDesc(r->gif, left, top, w, bottom - top, false, local));
    GifFreeMapObject(local);
    GifPixelType line[65536];
    for (int y = top; y < bottom && !r->failed; y++) {
        const uint8_t *row = r->pending + (size_t)y * r->width + left;
        if (local)
            for (int x = 0; x < w; x++) line[x] = (GifPixelType)slot[row[x]];
        else
            memcpy(line, row, (size_t)w);
        check(r, EGifPutLine(r->gif, line, w));
    }
    // giflib keeps a copy of the local table and loses it when the next image has none.
    GifFreeMapObject(r->gif->Image.ColorMap);
    r->gif->Image.ColorMap = nullptr;
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++) {
            size_t i = (size_t)y * r->width + x;
            r->canvas[i] = r->pending_palette[r->pending[i]];
        }
    r->frames++;
}

// Writes the pending frame with delay hundredths (> 0; the recording's limit keeps it inside
// the field's range): only where it changes the canvas. A frame that changes nothing (a frame
// that came in between was left out) is one pixel drawn again.
void write_pending(GIF_RECORDER *r, long delay) {
    int left = r->width, top = r->height, right = 0, bottom = 0;
    for (int y = 0; y < r->height; y++) {
        const uint8_t *row = r->pending + (size_t)y * r->width;
        const uint32_t *shown = r->canvas + (size_t)y * r->width;
        int first = -1, last = -1;
        for (int x = 0; x < r->width; x++)
            if (r->pending_palette[row[x]] != shown[x]) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        if (first < left) left = first;
        if (last + 1 > right) right = last + 1;
        if (y < top) top = y;
        bottom = y + 1;
    }
    if (r->frames == 0) left = top = 0, right = r->width, bottom = r->height;
    if (left >= right) left = top = 0, right = bottom = 1;
    put_image(r, left, top, right, bottom, delay);
}

// Equal frames show the same colours everywhere (indexes may differ where their colours agree).
int same_frame(const GIF_RECORDER *r, const uint8_t *indexes, int stride,
               const uint32_t palette[256]) {
    int same_palette = memcmp(palette, r->pending_palette, sizeof r->pending_palette) == 0;
    for (int y = 0; y < r->height; y++) {
        const uint8_t *a = indexes + (size_t)y * stride, *b = r->pending + (size_t)y * r->width;
        if (same_palette && memcmp(a, b, (size_t)r->width) == 0) continue;
        for (int x = 0; x < r->width; x++)
            if (palette[a[x]] != r->pending_palette[b[x]]) return 0;
    }
    return 1;
}

void take_pending(GIF_RECORDER *r, const uint8_t *indexes, int stride, const uint32_t palette[256],
                  uint64_t time) {
    for (int y = 0; y < r->height; y++)
        memcpy(r->pending + (size_t)y * r->width, indexes + (size_t)y * stride, (size_t)r->width);
    memcpy(r->pending_palette, palette, sizeof r->pending_palette);
    r->pending_time = time;
    r->have_pending = 1;
}

void free_recorder(GIF_RECORDER *r) {
    delete r->output;
    free(r->canvas);
    free(r->pending);
    free(r);
}

// The first frame fixes the screen and the global colour table; the file loops for ever.
void begin_file(GIF_RECORDER *r) {
    EGifSetGifVersion(r->gif, true);
    ColorMapObject *global = colour_map(r->global, 256);
    if (!global) {
        r->failed = 1;
        return;
    }
    check(r, EGifPutScreenDesc(r->gif, r->width, r->height, 8, 0, global));
    GifFreeMapObject(global);
    if (r->failed) return;
    static const GifByteType loop[3] = {1, 0, 0};
    check(r, EGifPutExtensionLeader(r->gif, APPLICATION_EXT_FUNC_CODE));
    check(r, EGifPutExtensionBlock(r->gif, 11, "NETSCAPE2.0"));
    check(r, EGifPutExtensionBlock(r->gif, 3, loop));
    check(r, EGifPutExtensionTrailer(r->gif));
}

} // namespace

GIF_RECORDER *gif_record_start(const char *path, int width, int height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return nullptr;
    GIF_RECORDER *r = (GIF_RECORDER *)calloc(1, sizeof(GIF_RECORDER));
    if (!r) return nullptr;
    r->width = width;
    r->height = height;
    r->canvas = (uint32_t *)calloc((size_t)width * height, 4);
    r->pending = (uint8_t *)malloc((size_t)width * height);
    if (!r->canvas || !r->pending) {
        free_recorder(r);
        return nullptr;
    }
    r->output = new OUTPUT_FILE();
    r->out = open_output_file(r->output, path);
    int error = 0;
    r->gif = r->out ? EGifOpen(r->out, write_bytes, &error) : nullptr;
    if (!r->gif) {
        int reason = r->out ? ENOMEM : errno;
        close_output_file(r->output, false);
        free_recorder(r);
        errno = reason;
        return nullptr;
    }
    return r;
}

int gif_record_frame(GIF_RECORDER *r, const uint8_t *indexes, int stride,
                     const uint32_t palette[256], uint64_t time) {
    if (r->failed) return -1;
    if (!r->have_pending) {
        r->start_time = time;
        memcpy(r->global, palette, sizeof r->global);
        begin_file(r);
        take_pending(r, indexes, stride, palette, time);
        return r->failed ? -1 : 0;
    }
    if (time < r->pending_time) time = r->pending_time;
    if (time - r->start_time >= GIF_RECORD_LIMIT_NS) return 1;
    if (same_frame(r, indexes, stride, palette)) return r->failed ? -1 : 0;
    long delay = hundredths_at(r, time) - r->written_hundredths;
    // A frame shown for less than a hundredth in all is left out: the next one takes its place.
    if (delay > 0) {
        write_pending(r, delay);
        r->written_hundredths += delay;
    }
    take_pending(r, indexes, stride, palette, time);
    return r->failed ? -1 : 0;
}

int gif_record_finish(GIF_RECORDER *r, uint64_t time) {
    if (r->have_pending) {
        if (time < r->pending_time) time = r->pending_time;
        long delay = hundredths_at(r, time) - r->written_hundredths;
        if (delay < 1) delay = 1;
        write_pending(r, delay);
        r->written_hundredths += delay;
    } else {
        // Not one frame: a valid file still, of one black pixel.
        memset(r->global, 0, sizeof r->global);
        r->width = r->height = 1;
        begin_file(r);
        memset(r->pending, 0, 1);
        memset(r->pending_palette, 0, sizeof r->pending_palette);
        write_pending(r, 1);
    }
    // The library writes the trailer through write_bytes (the stream is ours to close); the
    // file takes its name only when all of it was written.
    int error = 0;
    errno = 0;
    if (EGifCloseFile(r->gif, &error) != GIF_OK) r->failed = 1;
    int reason = errno ? errno : EIO;
    int result = close_output_file(r->output, !r->failed);
    if (r->failed) {
        result = -1;
        errno = reason;
    }
    reason = errno;
    free_recorder(r);
    errno = reason;
    return result;
}

void gif_record_totals(const GIF_RECORDER *r, long *frames, long *hundredths) {
    if (frames) *frames = r->frames;
    if (hundredths) *hundredths = r->written_hundredths;
}
