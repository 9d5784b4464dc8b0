// The SDL2 functions the window and audio backends call, reached through a table that
// sdl_library_loaded fills from libSDL2-2.0.so.0 at the first need, so that a headless run
// loads neither SDL nor the display and audio libraries behind it. Included after SDL.h, it
// turns each name into its table entry: the backends' code reads as plain SDL calls.
#pragma once
#include <SDL2/SDL.h>

// Every SDL function a backend calls (a call of one not listed fails to link).
#define SDL_CALLS(X)                                                                               \
    X(SDL_CloseAudioDevice)                                                                        \
    X(SDL_ConvertPixels)                                                                           \
    X(SDL_CreateWindow)                                                                            \
    X(SDL_DestroyWindow)                                                                           \
    X(SDL_FillRect)                                                                                \
    X(SDL_GameControllerAddMappingsFromRW)                                                         \
    X(SDL_GameControllerClose)                                                                     \
    X(SDL_GameControllerGetAxis)                                                                   \
    X(SDL_GameControllerGetJoystick)                                                               \
    X(SDL_GameControllerOpen)                                                                      \
    X(SDL_GetCurrentVideoDriver)                                                                   \
    X(SDL_GetDisplayBounds)                                                                        \
    X(SDL_GetDisplayUsableBounds)                                                                  \
    X(SDL_GetGlobalMouseState)                                                                     \
    X(SDL_GetModState)                                                                  \
    X(SDL_GetQueuedAudioSize)                                                                      \
    X(SDL_GetWindowBordersSize)                                                                    \
    X(SDL_GetWindowDisplayIndex)                                                                   \
    X(SDL_GetWindowFlags)                                                                          \
    X(SDL_GetWindowID)                                                                             \
    X(SDL_GetWindowPosition)                                                                       \
    X(SDL_GetWindowSize)                                                                           \
    X(SDL_GetWindowSurface)                                                                        \
    X(SDL_Init)                                                                                    \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_IsGameController)                                                                        \
    X(SDL_JoystickInstanceID)                                                                      \
    X(SDL_LockSurface)                                                                             \
    X(SDL_MapRGB)                                                                                  \
    X(SDL_NumJoysticks)                                                                            \
    X(SDL_OpenAudioDevice)                                                                         \
    X(SDL_PauseAudioDevice)                                                                        \
    X(SDL_PeepEvents)                                                                              \
    X(SDL_PollEvent)                                                                               \
    X(SDL_PushEvent)                                                                               \
    X(SDL_QueueAudio)                                                                              \
    X(SDL_Quit)                                                                                    \
    X(SDL_RWFromFile)                                                                              \
    X(SDL_RaiseWindow)                                                                             \
    X(SDL_RegisterEvents)                                                                          \
    X(SDL_SetHint)                                                                                 \
    X(SDL_SetWindowFullscreen)                                                                     \
    X(SDL_SetWindowMaximumSize)                                                                    \
    X(SDL_SetWindowMinimumSize)                                                                    \
    X(SDL_SetWindowPosition)                                                                       \
    X(SDL_SetWindowResizable)                                                                      \
    X(SDL_SetWindowSize)                                                                           \
    X(SDL_SetWindowTitle)                                                                          \
    X(SDL_ShowSimpleMessageBox)                                                                    \
    X(SDL_ShowWindow)                                                                              \
    X(SDL_UnlockSurface)                                                                           \
    X(SDL_UpdateWindowSurface)                                                                     \
    X(SDL_UpdateWindowSurfaceRects)                                                                \
    X(SDL_WaitEvent)                                                                \
    X(SDL_WasInit)                                                                                 \
    X(SDL_memset)

// Holds one function pointer per name in SDL_CALLS. There are no initialisers: the global table
// starts all null because it is static, while the loader's local one is indeterminate until each
// lookup has assigned its entry. The loader copies the local table over the global one only when
// it is complete, so a library lacking a single function leaves every global entry null, not just
// that one.
struct SDL_CALL_TABLE {
// The type comes from SDL.h's own declaration, so a call through the table is checked like a
// direct one: SDL_Quit gives a member of type void (*)(). decltype does not evaluate its operand,
// so taking the address here needs no SDL library at link time. The leading :: picks the global
// function, not the member of the same name being declared.
#define SDL_CALL_ENTRY(name) decltype(&::name) name;
    // Expanded before the redirects below exist; after them each name would arrive here as
    // sdl_calls.name and the member declarations would not compile. A name added to the list gets
    // its member and its lookup from it, but its redirect has to be added by hand.
    SDL_CALLS(SDL_CALL_ENTRY)
#undef SDL_CALL_ENTRY
};
// Written once, inside the loader's call_once, and only read afterwards, so calls through it take
// no lock. A thread that has had true from sdl_library_loaded sees the filled entries. Before that
// the entries are null, and calling one is a call through a null pointer.
extern SDL_CALL_TABLE sdl_calls;

// Loads the library and fills the table once (any thread; later calls give the same answer):
// false when it or one of its functions is missing, and then no SDL call may be made.
bool sdl_library_loaded();

#ifndef SDL_CALLS_DIRECT
// Each redirect is an object-like macro, so it also catches a name used without a call, such as
// one whose address is taken. The name inside its own replacement is not expanded again, so
// SDL_Quit() becomes sdl_calls.SDL_Quit() and stops there. The loader's source defines
// SDL_CALLS_DIRECT because its table.name would otherwise turn into table.sdl_calls.name.
#define SDL_CloseAudioDevice sdl_calls.SDL_CloseAudioDevice
#define SDL_ConvertPixels sdl_calls.SDL_ConvertPixels
#define SDL_CreateWindow sdl_calls.SDL_CreateWindow
#define SDL_DestroyWindow sdl_calls.SDL_DestroyWindow
#define SDL_FillRect sdl_calls.SDL_FillRect
// SDL.h defines SDL_GameControllerAddMappingsFromFile as a macro over this function and
// SDL_RWFromFile, so code using that macro needs both entries.
#define SDL_GameControllerAddMappingsFromRW sdl_calls.SDL_GameControllerAddMappingsFromRW
#define SDL_GameControllerClose sdl_calls.SDL_GameControllerClose
#define SDL_GameControllerGetAxis sdl_calls.SDL_GameControllerGetAxis
#define SDL_GameControllerGetJoystick sdl_calls.SDL_GameControllerGetJoystick
#define SDL_GameControllerOpen sdl_calls.SDL_GameControllerOpen
#define SDL_GetCurrentVideoDriver sdl_calls.SDL_GetCurrentVideoDriver
#define SDL_GetDisplayBounds sdl_calls.SDL_GetDisplayBounds
#define SDL_GetDisplayUsableBounds sdl_calls.SDL_GetDisplayUsableBounds
#define SDL_GetGlobalMouseState sdl_calls.SDL_GetGlobalMouseState
#define SDL_GetModState sdl_calls.SDL_GetModState
#define SDL_GetQueuedAudioSize sdl_calls.SDL_GetQueuedAudioSize
// SDL's order is top, left, bottom, right, unlike window_frame's left, top, right, bottom. All
// four are int pointers, so the compiler cannot notice a swap.
#define SDL_GetWindowBordersSize sdl_calls.SDL_GetWindowBordersSize
#define SDL_GetWindowDisplayIndex sdl_calls.SDL_GetWindowDisplayIndex
#define SDL_GetWindowFlags sdl_calls.SDL_GetWindowFlags
#define SDL_GetWindowID sdl_calls.SDL_GetWindowID
#define SDL_GetWindowPosition sdl_calls.SDL_GetWindowPosition
#define SDL_GetWindowSize sdl_calls.SDL_GetWindowSize
// The surface belongs to the window and becomes invalid when the window is resized, so callers
// fetch it again for each paint and keep no pointer to it.
#define SDL_GetWindowSurface sdl_calls.SDL_GetWindowSurface
#define SDL_Init sdl_calls.SDL_Init
#define SDL_InitSubSystem sdl_calls.SDL_InitSubSystem
#define SDL_IsGameController sdl_calls.SDL_IsGameController
#define SDL_JoystickInstanceID sdl_calls.SDL_JoystickInstanceID
// A successful lock needs SDL_UnlockSurface on every way out; present_rects unlocks on its failed
// realloc too, and before it sends the surface to the window.
#define SDL_LockSurface sdl_calls.SDL_LockSurface
#define SDL_MapRGB sdl_calls.SDL_MapRGB
#define SDL_NumJoysticks sdl_calls.SDL_NumJoysticks
#define SDL_OpenAudioDevice sdl_calls.SDL_OpenAudioDevice
#define SDL_PauseAudioDevice sdl_calls.SDL_PauseAudioDevice
#define SDL_PeepEvents sdl_calls.SDL_PeepEvents
#define SDL_PollEvent sdl_calls.SDL_PollEvent
// The wake-up path calls this from threads other than the GUI thread; SDL's event queue has its
// own lock.
#define SDL_PushEvent sdl_calls.SDL_PushEvent
#define SDL_QueueAudio sdl_calls.SDL_QueueAudio
#define SDL_Quit sdl_calls.SDL_Quit
#define SDL_RWFromFile sdl_calls.SDL_RWFromFile
#define SDL_RaiseWindow sdl_calls.SDL_RaiseWindow
#define SDL_RegisterEvents sdl_calls.SDL_RegisterEvents
// The moment matters: the video driver hint must be set before SDL_Init chooses a driver, and the
// framebuffer hint before the window's surface is first fetched.
#define SDL_SetHint sdl_calls.SDL_SetHint
#define SDL_SetWindowFullscreen sdl_calls.SDL_SetWindowFullscreen
#define SDL_SetWindowMaximumSize sdl_calls.SDL_SetWindowMaximumSize
// SDL clamps a new size to the window's limits, so open() drops the minimum to 1 x 1 before
// resizing and sets the real one afterwards. Otherwise going from a 640 x 480 picture to a 320 x
// 200 one would stay at the old minimum.
#define SDL_SetWindowMinimumSize sdl_calls.SDL_SetWindowMinimumSize
#define SDL_SetWindowPosition sdl_calls.SDL_SetWindowPosition
#define SDL_SetWindowResizable sdl_calls.SDL_SetWindowResizable
#define SDL_SetWindowSize sdl_calls.SDL_SetWindowSize
#define SDL_SetWindowTitle sdl_calls.SDL_SetWindowTitle
#define SDL_ShowSimpleMessageBox sdl_calls.SDL_ShowSimpleMessageBox
#define SDL_ShowWindow sdl_calls.SDL_ShowWindow
#define SDL_UnlockSurface sdl_calls.SDL_UnlockSurface
#define SDL_UpdateWindowSurface sdl_calls.SDL_UpdateWindowSurface
#define SDL_UpdateWindowSurfaceRects sdl_calls.SDL_UpdateWindowSurfaceRects
#define SDL_WaitEvent sdl_calls.SDL_WaitEvent
#define SDL_WasInit sdl_calls.SDL_WasInit
// Needed although sdl.cpp never names it: SDL_zero, used by wake(), is an SDL.h macro that expands
// to SDL_memset. The redirect works there because macros are expanded where they are used, not
// where they are defined.
#define SDL_memset sdl_calls.SDL_memset
#endif
