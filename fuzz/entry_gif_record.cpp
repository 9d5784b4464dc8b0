// The GIF recorder on fuzzer-made frame sequences: pixel changes, palette changes, repeated
// frames and time steps (some past the recording's limit), the file read back with the
// picture reader's own GIF decoder. What it shows at every hundredth must be the frame that
// was current then, and the delays must add up to the machine time recorded.
#include "fuzz/fuzz_entries.h"

#include "console/lib/palette.h"
#include "console/pixeltext/picture.h"
#include "console/run/runtime/gif_recorder.h"

#include <cstring>
#include <vector>

namespace {

const uint64_t HUNDREDTH = 10000000;

struct READER {
    const uint8_t *data;
    size_t size, at;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

// A frame as the model keeps it: its colours and the hundredth it starts in.
struct SHOWN {
    std::vector<uint32_t> colours;
    long start;
};

std::vector<uint32_t> colours_of(const std::vector<uint8_t> &indexes, const uint32_t *palette) {
    std::vector<uint32_t> c(indexes.size());
    for (size_t i = 0; i < c.size(); i++) c[i] = palette[indexes[i]] & 0xFFFFFF;
    return c;
}

// Decodes the file frame by frame onto a canvas: each frame's colours and delay.
int read_back(const char *path, int width, int height, std::vector<SHOWN> *frames, long *total) {
    PICTURE_STREAM *stream = nullptr;
    if (open_picture(&stream, path) != 0) return 20;
    int result = 0;
    std::vector<uint32_t> canvas((size_t)width * height, 0);
    *total = 0;
    for (;;) {
        PICTURE_INFO info;
        if (get_picture_info(stream, &info) != 0) {
            result = 21;
            break;
        }
        if (info.screen_width != width || info.screen_height != height) {
            result = 22;
            break;
        }
        int w, h;
        get_picture_size(stream, &w, &h);
        std::vector<uint8_t> pixels((size_t)w * h * 4);
        if (read_picture(stream, pixels.data(), pixels.size()) != 0) {
            result = 23;
            break;
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t *p = &pixels[((size_t)y * w + x) * 4];
                canvas[(size_t)(info.frame_top + y) * width + info.frame_left + x] =
                    uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            }
        frames->push_back({canvas, *total});
        *total += info.delay;
        int n = next_picture(stream);
        if (n == 1) break;
        if (n != 0) {
            result = 24;
            break;
        }
    }
    close_picture(&stream);
    return result;
}

// Ends a recording that broke a rule: the file is closed all the same.
int abandon(GIF_RECORDER *recorder, uint64_t time, int code) {
    gif_record_finish(recorder, time);
    return code;
}

} // namespace

int fuzz_gif_record(const uint8_t *data, size_t size) {
    READER in = {data, size, 0};
    int width = 1 + in.next() % 48, height = 1 + in.next() % 32;
    const char *path = fuzz_scratch_file("record.gif", nullptr, 0);
    if (!path) return 0;
    GIF_RECORDER *recorder = gif_record_start(path, width, height);
    if (!recorder) return 1;
    std::vector<uint8_t> indexes((size_t)width * height, 15);
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = console_palette_entry(i);
    // The model: the frames handed over, each with the hundredth it starts in (a frame equal
    // to the one before it is no new frame), and the recording's end.
    std::vector<SHOWN> model;
    uint64_t time = uint64_t(in.next()) << 20, start = 0, stop = 0; // start: the first frame's
    bool full = false;
    while (in.more() && !full) {
        uint8_t op = in.next();
        switch (op % 4) {
        case 0: { // a rectangle of one colour
            int x = in.next() % width, y = in.next() % height;
            int w = 1 + in.next() % (width - x), h = 1 + in.next() % (height - y);
            uint8_t colour = in.next();
            for (int r = y; r < y + h; r++)
                memset(&indexes[(size_t)r * width + x], colour, (size_t)w);
            break;
        }
        case 1: { // a palette entry changes (sometimes to the colour it has)
            uint8_t i = in.next();
            uint32_t c = uint32_t(in.next()) | uint32_t(in.next()) << 8 | uint32_t(in.next()) << 16;
            palette[i] = op & 4 ? palette[in.next()] : c;
            break;
        }
        default: { // a frame, after a step of machine time
            uint64_t step = uint64_t(in.next()) | uint64_t(in.next()) << 8;
            time += op & 8 ? step * 1000000000ull : step * 100000ull; // seconds or 0.1 ms
            if (model.empty()) start = time;
            int r = gif_record_frame(recorder, indexes.data(), width, palette, time);
            if (r < 0) return abandon(recorder, time, 2);
            if (r == 1) {
                if (time - start < GIF_RECORD_LIMIT_NS) return abandon(recorder, time, 3);
                full = true;
                break;
            }
            if (time - start >= GIF_RECORD_LIMIT_NS) return abandon(recorder, time, 4);
            std::vector<uint32_t> c = colours_of(indexes, palette);
            long at = long((time - start) / HUNDREDTH);
            if (model.empty() || model.back().colours != c) model.push_back({c, at});
            break;
        }
        }
    }
    stop = time + (uint64_t(in.next()) << 16);
    if (gif_record_finish(recorder, stop) != 0) return 5;
    std::vector<SHOWN> file;
    long total = 0;
    int r = read_back(path, model.empty() ? 1 : width, model.empty() ? 1 : height, &file, &total);
    if (r) return r;
    if (model.empty()) return file.size() == 1 && total == 1 ? 0 : 6;
    // The delays add up to the time recorded: from the first frame to the stop, at most the
    // limit, and at least a hundredth for the last frame.
    long end = long(((stop - start) < GIF_RECORD_LIMIT_NS ? stop - start : GIF_RECORD_LIMIT_NS) /
                    HUNDREDTH);
    if (end < model.back().start + 1) end = model.back().start + 1;
    if (total != end) return 7;
    // At every frame's start, and wherever the model changes, the file shows the model's frame
    // of that hundredth: the last one started by then.
    size_t shown = 0;
    for (size_t m = 0; m < model.size(); m++) {
        long at = model[m].start;
        if (m + 1 < model.size() && model[m + 1].start == at) continue; // shown for no hundredth
        while (shown + 1 < file.size() && file[shown + 1].start <= at) shown++;
        if (file[shown].colours != model[m].colours) return 8;
    }
    for (const SHOWN &f : file) {
        size_t m = 0;
        while (m + 1 < model.size() && model[m + 1].start <= f.start) m++;
        if (f.colours != model[m].colours) return 9;
    }
    return 0;
}
