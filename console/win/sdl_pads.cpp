// Gamepads on the GUI thread (SDL backend): up to four game controllers as players 1 to 4, in
// the order they arrive, a player's place kept free while its controller is away. SDL knows
// controllers from its own database and from SDL_GAMECONTROLLERCONFIG; the user's mapping file
// (gamecontrollerdb.txt under $XDG_CONFIG_HOME/console, else ~/.config/console: lines of SDL's
// mapping format, each with its platform field, as SDL takes only those) adds more, and
// is read again when a joystick without a mapping is plugged in, so a line written for it takes
// effect at the next plug.
#include <SDL2/SDL.h>

#include "console/win/layer.h"
#include "console/win/pads.h"
#include "console/win/sdl_calls.h"

#include <cstdlib>
#include <string>

namespace {

SDL_GameController *players[PAD_PLAYERS]; // GUI thread

std::string mapping_file() {
    const char *config = getenv("XDG_CONFIG_HOME"), *home = getenv("HOME");
    if (config && config[0] == '/') return std::string(config) + "/console/gamecontrollerdb.txt";
    if (home && *home) return std::string(home) + "/.config/console/gamecontrollerdb.txt";
    return "";
}

void read_mappings() {
    std::string path = mapping_file();
    if (path.empty()) return;
    if (SDL_RWops *file = SDL_RWFromFile(path.c_str(), "rb"))
        SDL_GameControllerAddMappingsFromRW(file, 1); // a missing or bad file adds nothing
}

int player_of(SDL_JoystickID instance) {
    for (int p = 0; p < PAD_PLAYERS; p++)
        if (players[p] &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(players[p])) == instance)
            return p;
    return -1;
}

// The controller of device index, into the first free player's place (none when four play).
void open_device(int index) {
    if (!SDL_IsGameController(index)) return;
    int free_place = -1;
    for (int p = PAD_PLAYERS - 1; p >= 0; p--)
        if (!players[p]) free_place = p;
    if (free_place < 0) return;
    SDL_GameController *c = SDL_GameControllerOpen(index);
    if (!c) return;
    if (player_of(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))) >= 0) {
        SDL_GameControllerClose(c); // already playing (it was announced twice)
        return;
    }
    players[free_place] = c;
    capture_pad_connected(free_place, 1);
}

void removed(SDL_JoystickID instance) {
    int p = player_of(instance);
    if (p < 0) return;
    SDL_GameControllerClose(players[p]);
    players[p] = nullptr;
    capture_pad_connected(p, 0);
}

int button_number(int sdl_button) {
    static const int NUMBERS[][2] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_A, PAD_BUTTON_A},
        {SDL_CONTROLLER_BUTTON_B, PAD_BUTTON_B},
        {SDL_CONTROLLER_BUTTON_X, PAD_BUTTON_X},
        {SDL_CONTROLLER_BUTTON_Y, PAD_BUTTON_Y},
        {SDL_CONTROLLER_BUTTON_START, PAD_START_BUTTON},
        {SDL_CONTROLLER_BUTTON_BACK, PAD_SELECT},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_SHOULDER},
    };
    for (const auto &n : NUMBERS)
        if (n[0] == sdl_button) return n[1];
    return -1;
}

int axis_number(int sdl_axis) {
    static const int NUMBERS[][2] = {
        {SDL_CONTROLLER_AXIS_LEFTX, PAD_LX},        {SDL_CONTROLLER_AXIS_LEFTY, PAD_LY},
        {SDL_CONTROLLER_AXIS_RIGHTX, PAD_RX},       {SDL_CONTROLLER_AXIS_RIGHTY, PAD_RY},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, PAD_LT}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, PAD_RT},
    };
    for (const auto &n : NUMBERS)
        if (n[0] == sdl_axis) return n[1];
    return -1;
}

} // namespace

void sdl_pads_start() {
    read_mappings();
    for (int i = 0; i < SDL_NumJoysticks(); i++) open_device(i);
}

bool sdl_pads_event(const SDL_Event &e) {
    switch (e.type) {
    case SDL_JOYDEVICEADDED:
        if (!SDL_IsGameController(e.jdevice.which)) read_mappings();
        open_device(e.jdevice.which);
        return true;
    case SDL_CONTROLLERDEVICEADDED:
        open_device(e.cdevice.which);
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        removed(e.cdevice.which);
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        capture_pad_button(player_of(e.cbutton.which), button_number(e.cbutton.button),
                           e.type == SDL_CONTROLLERBUTTONDOWN);
        return true;
    case SDL_CONTROLLERAXISMOTION:
        capture_pad_axis(player_of(e.caxis.which), axis_number(e.caxis.axis), e.caxis.value);
        return true;
    }
    return false;
}
