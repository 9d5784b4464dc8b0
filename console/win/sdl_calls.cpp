// The SDL2 call table: the library opened and its functions looked up at the first need.
#define SDL_CALLS_DIRECT
#include "console/win/sdl_calls.h"

#include <dlfcn.h>
#include <mutex>

SDL_CALL_TABLE sdl_calls;

bool sdl_library_loaded() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Kept open for the life of the process, as a linked library would be.
        void *library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        SDL_CALL_TABLE table;
        bool complete = true;
#define SDL_CALL_LOOKUP(name)                                                                      \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name));                    \
    complete = complete && table.name != nullptr;
        SDL_CALLS(SDL_CALL_LOOKUP)
#undef SDL_CALL_LOOKUP
        if (!complete) return;
        sdl_calls = table;
        loaded = true;
    });
    return loaded;
}
