// The wave converter's working part: reads the sample frames of a PCM WAV file, reduces them to
// a power-of-two count, stretches them to the full 16-bit range and writes the data declaration.
#pragma once
#include <cstdint>
#include <cstdio>

enum {
    WAVE_MAX_FRAMES = 65536,
    WAVE_MAX_SAMPLES = 32768,
    WAVE_HEADER_SIZE = 44,
};

// Results of read_wave_file; each has its own message (wave_error_box).
enum {
    WAVE_OK = 0,
    WAVE_CANNOT_OPEN = -1,
    WAVE_BAD_FORMAT = -2,
    WAVE_CANNOT_SEEK = -3,
    WAVE_CANNOT_READ = -4,
    WAVE_TOO_LONG = -5,
    WAVE_CANNOT_CLOSE = -6,
    WAVE_CANNOT_CREATE = -7,
};

struct WAVE_TABLE {
    uint16_t input[WAVE_MAX_FRAMES];   // one value per frame, 0..65535 with 32768 as silence
    int32_t frames;                    // N, 0..65536
    uint16_t output[WAVE_MAX_SAMPLES]; // the resampled, stretched waveform
    int32_t samples;                   // M = 2^exponent, 1..32768
    int32_t exponent;                  // 0..15
};

// Fills input and frames from the file at path (the last channel of each frame is kept).
int read_wave_file(const char *path, WAVE_TABLE *wave);
// The same from a file open for reading at its start; the descriptor stays open.
int read_wave_descriptor(int file, WAVE_TABLE *wave);
// What the last WAVE_BAD_FORMAT of read_wave_file found wrong, in words.
const char *wave_format_problem();
// The warnings of the last read_wave_file (and note_table_size), one a line ("warning: ..."):
// a data chunk cut short, a table too large for an application; or "".
const char *wave_warnings();
// After resample_wave: a warning when the table is too large for an application.
void note_table_size(const WAVE_TABLE *wave);
// Picks samples of the input down to the largest power of two below the frame count and
// stretches them from their own minimum to their own maximum.
void resample_wave(WAVE_TABLE *wave);
// Writes the data declaration named `name` for the output table: 0, or -1 on a write error.
int write_wave_text(FILE *out, const char *name, const WAVE_TABLE *wave);

// Title, text and button label of the message for a result of read_wave_file (or
// WAVE_CANNOT_CREATE); text receives at most size bytes.
void wave_error_box(int code, const char *path, const char **title, char *text, int size,
                    const char **button);
