// The sound device on SDL2's audio queue: the default output device, 44100 Hz mono 16-bit,
// fed without a callback.
#include "console/run/runtime/audio.h"
#include "console/run/runtime/audio_device.h"
#include "console/win/process.h"

#include <SDL.h>
#include "console/win/sdl_calls.h"
#include <cstring>
#include <dlfcn.h>

namespace {

SDL_AudioDeviceID device = 0;

// The ALSA library prints every failed attempt to open a device on stderr, a dozen lines each:
// a machine without sound is no error of the program's, so its reports are dropped.
extern "C" void quiet_alsa_report(const char *, int, const char *, int, const char *, ...) {}

void quiet_alsa() {
    static bool done = false;
    if (done) return;
    done = true;
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using REPORT = void (*)(const char *, int, const char *, int, const char *, ...);
    auto set_handler = (int (*)(REPORT))dlsym(alsa, "snd_lib_error_set_handler");
    if (set_handler != nullptr) set_handler(quiet_alsa_report);
    // Kept loaded: the audio library keeps using the handler.
}

} // namespace

int audio_device_open(uint32_t device_samples) {
    if (!sdl_library_loaded()) {
        write_log("error: intern_open_speaker: the audio library cannot be loaded\n");
        return -1;
    }
    quiet_alsa();
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        int r = SDL_InitSubSystem(SDL_INIT_AUDIO);
        if (r != 0) {
            write_log("error: intern_open_speaker: starting the audio system failed (%d)\n", r);
            return -1;
        }
    }
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = int(AUDIO_RATE);
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = uint16_t(device_samples);
    want.callback = nullptr; // fed through SDL_QueueAudio
    SDL_AudioDeviceID d = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (d == 0) {
        write_log("error: intern_open_speaker: opening the audio device failed (%d)\n", int(d));
        return -1;
    }
    SDL_PauseAudioDevice(d, 0);
    device = d;
    return 0;
}

void audio_device_close() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
}

uint32_t audio_device_queued_bytes() {
    return SDL_GetQueuedAudioSize(device);
}

int audio_device_queue(const int16_t *samples, uint32_t count) {
    return SDL_QueueAudio(device, samples, count);
}
