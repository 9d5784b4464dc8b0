// Reading WAV sample frames, resampling and stretching them, and writing the data declaration
// that the synthesizer's sampled waveform reads. Every field of the file is checked before use.
#include "console/soundtext/wave.h"
#include "console/lib/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Buffered sample reader over a descriptor: samples are one or two bytes, a read call each
// would make a 65536-frame file cost a quarter of a million system calls.
struct SAMPLE_READER {
    int file;
    uint8_t buffer[16384];
    size_t position, filled;
};

// 0 with `count` bytes in out, 1 when the file ends first, -1 when it cannot be read.
int take_bytes(SAMPLE_READER *reader, uint8_t *out, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (reader->position == reader->filled) {
            ssize_t got;
            do got = read(reader->file, reader->buffer, sizeof reader->buffer);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return got == 0 ? 1 : -1;
            reader->position = 0;
            reader->filled = (size_t)got;
        }
        out[i] = reader->buffer[reader->position++];
    }
    return 0;
}

// Reads exactly count bytes unless the file ends: the number read, -1 on an error.
long read_fully(int file, uint8_t *out, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(file, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += (size_t)got;
    }
    return (long)done;
}

// The sample bytes after the header. The RIFF length counts when it fits the file (so that
// everything after the header is samples, other chunks too); a program that streams a WAV
// file cannot know the lengths when it writes the header and puts 0 or a huge value there,
// so then the data chunk's own length counts, and where that does not fit either (or is 0),
// the bytes up to the end of the file. -1: up to the end of a file whose size is unknown.
int64_t sample_bytes(int file, const uint8_t *header) {
    struct stat status;
    bool known = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    int64_t available =
        known ? std::max((int64_t)status.st_size - WAVE_HEADER_SIZE, int64_t(0)) : -1;
    auto fits = [&](int64_t bytes) { return bytes >= 0 && (!known || bytes <= available); };
    int64_t riff_bytes = (int64_t)load_le32(header + 4) - (WAVE_HEADER_SIZE - 8);
    if (fits(riff_bytes)) return riff_bytes;
    int64_t data_bytes = memcmp(header + 36, "data", 4) == 0 ? load_le32(header + 40) : -1;
    if (data_bytes > 0 && fits(data_bytes)) return data_bytes;
    return available;
}

} // namespace

namespace {
char format_problem[100];

int bad_format(const char *problem, int value = 0) {
    snprintf(format_problem, sizeof format_problem, problem, value);
    return WAVE_BAD_FORMAT;
}
} // namespace

const char *wave_format_problem() {
    return format_problem;
}

int read_wave_descriptor(int file, WAVE_TABLE *wave) {
    wave->frames = 0;
    format_problem[0] = 0;
    uint8_t header[WAVE_HEADER_SIZE];
    if (read_fully(file, header, sizeof header) != (long)sizeof header)
        return bad_format("shorter than a WAV header");
    int channels = load_le16(header + 22), bits = load_le16(header + 34);
    if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0)
        return bad_format("not a RIFF WAVE file");
    if (memcmp(header + 12, "fmt ", 4) != 0 || load_le32(header + 16) != 16)
        return bad_format("no 16-byte fmt chunk at its start");
    if (load_le16(header + 20) != 1)
        return bad_format("not PCM (format %d)", load_le16(header + 20));
    if (channels != 1 && channels != 2)
        return bad_format("%d channels (1 or 2 are read)", channels);
    if (bits != 8 && bits != 16) return bad_format("%d bits per sample (8 or 16 are read)", bits);
    int64_t bytes = sample_bytes(file, header);
    int64_t frames = bytes < 0 ? INT64_MAX : bytes / (bits * channels / 8);
    if (lseek(file, WAVE_HEADER_SIZE, SEEK_SET) != WAVE_HEADER_SIZE) return WAVE_CANNOT_SEEK;

    SAMPLE_READER reader;
    reader.file = file;
    reader.position = reader.filled = 0;
    int sample_size = bits / 8;
    for (int64_t f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++) {
            uint8_t raw[2];
            int taken = take_bytes(&reader, raw, (size_t)sample_size);
            // Only where the size is unknown may the end come first (a last incomplete frame
            // is left out); a file that ends before the count taken from its size is damaged.
            if (taken > 0 && bytes < 0) {
                wave->frames = (int32_t)f;
                return WAVE_OK;
            }
            if (taken != 0) return WAVE_CANNOT_READ;
            // 8-bit samples are unsigned around 128, 16-bit ones signed around 0.
            uint16_t value = sample_size == 1 ? uint16_t(raw[0] * 257)
                                              : uint16_t(int16_t(load_le16(raw)) + 32768);
            if (f >= WAVE_MAX_FRAMES) return WAVE_TOO_LONG;
            wave->input[f] = value; // a later channel overwrites: stereo keeps the right one
        }
    }
    wave->frames = (int32_t)frames;
    return WAVE_OK;
}

int read_wave_file(const char *path, WAVE_TABLE *wave) {
    wave->frames = 0;
    int file;
    do file = open(path, O_RDONLY | O_CLOEXEC);
    while (file < 0 && errno == EINTR);
    if (file < 0) return WAVE_CANNOT_OPEN;
    int result = read_wave_descriptor(file, wave);
    if (close(file) != 0 && result == WAVE_OK) return WAVE_CANNOT_CLOSE;
    return result;
}

void resample_wave(WAVE_TABLE *wave) {
    // The reader never stores more than the table holds; a table filled by hand is held to it.
    int64_t n = wave->frames;
    if (n < 0) n = 0;
    if (n > WAVE_MAX_FRAMES) n = WAVE_MAX_FRAMES;
    int exponent = 0;
    // The largest power of two strictly below the frame count, 1 for two frames or fewer.
    while (n > 2 && (int64_t(1) << (exponent + 1)) < n) exponent++;
    int64_t m = int64_t(1) << exponent;
    wave->exponent = exponent;
    wave->samples = (int32_t)m;
    if (n == 0) {
        wave->output[0] = 32768;
        return;
    }
    int64_t low = 65537, high = -1;
    for (int64_t k = 0; k < m; k++) {
        uint16_t v = wave->input[k * n / m];
        wave->output[k] = v;
        if (v < low) low = v;
        if (v > high) high = v;
    }
    // Without a range to stretch (one value throughout) the wave is the zero line.
    for (int64_t k = 0; k < m; k++)
        wave->output[k] =
            high == low ? 32768 : uint16_t((wave->output[k] - low) * 65535 / (high - low));
}

int write_wave_text(FILE *out, const char *name, const WAVE_TABLE *wave) {
    fprintf(out, "\ndata %s \n{\n", name);
    // Plain ASCII: the text is pasted into sources, which every editor must show alike.
    fprintf(out, " %7d // %3d wavelengths (number of wave periods - change it if needed)\n", 1, 1);
    fprintf(out, " %7d // %d samples (= 2^%d)\n", wave->exponent, wave->samples, wave->exponent);
    for (int k = 0; k < wave->samples; k++) {
        int v = wave->output[k];
        fprintf(out, " %3d %3d // %6d\n", v % 256, v / 256, v - 32768);
    }
    fputs("}\n", out);
    return ferror(out) ? -1 : 0;
}

void wave_error_box(int code, const char *path, const char **title, char *text, int size,
                    const char **button) {
    *title = "Error";
    *button = "continue";
    switch (code) {
    case WAVE_CANNOT_OPEN:
        snprintf(text, (size_t)size, "cannot open file %.80s", path);
        break;
    case WAVE_BAD_FORMAT:
        snprintf(text, (size_t)size, "%.80s has bad WAV format", path);
        if (format_problem[0] != 0) {
            size_t n = strlen(text);
            snprintf(text + n, (size_t)size - n, ": %s", format_problem);
        }
        break;
    case WAVE_CANNOT_SEEK:
        *title = "error";
        snprintf(text, (size_t)size, "cannot seek in %.80s", path);
        break;
    case WAVE_CANNOT_READ:
        snprintf(text, (size_t)size, "cannot read from %.80s", path);
        break;
    case WAVE_TOO_LONG:
        snprintf(text, (size_t)size, "wav must not exceed %d samples", WAVE_MAX_FRAMES);
        break;
    case WAVE_CANNOT_CLOSE:
        *title = "error";
        snprintf(text, (size_t)size, "cannot close %.80s", path);
        break;
    default:
        *title = "error";
        *button = " ok ";
        snprintf(text, (size_t)size, "cannot create txt file");
        break;
    }
}
