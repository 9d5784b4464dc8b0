// The SDL window tests' wait for input: SDL's own wait for the next event on the window layer's
// display connection or devices (a key, the pointer, a focus change, an exposure, a controller),
// left in the queue for window_events to serve.
#pragma once
#include <SDL2/SDL.h>

#include <chrono>

// Blocks until SDL has an event queued or the deadline passes (false then).
inline bool wait_for_sdl_event(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && SDL_WaitEventTimeout(nullptr, int(left.count())) == 1;
}
