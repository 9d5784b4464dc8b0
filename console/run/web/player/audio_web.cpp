// The sound device in the page: Web Audio at 44100 Hz, each buffer of samples posted to the
// page's audio worklet (or, without worklets, scheduled right after the one before it). The
// page's audio context starts with the first click, tap or key.
#include "console/run/runtime/audio_device.h"

#include <emscripten.h>

EM_JS(int, page_audio_open, (), { return consolePage.audioOpen(); });
EM_JS(double, page_audio_queued, (), { return consolePage.audioQueued(); });
EM_JS(int, page_audio_queue, (const int16_t *samples, int count),
      { return consolePage.audioQueue(samples, count); });

// The page's audio worklet has a buffer of its own.
int audio_device_open(uint32_t) {
    return page_audio_open();
}

void audio_device_close() {}

uint32_t audio_device_queued_bytes() {
    return (uint32_t)page_audio_queued() * 2;
}

int audio_device_queue(const int16_t *samples, uint32_t count) {
    return page_audio_queue(samples, (int)(count / 2));
}
