// Animated GIF recording of the console's frames: colour indexes and the palette of each frame
// handed over, with its machine time; only what changed is stored, repeated frames lengthen the
// delay of the frame before them.
#pragma once
#include <cstdint>

struct GIF_RECORDER;

// Recordings end by themselves after this much machine time from their first frame.
constexpr uint64_t GIF_RECORD_LIMIT_NS = 600ull * 1000000000ull;

// Begins path for a recording of width x height frames (1..65535 each), in a temporary file
// that replaces an earlier one at gif_record_finish: the recorder, or null with errno set when
// the file cannot be created or memory is short.
GIF_RECORDER *gif_record_start(const char *path, int width, int height);
// One frame: width x height colour indexes, row after row stride bytes apart, the palette as
// red | green << 8 | blue << 16 per index, and the frame's machine time in nanoseconds (times
// that go back count as the previous one). 0 when taken, 1 when the recording is full (the
// frame lies GIF_RECORD_LIMIT_NS or more after the first: finish it), -1 when writing failed.
int gif_record_frame(GIF_RECORDER *recorder, const uint8_t *indexes, int stride,
                     const uint32_t palette[256], uint64_t time_ns);
// Writes the last frame, shown until time_ns (at most the recording's limit, at least one
// hundredth), closes the file and frees the recorder: 0, or -1 with errno set when anything
// failed to write (the earlier file then stays as it was).
int gif_record_finish(GIF_RECORDER *recorder, uint64_t time_ns);
// Frames written so far and the sum of their delays in hundredths of a second.
void gif_record_totals(const GIF_RECORDER *recorder, long *frames, long *hundredths);
