// What a simple SDL game costs for its display, to put beside the console's: a window of
// 640 x 480 at a whole scale that gets a full new frame 60 times a second through a streaming
// texture (lock, write every pixel, unlock, copy scaled, present), paced by a sleep to each
// frame's time. window_scale.py runs it beside `run`.
// Usage: sdl_streaming SECONDS SCALE (DISPLAY names the server).
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10, scale = argc > 2 ? atoi(argv[2]) : 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl_streaming: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window = SDL_CreateWindow("sdl_streaming", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, 640 * scale, 480 * scale, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture *texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                                        SDL_TEXTUREACCESS_STREAMING, 640, 480)
                                    : nullptr;
    if (!texture) {
        fprintf(stderr, "sdl_streaming: %s\n", SDL_GetError());
        return 1;
    }
    uint64_t frequency = SDL_GetPerformanceFrequency(), start = SDL_GetPerformanceCounter();
    for (int frame = 0; frame < seconds * 60; frame++) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        void *pixels;
        int pitch;
        SDL_LockTexture(texture, nullptr, &pixels, &pitch);
        for (int y = 0; y < 480; y++) {
            uint32_t *row = (uint32_t *)((uint8_t *)pixels + (size_t)y * pitch);
            for (int x = 0; x < 640; x++) row[x] = uint32_t((x + frame) ^ (y * 3)) * 0x010203u;
        }
        SDL_UnlockTexture(texture);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        uint64_t due = start + (uint64_t)(frame + 1) * frequency / 60, now = SDL_GetPerformanceCounter();
        if (due > now) SDL_Delay((uint32_t)((due - now) * 1000 / frequency));
    }
    SDL_Quit();
    return 0;
}
