// Reading WAV sample frames, resampling and stretching them, and writing the data declaration
// that the synthesizer's sampled waveform reads. Every field of the file is checked before use.
#include "console/soundtext/wave.h"
#include "console/lib/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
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
std::string warnings; // of the last read, one a line

int bad_format(const char *problem, int value = 0) {
    snprintf(format_problem, sizeof format_problem, problem, value);
    return WAVE_BAD_FORMAT;
}

// A data chunk longer than the file holds: the samples that are there are converted, and the
// warning names both lengths. 0 and 0xFFFFFFFF-like lengths are those of a streamed file.
void note_cut_short(int64_t declared, int64_t available, int frame_bytes) {
    if (declared <= available || available < 0 || declared >= 0xFFFFFF00) return;
    char line[200];
    snprintf(line, sizeof line,
             "warning: the file is cut short: its data chunk says %lld bytes, %lld follow; the "
             "%lld whole frames there are converted",
             (long long)declared, (long long)available, (long long)(available / frame_bytes));
    warnings += line;
    warnings += '\n';
}

// The chunks after "RIFF....WAVE" of a file whose fmt chunk is not the plain 16 bytes at its
// start (WAVE_FORMAT_EXTENSIBLE, a float format's 18): the fmt chunk's first 40 bytes into fmt
// (*fmt_size its length) and where the data chunk's bytes start and how many it says.
int walk_chunks(int file, uint8_t fmt[40], uint32_t *fmt_size, int64_t *data_at,
                int64_t *declared) {
    *fmt_size = 0;
    int64_t at = 12;
    for (int chunk = 0; chunk < 64; chunk++) {
        uint8_t head[8];
        if (lseek(file, at, SEEK_SET) != at) return WAVE_CANNOT_SEEK;
        if (read_fully(file, head, 8) != 8) break;
        uint32_t size = load_le32(head + 4);
        if (memcmp(head, "fmt ", 4) == 0 && *fmt_size == 0) {
            if (size < 16) return bad_format("a fmt chunk of %d bytes (16 at least)", int(size));
            size_t wanted = std::min<size_t>(size, 40);
            if (read_fully(file, fmt, wanted) != long(wanted))
                return bad_format("shorter than its fmt chunk");
            *fmt_size = size;
        } else if (memcmp(head, "data", 4) == 0) {
            if (*fmt_size == 0) return bad_format("no fmt chunk before the data");
            *data_at = at + 8;
            *declared = size;
            return WAVE_OK;
        }
        at += 8 + int64_t(size) + (size & 1);
    }
    return bad_format(*fmt_size ? "no data chunk" : "no fmt chunk");
}
} // namespace

const char *wave_format_problem() {
    return format_problem;
}

const char *wave_warnings() {
    return warnings.c_str();
}

int read_wave_descriptor(int file, WAVE_TABLE *wave) {
    wave->frames = 0;
    format_problem[0] = 0;
    warnings.clear();
    uint8_t header[WAVE_HEADER_SIZE];
    if (read_fully(file, header, sizeof header) != (long)sizeof header)
        return bad_format("shorter than a WAV header");
    if (memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0)
        return bad_format("not a RIFF WAVE file");
    // The plain file: a 16-byte fmt chunk at the start and the samples after the 44 bytes. Any
    // other layout is walked chunk by chunk.
    uint8_t fmt[40] = {};
    int64_t data_at = WAVE_HEADER_SIZE, declared = -1;
    bool plain = memcmp(header + 12, "fmt ", 4) == 0 && load_le32(header + 16) == 16;
    if (plain) {
        memcpy(fmt, header + 20, 16);
    } else {
        uint32_t fmt_size;
        if (int r = walk_chunks(file, fmt, &fmt_size, &data_at, &declared)) return r;
    }
    int format = load_le16(fmt), channels = load_le16(fmt + 2), bits = load_le16(fmt + 14);
    // WAVE_FORMAT_EXTENSIBLE names its format in the first two bytes of its sub-format.
    if (format == 0xFFFE && !plain) format = load_le16(fmt + 24);
    if (format == 3)
        return bad_format("%d-bit IEEE float samples (8- or 16-bit PCM is read)", bits);
    if (format != 1) return bad_format("format %d, not PCM (8- or 16-bit PCM is read)", format);
    if (channels != 1 && channels != 2)
        return bad_format("%d channels (1 or 2 are read)", channels);
    if (bits != 8 && bits != 16) return bad_format("%d-bit PCM (8- or 16-bit PCM is read)", bits);
    int frame_bytes = bits * channels / 8;
    int64_t bytes;
    struct stat status;
    bool known = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    if (plain) {
        bytes = sample_bytes(file, header);
        if (memcmp(header + 36, "data", 4) == 0 && bytes >= 0)
            note_cut_short(load_le32(header + 40), bytes, frame_bytes);
    } else {
        int64_t available = known ? std::max<int64_t>(status.st_size - data_at, 0) : -1;
        bytes = available >= 0 && (declared > available || declared == 0) ? available : declared;
        note_cut_short(declared, available, frame_bytes);
    }
    int64_t frames = bytes < 0 ? INT64_MAX : bytes / frame_bytes;
    if (lseek(file, data_at, SEEK_SET) != data_at) return WAVE_CANNOT_SEEK;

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

void note_table_size(const WAVE_TABLE *wave) {
    if (wave->samples < 16384) return;
    char line[300];
    snprintf(line, sizeof line,
             "warning: the table of %d samples takes %d bytes, more than an application holds "
             "(32K with its code); a sound of at most 8193 frames makes a table of 8192 (sox "
             "IN.wav OUT.wav trim 0 8193s)",
             int(wave->samples), int(wave->samples) * 2);
    warnings += line;
    warnings += '\n';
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
