// Audio output: the synthesizer's samples in 50 ms buffers (10 ms in the page; 5 ms pieces at
// the live pace of the studio's player), the 60-second silence cut-off, the device queue
// (audio_device.h; a silent sink when the process has no display) and the WAV recording that
// the runner's -wav= option switches on.
#pragma once
#include <cstdint>

constexpr uint32_t AUDIO_RATE = 44100;
#ifdef __EMSCRIPTEN__
// The page schedules each buffer as it comes (a key's sound waits for the buffer it falls in to
// fill): 10 ms buffers there, and as many slots as keep the same 0.45 s of queue.
constexpr uint32_t BUFFER_SAMPLES = 441; // 10 ms
constexpr uint32_t QUEUE_SLOTS = 46;     // at most QUEUE_SLOTS - 1 buffers in the device
#else
constexpr uint32_t BUFFER_SAMPLES = 2205; // 50 ms
constexpr uint32_t QUEUE_SLOTS = 10;      // at most QUEUE_SLOTS - 1 buffers in the device
#endif
constexpr uint32_t BUFFER_BYTES = BUFFER_SAMPLES * 2;
constexpr uint32_t DEVICE_SAMPLES = 2048; // the device's own buffer for applications
// The live pace: what is played as a key goes down must be heard at once, so the buffers are
// handed over in 5 ms pieces to a device of a 512-sample buffer (11.6 ms).
constexpr uint32_t LIVE_BUFFER_SAMPLES = 220;
constexpr uint32_t LIVE_DEVICE_SAMPLES = 512;
static_assert(LIVE_BUFFER_SAMPLES <= BUFFER_SAMPLES, "a piece fits the filling buffer");
constexpr uint32_t SILENCE_LIMIT = 2646000; // 60 s of zero samples
constexpr uint32_t WAV_BLOCK_BYTES = 44100; // the recording is written in half seconds
constexpr uint32_t WAV_HEADER_BYTES = 44;

// Samples from the synthesizer (VM thread): stored in the filling buffer, which goes to
// sound_put_buffer when full; zero samples count towards the silence cut-off.
void audio_put_samples(const int16_t *samples, uint32_t count);
void audio_put_silence(uint64_t count);
// Every sample the synthesizer made since the process started (or audio_reset), also those the
// silence cut-off or a full queue dropped: machine time in samples (VM thread).
uint64_t audio_samples_made();
// The filling buffer's samples, made and not handed over yet (VM thread): their count.
uint32_t audio_filling(const int16_t **samples);
// Samples still missing from the filling buffer (1..audio_buffer_samples()).
uint32_t audio_samples_to_buffer();

// How the output is paced. Applications (and their recordings, and the page) hand 50 ms
// buffers to a device of 2048 samples; the studio's player, which plays keys as they come,
// asks for the live pace: 5 ms pieces, a 512-sample device buffer and the same 0.45 s queue
// limit. Only the sizes differ: the samples, the recording and the silence cut-off are the
// same. Set on the thread that makes the samples, or while none are made; a partly filled
// buffer longer than a new piece goes out as it is, and a device open with another buffer
// size is opened again at the next buffer (what it had queued is dropped).
enum AUDIO_PACE : int {
    AUDIO_PACE_APPLICATION = 0,
    AUDIO_PACE_LIVE = 1,
};
void audio_set_pace(AUDIO_PACE pace);
// Samples of the current pace's buffer.
uint32_t audio_buffer_samples();
// Sound handed to the device and not played yet, with the part of the filling buffer: the
// samples a new sound waits for. -1 while no device is open (a silent sink, a recording).
int64_t audio_samples_ahead();

// One full buffer (BUFFER_SAMPLES samples): into the recording, then to the device.
void sound_put_buffer(const int16_t *buffer);
// Opens the default output device (audio_device.h), 44100 Hz mono 16-bit: 0 or -1.
int intern_open_speaker();

// Runner: switches recording on into path, created at once with the header of an empty
// recording; an empty path switches it off. A recording already running is finished first.
// Where a file of that name exists, the recording goes to NAME.partial-PID.wav beside it and
// replaces it only at audio_finish, so that a failed or killed run leaves the earlier file as
// it was (and the part recorded under that name); a device or a pipe is written in place.
// 0, or -1 when the file cannot be created (said on stderr; audio_recording_failed is 1).
int audio_set_wav_path(const char *path);
// 1 once the recording failed (the file could not be created or written; the reason went to
// stderr as "run: cannot record to FILE: REASON" when it happened).
int audio_recording_failed();
// Machine shutdown: the sound collected since the last half second, and the partly filled
// buffer, are written and the header updated. Recording goes on.
void audio_flush();
// Runner end (any thread): as audio_flush, then the recording is closed, takes its name and is
// switched off. A recording of no sound at all holds the silence the synthesizer made so far
// (at most the 60 seconds of the silence cut-off): the length of a run that played nothing.
void audio_finish();

// Where full buffers go besides the recording.
enum AUDIO_OUTPUT : int {
    AUDIO_OUTPUT_AUTO = 0,   // the device when the process shows windows, else the sink
    AUDIO_OUTPUT_DEVICE = 1, // always the device
    AUDIO_OUTPUT_SINK = 2,   // never the device
};
void audio_set_output(AUDIO_OUTPUT output);

struct AUDIO_STATS {
    uint64_t buffers;  // full buffers handed to sound_put_buffer
    uint64_t queued;   // buffers queued in the device
    uint64_t dropped;  // buffers lost: device not open or its queue full
    uint64_t sunk;     // buffers that went to the silent sink
    uint64_t recorded; // bytes of samples written to the WAV file
    int device_open;
    int recording; // 1 while the WAV path is set and no failure switched it off
};
AUDIO_STATS audio_stats();

// Back to the state of a fresh process (tests): no recording, empty buffer, silence counter
// at its cut-off, statistics cleared. The device stays open if it was.
void audio_reset();
