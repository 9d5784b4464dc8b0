// The sound device under the audio output: a queue of 44100 Hz mono 16-bit samples that plays
// as it is fed. SDL2's audio queue in the programs (audio_sdl.cpp); Web Audio in the page.
#pragma once
#include <cstdint>

// Opens the default output device with a buffer of device_samples samples (the page has its
// own) and starts it: 0 or -1.
int audio_device_open(uint32_t device_samples);
// Closes the device, dropping what it had queued (nothing when none is open).
void audio_device_close();
// Bytes queued that the device has not played yet.
uint32_t audio_device_queued_bytes();
// Appends count bytes of samples to the queue: 0 or the device's error code.
int audio_device_queue(const int16_t *samples, uint32_t count);
