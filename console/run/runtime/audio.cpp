// Audio output and WAV recording. The VM thread fills the buffer (50 ms, or 5 ms pieces at the
// live pace) and hands full buffers to the recording and to the device; the runner may bring the
// recording up to date from its own thread at the end, so everything the recording reads is under
// record_lock.
#include "console/run/runtime/audio.h"
#include "console/lib/byte_order.h"
#include "console/run/runtime/audio_device.h"
#include "console/win/process.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "samples are written as stored");

namespace {

// ---- the pace (audio.h) ----

struct PACE_SETTING {
    uint32_t buffer_samples; // a buffer handed over
    uint32_t device_samples; // the device's own buffer
    uint32_t queue_slots;    // at most queue_slots - 1 buffers in the device
};
// Both keep the same queue limit in time (0.45 s natively).
constexpr PACE_SETTING PACES[] = {
    {BUFFER_SAMPLES, DEVICE_SAMPLES, QUEUE_SLOTS},
    {LIVE_BUFFER_SAMPLES, LIVE_DEVICE_SAMPLES,
     (QUEUE_SLOTS - 1) * BUFFER_SAMPLES / LIVE_BUFFER_SAMPLES + 1},
};
// The size of a buffer: set by audio_set_pace, read by whoever asks audio_samples_to_buffer.
std::atomic<uint32_t> buffer_samples{BUFFER_SAMPLES};
std::atomic<int> pace{AUDIO_PACE_APPLICATION};

// ---- the filling buffer (written by the VM thread) ----

int16_t filling[BUFFER_SAMPLES];
// Samples stored in filling. Stores are released so that a flush on another thread, holding
// record_lock, may read filling[recorded_part, fill); the VM thread moves fill back to 0 only
// under record_lock.
std::atomic<uint32_t> fill{0};
uint32_t silence = SILENCE_LIMIT; // the process starts after a long silence
// Every sample the synthesizer made, also those the silence cut-off dropped: machine time in
// samples, for the silent length of a recording that got no sound (VM thread writes).
std::atomic<uint64_t> samples_made{0};

// ---- the recording (under record_lock) ----

std::mutex record_lock;
std::string wav_path;    // the target named on the command line
std::string wav_written; // the file written: the target, or a partial one beside it
bool recording = false;  // path set, no failure yet
std::atomic<bool> record_failure{false};
int wav_file = -1;      // created when the path is set
uint32_t file_position; // end of the written samples
uint8_t block[WAV_BLOCK_BYTES];
uint32_t block_fill;    // bytes collected, not yet in the file
uint32_t recorded_part; // samples of filling already in the recording (after a flush)

// ---- the device (VM thread) ----

std::atomic<int> output{AUDIO_OUTPUT_AUTO};
std::atomic<bool> device_open{false};     // read by audio_stats on any thread
uint32_t device_samples = 0;              // the buffer size the device was opened with
uint32_t open_wait = 0, open_backoff = 1; // buffers until the next attempt to open

struct COUNTERS {
    std::atomic<uint64_t> buffers, queued, dropped, sunk, recorded;
};
COUNTERS counters;

// 0, or an errno when the file could not be closed.
int close_recording() {
    int error = 0;
    if (wav_file >= 0 && close(wav_file) != 0) error = errno;
    wav_file = -1;
    recording = false;
    return error;
}

// The recording cannot go on: said on stderr at once, and the run's exit status tells it.
void recording_failed(int error) {
    close_recording();
    struct stat status;
    bool kept = wav_written != wav_path && stat(wav_written.c_str(), &status) == 0;
    fprintf(stderr, "run: cannot record to %s: %s%s%s%s\n", wav_path.c_str(), strerror(error),
            kept ? " (the part recorded is in " : "", kept ? wav_written.c_str() : "",
            kept ? "; the earlier file is as it was)" : "");
    fflush(stderr);
    record_failure = true;
}

bool write_all(const uint8_t *bytes, uint32_t count, uint32_t at) {
    while (count > 0) {
        ssize_t n = pwrite(wav_file, bytes, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes += n;
        count -= uint32_t(n);
        at += uint32_t(n);
    }
    return true;
}

bool write_header() {
    uint8_t h[WAV_HEADER_BYTES];
    uint32_t data = file_position - WAV_HEADER_BYTES;
    std::memcpy(h, "RIFF", 4);
    store_le32(h + 4, data + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    store_le32(h + 16, 16);
    store_le16(h + 20, 1);
    store_le16(h + 22, 1);
    store_le32(h + 24, AUDIO_RATE);
    store_le32(h + 28, AUDIO_RATE * 2);
    store_le16(h + 32, 2);
    store_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    store_le32(h + 40, data);
    return write_all(h, WAV_HEADER_BYTES, 0);
}

// Creates the file with the header of an empty recording: a new file in the target's place, or
// beside an existing one (a device or a pipe is written to as it is).
bool open_recording() {
    wav_written = wav_path;
    struct stat status;
    bool device = stat(wav_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    if (!device && access(wav_path.c_str(), F_OK) == 0) {
        std::string stem = wav_path;
        size_t slash = stem.rfind('/'), dot = stem.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
            stem.resize(dot);
        wav_written = stem + ".partial-" + std::to_string(getpid()) + ".wav";
    }
    int flags = device ? O_WRONLY : O_RDWR | O_CREAT | O_TRUNC;
    wav_file = open(wav_written.c_str(), flags | O_CLOEXEC, 0666);
    if (wav_file < 0) return false;
    file_position = WAV_HEADER_BYTES;
    return write_header();
}

// The collected bytes go to the end of the file and the header follows them.
void write_block() {
    if (block_fill == 0) return;
    // The header's sizes have 32 bits: a recording stops before it would outgrow them.
    if (uint64_t(file_position) + block_fill > UINT32_MAX) {
        close_recording();
        return;
    }
    if (!write_all(block, block_fill, file_position)) {
        recording_failed(errno);
        return;
    }
    file_position += block_fill;
    counters.recorded += block_fill;
    block_fill = 0;
    if (!write_header()) recording_failed(errno);
}

void record_samples(const int16_t *samples, uint32_t count) {
    if (!recording || count == 0 || wav_file < 0) return;
    // Samples are little-endian in the file as in memory.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(samples);
    uint32_t left = count * 2;
    while (left > 0 && recording) {
        uint32_t n = WAV_BLOCK_BYTES - block_fill < left ? WAV_BLOCK_BYTES - block_fill : left;
        std::memcpy(block + block_fill, bytes, n);
        block_fill += n;
        bytes += n;
        left -= n;
        if (block_fill == WAV_BLOCK_BYTES) write_block();
    }
}

// What the recording has not seen of the filling buffer, then the collected bytes.
void flush_locked() {
    if (!recording) return;
    uint32_t f = fill.load(std::memory_order_acquire);
    if (f > recorded_part) {
        record_samples(filling + recorded_part, f - recorded_part);
        recorded_part = f;
    }
    if (recording && wav_file >= 0) write_block();
}

bool use_device() {
    int o = output.load();
    return o == AUDIO_OUTPUT_DEVICE || (o == AUDIO_OUTPUT_AUTO && win_windows_available());
}

void device_put(const int16_t *buffer, uint32_t count) {
    if (!use_device()) {
        counters.sunk++;
        return;
    }
    const PACE_SETTING &setting = PACES[pace.load(std::memory_order_relaxed)];
    if (device_open && device_samples != setting.device_samples) {
        audio_device_close();
        device_open = false;
        open_wait = 0;
    }
    if (!device_open) {
        // Without a sound device every attempt costs time and the audio library's complaints
        // on stderr: after a failure the next attempts come 1, 2, 4 ... buffers (at most a
        // minute of sound) apart.
        if (open_wait > 0 || intern_open_speaker() != 0) {
            if (open_wait > 0) {
                open_wait--;
            } else {
                open_wait = open_backoff;
                open_backoff = std::min(2 * open_backoff, SILENCE_LIMIT / setting.buffer_samples);
            }
            counters.dropped++;
            return;
        }
        device_open = true;
    }
    // The queued bytes stand for the buffers the device has not finished.
    uint32_t bytes = setting.buffer_samples * 2;
    uint32_t in_device = (audio_device_queued_bytes() + bytes - 1) / bytes;
    if (in_device + 1 > setting.queue_slots - 1) {
        write_log("warning: sound_put_buffer() : all buffers full\n");
        counters.dropped++;
        return;
    }
    int r = audio_device_queue(buffer, count * 2);
    if (r != 0) {
        write_log("error: sound_put_buffer: queueing a buffer to the audio device failed (%d)\n",
                  r);
        counters.dropped++;
        return;
    }
    counters.queued++;
}

// A full buffer of count samples: into the recording (the part a flush has not written yet),
// then out.
void deliver(const int16_t *buffer, uint32_t count) {
    {
        std::lock_guard<std::mutex> hold(record_lock);
        counters.buffers++;
        uint32_t skip = buffer == filling ? recorded_part : 0;
        record_samples(buffer + skip, count - skip);
        if (buffer == filling) {
            recorded_part = 0;
            fill.store(0, std::memory_order_relaxed);
        }
    }
    device_put(buffer, count);
}

// The partly filled buffer is thrown away (silence cut-off).
void discard_filling() {
    if (fill.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> hold(record_lock);
    recorded_part = 0;
    fill.store(0, std::memory_order_relaxed);
}

} // namespace

void audio_put_samples(const int16_t *samples, uint32_t count) {
    samples_made.fetch_add(count, std::memory_order_relaxed);
    uint32_t f = fill.load(std::memory_order_relaxed);
    const uint32_t size = buffer_samples.load(std::memory_order_relaxed);
    if (f >= size) { // the pace changed under a fuller buffer
        deliver(filling, f);
        f = 0;
    }
    for (uint32_t i = 0; i < count;) {
        // A run of sound goes into the buffer in one piece.
        uint32_t n = std::min(count - i, size - f), loud = 0;
        while (loud < n && samples[i + loud] != 0) loud++;
        if (loud > 0) {
            std::memcpy(filling + f, samples + i, loud * sizeof(int16_t));
            silence = 0;
            f += loud;
            i += loud;
        } else {
            i++;
            if (silence >= SILENCE_LIMIT || ++silence == SILENCE_LIMIT) {
                if (f) {
                    fill.store(f, std::memory_order_release);
                    discard_filling();
                    f = 0;
                }
                continue;
            }
            filling[f++] = 0;
        }
        if (f == size) {
            fill.store(f, std::memory_order_release);
            deliver(filling, f);
            f = 0;
        }
    }
    fill.store(f, std::memory_order_release);
}

void audio_put_silence(uint64_t count) {
    static const int16_t zeros[256] = {};
    while (count > 0) {
        if (silence >= SILENCE_LIMIT) {
            fill.store(fill.load(std::memory_order_relaxed), std::memory_order_release);
            discard_filling();
            samples_made.fetch_add(count, std::memory_order_relaxed);
            return; // the rest is cut off as well
        }
        uint32_t n = count < 256 ? uint32_t(count) : 256;
        audio_put_samples(zeros, n);
        count -= n;
    }
}

uint64_t audio_samples_made() {
    return samples_made.load(std::memory_order_relaxed);
}

uint32_t audio_filling(const int16_t **samples) {
    *samples = filling;
    return fill.load(std::memory_order_relaxed);
}

uint32_t audio_samples_to_buffer() {
    uint32_t size = buffer_samples.load(std::memory_order_relaxed);
    uint32_t f = fill.load(std::memory_order_relaxed);
    return f < size ? size - f : 1; // a fuller buffer goes out with the next sample
}

void audio_set_pace(AUDIO_PACE p) {
    pace.store(p, std::memory_order_relaxed);
    buffer_samples.store(PACES[p].buffer_samples, std::memory_order_relaxed);
}

uint32_t audio_buffer_samples() {
    return buffer_samples.load(std::memory_order_relaxed);
}

int64_t audio_samples_ahead() {
    if (!device_open || !use_device()) return -1;
    return int64_t(audio_device_queued_bytes() / 2) + fill.load(std::memory_order_relaxed);
}

void sound_put_buffer(const int16_t *buffer) {
    deliver(buffer, BUFFER_SAMPLES);
}

int intern_open_speaker() {
    if (device_open) return 0;
    uint32_t samples = PACES[pace.load(std::memory_order_relaxed)].device_samples;
    if (audio_device_open(samples) != 0) return -1;
    device_samples = samples;
    device_open = true;
    return 0;
}

namespace {

// The recording's end: brought up to date, closed and renamed over the target when it was
// written beside it (under record_lock).
void finish_locked() {
    if (recording && wav_file >= 0 && file_position == WAV_HEADER_BYTES && block_fill == 0 &&
        fill.load(std::memory_order_acquire) == recorded_part) {
        uint64_t silent =
            std::min<uint64_t>(samples_made.load(std::memory_order_relaxed), SILENCE_LIMIT);
        static const int16_t zeros[BUFFER_SAMPLES] = {};
        while (silent > 0 && recording) {
            uint32_t n = uint32_t(std::min<uint64_t>(silent, BUFFER_SAMPLES));
            record_samples(zeros, n);
            silent -= n;
        }
    }
    flush_locked();
    bool whole = recording && wav_file >= 0;
    if (int error = close_recording()) {
        if (whole) recording_failed(error);
        whole = false;
    }
    if (whole && wav_written != wav_path && rename(wav_written.c_str(), wav_path.c_str()) != 0)
        recording_failed(errno);
}

} // namespace

int audio_set_wav_path(const char *path) {
    std::lock_guard<std::mutex> hold(record_lock);
    finish_locked();
    wav_path = path ? path : "";
    recording = !wav_path.empty();
    block_fill = 0;
    recorded_part = 0;
    if (recording && !open_recording()) {
        int error = errno;
        if (wav_written != wav_path) unlink(wav_written.c_str()); // not even its header
        wav_written = wav_path;
        recording_failed(error);
        return -1;
    }
    return 0;
}

void audio_flush() {
    std::lock_guard<std::mutex> hold(record_lock);
    flush_locked();
}

void audio_finish() {
    std::lock_guard<std::mutex> hold(record_lock);
    finish_locked();
}

int audio_recording_failed() {
    return record_failure.load();
}

void audio_set_output(AUDIO_OUTPUT o) {
    output.store(o);
}

AUDIO_STATS audio_stats() {
    AUDIO_STATS s;
    s.buffers = counters.buffers;
    s.queued = counters.queued;
    s.dropped = counters.dropped;
    s.sunk = counters.sunk;
    s.recorded = counters.recorded;
    s.device_open = device_open;
    std::lock_guard<std::mutex> hold(record_lock);
    s.recording = recording;
    return s;
}

void audio_reset() {
    std::lock_guard<std::mutex> hold(record_lock);
    close_recording();
    record_failure = false;
    wav_path.clear();
    wav_written.clear();
    block_fill = 0;
    recorded_part = 0;
    fill.store(0);
    audio_set_pace(AUDIO_PACE_APPLICATION);
    samples_made.store(0);
    silence = SILENCE_LIMIT;
    counters.buffers = 0;
    counters.queued = 0;
    counters.dropped = 0;
    counters.sunk = 0;
    counters.recorded = 0;
}
