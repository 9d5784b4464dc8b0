// The one way to the screen, checked in the sources: only the SDL backend (console/win/sdl.cpp,
// the GUI thread's file) calls SDL's video, event and message-box functions, and no file of the
// programs talks a display protocol itself (X11, xcb, Wayland) or includes its headers.
#include <gtest/gtest.h>

#include <filesystem>
// g++ 12 with AddressSanitizer warns of std::function members inside std::regex's compiled
// states as maybe uninitialized (a false positive in the library's own code).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <set>
#include <string>

#include "tests/support/files.h"

namespace {

const std::string SOURCE_DIR = CONSOLE_SOURCE_DIR;

// Calls of SDL's video, window, renderer, surface, event and message-box functions.
const std::regex SDL_VIDEO(
    R"(\bSDL_(CreateWindow\w*|DestroyWindow|\w*Window\w*|\w*Renderer\w*|Render\w+|\w*Texture\w*|)"
    R"(\w*Surface\w*|GetDisplay\w+|GetNumVideo\w+|GetCurrentVideoDriver|VideoInit|PollEvent|)"
    R"(WaitEvent\w*|PumpEvents|PeepEvents|ShowSimpleMessageBox|ShowMessageBox|GetGlobalMouseState|)"
    R"(GetMouseState|WarpMouse\w*|GetModState|StartTextInput|GL_\w+)\s*\(|SDL_INIT_VIDEO)");
// Display protocols spoken directly.
const std::regex DISPLAY_PROTOCOL(
    R"(#\s*include\s*[<"](X11/|xcb/|wayland-|SDL2/SDL_syswm)|\b(xcb_\w+|X(Open|Put|Shm|Sync|Flush|Send)\w*|wl_\w+)\s*\()");

// The files whose own text holds the SDL calls: the backend and the table that loads them.
const std::set<std::string> SDL_FILES = {"console/win/sdl.cpp", "console/win/sdl_calls.h",
                                         "console/win/sdl_calls.cpp"};

TEST(OneWayToTheScreen, OnlyTheSdlBackendCallsSdlVideoAndNobodyTalksToTheDisplay) {
    int files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(SOURCE_DIR + "/console")) {
        std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::string path = std::filesystem::relative(entry.path(), SOURCE_DIR).string();
        std::string text = read_file(entry.path().string());
        files++;
        std::smatch m;
        if (!SDL_FILES.count(path) && std::regex_search(text, m, SDL_VIDEO))
            ADD_FAILURE() << path << " calls SDL's video " << m.str()
                          << ": only console/win/sdl.cpp, on the GUI thread, may";
        if (std::regex_search(text, m, DISPLAY_PROTOCOL))
            ADD_FAILURE() << path << " talks to the display itself: " << m.str();
    }
    EXPECT_GT(files, 50);
}

} // namespace
